/*
 * Reads a media file through libavformat and gathers facts for tests to compare. read_media opens
 * the container, looks at its streams, then goes through the packets once for timing, counts and
 * video checksums. The checksums are taken over NAL units rather than raw packets, so the same
 * video compares equal in containers that frame it differently. The order of the index and the
 * media data is read from the file's own box headers.
 */
#include "mediafacts.h"

#include <QCryptographicHash>
#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <map>

namespace {
// The NAL units of an H.264 or H.265 packet, in Annex B framing or with 4-byte lengths.
QList<QByteArray> nal_units(const QByteArray &packet)
{
    QList<QByteArray> units;
    const bool annex_b = packet.startsWith(QByteArray("\0\0\1", 3)) || packet.startsWith(QByteArray("\0\0\0\1", 4));
    if (!annex_b) {
        for (int at = 0; at + 4 <= packet.size();) {
            // Big-endian length, widened to 64 bits so that a huge value cannot turn negative. For
            // 00 00 00 05 at offset 0 the unit is bytes 4 to 8 and the next length starts at 9. A
            // length running past the packet ends the list, keeping the units already found.
            const qint64 length = qint64(quint32(quint8(packet[at])) << 24 | quint32(quint8(packet[at + 1])) << 16
                                         | quint32(quint8(packet[at + 2])) << 8 | quint32(quint8(packet[at + 3])));
            if (length > packet.size() - at - 4)
                break;
            units << packet.mid(at + 4, int(length));
            at += 4 + int(length);
        }
        return units;
    }
    int start = -1;
    for (int i = 0; i + 2 < packet.size(); ++i) {
        // A unit runs from the end of one start code to the beginning of the next. In 00 00 00 01
        // 65 AA 00 00 01 41 the codes are found at 1 and 6, giving 65 AA and, after the loop, 41.
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1) {
            if (start >= 0)
                units << packet.mid(start, i - start);
            start = i + 3;
            i += 2;
        }
    }
    if (start >= 0)
        units << packet.mid(start);
    // The scan matches three-byte codes, so the first zero of a four-byte code is left on the unit
    // before it. Trimming makes the result independent of the code length used.
    for (QByteArray &unit : units) {
        while (unit.endsWith('\0'))
            unit.chop(1);
    }
    return units;
}

QByteArray checksum(const QByteArray &packet, AVCodecID codec)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (const QByteArray &unit : nal_units(packet)) {
        if (unit.isEmpty())
            continue;
        // H.265 keeps the type in six bits below the top bit, H.264 in the low five: 0x46 gives 35
        // and 0x09 gives 9. Those are the access unit delimiters, skipped because a remux may add
        // or drop them without changing the picture.
        const int type = codec == AV_CODEC_ID_HEVC ? (quint8(unit[0]) >> 1) & 0x3f : quint8(unit[0]) & 0x1f;
        if (type == (codec == AV_CODEC_ID_HEVC ? 35 : 9))
            continue;
        hash.addData(unit);
        // Marks the unit's end, so that moving bytes from one unit to the next changes the digest.
        hash.addData("|");
    }
    return hash.result().toHex();
}

bool moov_before_mdat(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (qint64 at = 0; at + 8 <= file.size();) {
        file.seek(at);
        const QByteArray head = file.read(16);
        qint64 size = qint64(quint8(head[0])) << 24 | qint64(quint8(head[1])) << 16 | qint64(quint8(head[2])) << 8
                      | quint8(head[3]);
        // A size of 1 means the real size is in the eight bytes after the type. One larger than
        // the file becomes 0, which ends the walk below unless this box is itself moov.
        if (size == 1 && head.size() == 16) {
            quint64 large = 0;
            for (int i = 8; i < 16; ++i)
                large = large << 8 | quint8(head[i]);
            size = large > quint64(file.size()) ? 0 : qint64(large);
        }
        const QByteArray type = head.mid(4, 4);
        if (type == "moov")
            return true;
        if (type == "mdat" || size < 8)
            return false;
        at += size;
    }
    return false;
}
} // namespace

MediaFacts read_media(const QString &path)
{
    MediaFacts facts;
    AVFormatContext *context = nullptr;
#ifdef Q_OS_WIN
    const QByteArray name = path.toUtf8(); // how FFmpeg takes file names on Windows
#else
    const QByteArray name = QFile::encodeName(path);
#endif
    // On failure avformat_open_input frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0) {
        facts.error = QStringLiteral("libavformat cannot open ") + path;
        return facts;
    }
    // Not fatal: the error is noted and the remaining facts are still gathered.
    if (avformat_find_stream_info(context, nullptr) < 0)
        facts.error = QStringLiteral("no stream information in ") + path;
    facts.format = QString::fromLatin1(context->iformat->name);
    if (context->duration != AV_NOPTS_VALUE)
        facts.duration = double(context->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters *codec = context->streams[i]->codecpar;
        const char *kind = codec->codec_type == AVMEDIA_TYPE_VIDEO ? "video"
                           : codec->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                                     : nullptr;
        if (kind)
            facts.streams << QStringLiteral("%1 %2").arg(QLatin1String(kind), QLatin1String(avcodec_get_name(codec->codec_id)));
        // An AAC configuration takes at least two bytes. Only the mov/mp4 family is checked, since
        // a transport stream can carry it in the ADTS header of each frame.
        if (codec->codec_id == AV_CODEC_ID_AAC && codec->extradata_size < 2
            && facts.format.startsWith(QLatin1String("mov")))
            facts.audio_has_config = false;
    }
    std::map<int, int64_t> last_dts;
    bool first = true;
    double earliest = 0;
    double latest = 0;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVStream *stream = context->streams[packet->stream_index];
        const AVCodecParameters *codec = stream->codecpar;
        if (packet->dts != AV_NOPTS_VALUE) {
            const double seconds = packet->dts * av_q2d(stream->time_base);
            if (first || seconds < facts.first_time)
                facts.first_time = seconds;
            first = false;
            // Streams are interleaved, so each packet is compared with the last one of its own
            // stream. An equal timestamp also counts as not increasing. With a 1/90000 time base,
            // a step of 3600 is 0.04 seconds.
            const auto last = last_dts.find(packet->stream_index);
            if (last != last_dts.end()) {
                if (packet->dts <= last->second)
                    facts.increasing = false;
                facts.longest_step = std::max(facts.longest_step, (packet->dts - last->second) * av_q2d(stream->time_base));
            }
            last_dts[packet->stream_index] = packet->dts;
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            const double start = packet->pts * av_q2d(stream->time_base);
            const double end = (packet->pts + packet->duration) * av_q2d(stream->time_base);
            // The first timed packet sets the start; later ones can only lower it, as packets
            // arrive in decoding order, not display order. Packets covering 1.00 to 1.04 and then
            // 0.96 to 1.00 give a span of 0.08.
            earliest = facts.span == 0 && latest == 0 ? start : std::min(earliest, start);
            latest = std::max(latest, end);
            facts.span = latest - earliest;
        }
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
            facts.video_packets << checksum(QByteArray(reinterpret_cast<const char *>(packet->data), packet->size),
                                            codec->codec_id);
        else if (codec->codec_type == AVMEDIA_TYPE_AUDIO)
            ++facts.audio_packets;
        // Releases this packet's data before the next read; the checksum has already been taken
        // from it.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    facts.index_in_front = moov_before_mdat(path);
    return facts;
}
