#include "hlsmedia.h"

#include "consolecapture.h"
#include "downloaderror.h"
#include "downloadobserver.h"
#include "downm3u8.h"
#include "lessoncache.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace hls_media {

const QString grade = QStringLiteral("七年级");
const QString lesson = QStringLiteral("七年级-第2周-数学-方程");
const QString lesson_id = QStringLiteral("hls42");
const QByteArray key1 = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray key2 = QByteArray::fromHex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
const QByteArray explicit_iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");

// The record's line for the lesson.
QByteArray lesson_record()
{
    return text_lines({lesson + lesson_id});
}

QString kept_media_folder()
{
    return qEnvironmentVariable("ORVANTA_HLS_MEDIA");
}

// Runs a tool to its end; a failure names the tool and its error output.
void run(const QString &program, const QStringList &arguments, const QByteArray &input, QByteArray *output)
{
#ifdef Q_OS_WIN
    Q_UNUSED(arguments)
    Q_UNUSED(input)
    Q_UNUSED(output)
    throw std::runtime_error((program + QStringLiteral(" is not run on Windows: ORVANTA_HLS_MEDIA must name a folder "
                                                       "that a run of the Linux build filled"))
                                 .toStdString());
#endif
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error((program + QStringLiteral(" did not start")).toStdString());
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
    if (output)
        *output = process.readAllStandardOutput();
}

// Kept media hold each encrypted copy under the hash of what it was made from.
QByteArray openssl_encrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    QString kept;
    if (!kept_media_folder().isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(key);
        hash.addData(iv);
        hash.addData(plain);
        kept = kept_media_folder() + QStringLiteral("/encrypted/") + QString::fromLatin1(hash.result().toHex());
        if (QFileInfo::exists(kept))
            return read_file(kept);
    }
    QByteArray cipher;
    run(QStringLiteral("openssl"),
        {QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
         QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())},
        plain, &cipher);
    if (!kept.isEmpty())
        write_file(kept, cipher);
    return cipher;
}

double probed_duration(const QString &path)
{
    QByteArray out;
    run(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
        {}, &out);
    return out.trimmed().toDouble();
}


namespace {
// Hears whether a lesson is said to be joined as it is, and done.
class JoinedAsIsObserver : public DownloadObserver {
public:
    void lesson_joined_as_is() override { joined_as_is = true; }
    void lesson_done() override { done = true; }
    bool joined_as_is = false;
    bool done = false;
};
} // namespace

Result download(const QString &playlist_url, const std::function<void(const QString &)> &meanwhile,
                const std::shared_ptr<QTemporaryDir> &root_of_before)
{
    Result result;
    result.dir = root_of_before ? root_of_before : std::make_shared<QTemporaryDir>();
    const QString root = result.dir->path();
    result.output_path = root + QLatin1Char('/') + grade + QLatin1Char('/') + lesson + QStringLiteral(".mp4");
    const ConsoleCapture console;
    DownM3u8 down(root, nullptr, short_timeouts());
    JoinedAsIsObserver observer;
    down.set_observer(&observer);
    QTimer watcher;
    if (meanwhile) {
        QObject::connect(&watcher, &QTimer::timeout, [&] { meanwhile(result.output_path); });
        watcher.start(5);
    }
    try {
        down.get_m3u8(playlist_url, lesson_id, lesson, grade);
    } catch (const DownloadError &error) {
        result.cause = error.cause();
    }
    result.told_joined_as_is = observer.joined_as_is && observer.done;
    result.output = read_file(result.output_path);
    result.record = read_file(root + QStringLiteral("/ydown.txt"));
    result.lines = console.lines();
    QDirIterator files(root + QStringLiteral("/cache"), QDir::Files, QDirIterator::Subdirectories);
    static const QRegularExpression hash(QStringLiteral("~[0-9a-f]{16}"));
    while (files.hasNext()) {
        const QString name = QFileInfo(files.next()).fileName();
        if (!LessonCache::is_sidecar_name(name))
            result.cache_files << QString(name).remove(hash);
    }
    return result;
}

// What the given pieces of a stream hold, each read as a file of its own, one after the
// other: the packets in order, the spans of their packets added up.
MediaFacts facts_of(const QByteArrayList &pieces)
{
    MediaFacts all;
    QTemporaryDir dir;
    for (int k = 0; k < pieces.size(); ++k) {
        const QString path = dir.filePath(QStringLiteral("piece%1").arg(k));
        write_file(path, pieces[k]);
        const MediaFacts facts = read_media(path);
        if (!facts.error.isEmpty())
            all.error = facts.error;
        if (k == 0)
            all.streams = facts.streams;
        all.video_packets += facts.video_packets;
        all.audio_packets += facts.audio_packets;
        all.span += facts.span;
    }
    return all;
}

// Whether the output is an MP4 carrying the streams and video packets of the source
// pieces (each read as a file of its own) on one timeline that starts at 0, rises and
// never stops for long, with its index in front. Where the clock starts again between
// pieces, the stream that starts later in the piece is put right after the one that ends
// last, so each such place may shorten the whole by the head start of one stream over the
// other, a frame or so.
QString remux_problem(const Result &result, const QByteArrayList &pieces)
{
    const MediaFacts source = facts_of(pieces);
    const double tolerance = 0.1 + 0.03 * double(pieces.size() - 1);
    if (!result.cause.isEmpty())
        return QStringLiteral("failed: ") + result.cause;
    if (!source.error.isEmpty())
        return source.error;
    for (const QString &line : result.lines) {
        if (line.startsWith(QStringLiteral("无法转换为 MP4")))
            return line;
    }
    const MediaFacts output = read_media(result.output_path);
    if (!output.error.isEmpty())
        return output.error;
    if (!output.format.startsWith(QLatin1String("mov,mp4")))
        return QStringLiteral("format ") + output.format;
    if (!output.index_in_front)
        return QStringLiteral("the moov box is not in front of the media");
    if (output.streams != source.streams)
        return QStringLiteral("streams %1, source %2").arg(output.streams.join(','), source.streams.join(','));
    if (!output.audio_has_config)
        return QStringLiteral("an AAC stream without its AudioSpecificConfig");
    if (output.video_packets != source.video_packets)
        return QStringLiteral("%1 video packets, source %2 (or their bytes differ)")
            .arg(output.video_packets.size())
            .arg(source.video_packets.size());
    if (qAbs(output.duration - source.span) > tolerance)
        return QStringLiteral("%1 s long, source %2 s").arg(output.duration).arg(source.span);
    if (qAbs(output.first_time) > 0.05)
        return QStringLiteral("starts at %1 s").arg(output.first_time);
    if (!output.increasing)
        return QStringLiteral("decoding times that do not rise");
    if (output.longest_step > 0.3)
        return QStringLiteral("a step of %1 s between two packets").arg(output.longest_step);
    if (result.record != lesson_record())
        return QStringLiteral("record ") + QString::fromUtf8(result.record);
    if (result.told_joined_as_is)
        return QStringLiteral("an MP4 said to be joined as it is");
    return QString();
}

// A lavfi source's arguments with another duration.
QStringList lasting(QStringList source, int seconds)
{
    source.last().replace(QStringLiteral("duration=3"), QStringLiteral("duration=%1").arg(seconds));
    return source;
}

// A transport stream with the PTS and DTS of every audio and video PES header changed:
// each time t becomes change(t), kept to the stream's 33 bits.
QByteArray with_times(QByteArray ts, const std::function<qint64(qint64)> &change)
{
    const auto rewrite = [&change](uchar *field, int prefix) {
        qint64 t = qint64(field[0] >> 1 & 7) << 30 | qint64(field[1]) << 22 | qint64(field[2] >> 1) << 15
                   | qint64(field[3]) << 7 | qint64(field[4] >> 1);
        t = change(t) & ((qint64(1) << 33) - 1);
        field[0] = uchar(prefix << 4 | (t >> 29 & 0x0e) | 1);
        field[1] = uchar(t >> 22);
        field[2] = uchar((t >> 14 & 0xfe) | 1);
        field[3] = uchar(t >> 7);
        field[4] = uchar((t << 1 & 0xfe) | 1);
    };
    for (int at = 0; at + 188 <= ts.size(); at += 188) {
        auto *packet = reinterpret_cast<uchar *>(ts.data() + at);
        const int adaptation = packet[3] >> 4 & 3;
        if (packet[0] != 0x47 || !(packet[1] & 0x40) || adaptation == 2)
            continue;
        const int payload = adaptation == 3 ? 5 + packet[4] : 4;
        if (payload + 19 > 188)
            continue;
        uchar *pes = packet + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] < 0xc0 || pes[3] > 0xef)
            continue;
        const int flags = pes[7] >> 6;
        if (flags & 2)
            rewrite(pes + 9, flags == 3 ? 3 : 2);
        if (flags == 3)
            rewrite(pes + 14, 1);
    }
    return ts;
}

// The bytes with the 32-bit size of the first box of the given type set to size.
QByteArray with_box_size(QByteArray bytes, const QByteArray &type, quint32 size)
{
    const int at = bytes.indexOf(type) - 4;
    if (at < 0)
        return QByteArray("<no box>");
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(size >> (24 - 8 * i) & 0xff);
    return bytes;
}

// An initialisation section whose track-th media header (mdhd, version 0) says the track's
// clock has no ticks a second.
QByteArray without_timescale(QByteArray bytes, int track)
{
    int at = -1;
    for (int k = 0; k <= track; ++k) {
        at = bytes.indexOf("mdhd", at + 1);
        if (at < 0)
            return QByteArray("<no mdhd>");
    }
    if (bytes.at(at + 4) != 0)
        return QByteArray("<mdhd version 1>");
    for (int i = 0; i < 4; ++i)
        bytes[at + 16 + i] = 0;
    return bytes;
}

// A fragmented MP4 segment whose fragments start at the given decoding time (tfdt version 1).
QByteArray with_fragment_time(QByteArray bytes, quint64 time)
{
    for (int at = bytes.indexOf("tfdt"); at >= 0; at = bytes.indexOf("tfdt", at + 4)) {
        if (bytes.at(at + 4) != 1)
            return QByteArray("<tfdt version 0>");
        for (int i = 0; i < 8; ++i)
            bytes[at + 8 + i] = char(time >> (56 - 8 * i) & 0xff);
    }
    return bytes;
}

// ADTS frames with the header of every fifth one broken: its frame length says 7 bytes
// (no payload), and every seventh loses its sync word.
QByteArray with_broken_adts_headers(QByteArray adts)
{
    int frame = 0;
    for (int at = 0; at + 7 <= adts.size(); ++frame) {
        const int length = (quint8(adts[at + 3]) & 3) << 11 | quint8(adts[at + 4]) << 3 | quint8(adts[at + 5]) >> 5;
        if ((quint8(adts[at]) != 0xff) || length < 7)
            return QByteArray("<not ADTS>");
        if (frame % 5 == 4) {
            adts[at + 3] = char(quint8(adts[at + 3]) & 0xfc);
            adts[at + 4] = char(0);
            adts[at + 5] = char((quint8(adts[at + 5]) & 0x1f) | 7 << 5);
        } else if (frame % 7 == 6) {
            adts[at] = char(0x12);
        }
        at += length;
    }
    return adts;
}

QByteArray HlsMediaFixture::media(const QString &name) const
{
    return read_file(media_ + QLatin1Char('/') + name);
}

void HlsMediaFixture::prepare_media()
{
    QVERIFY(scratch_media_.isValid());
    media_ = kept_media_folder().isEmpty() ? scratch_media_.path() : kept_media_folder();
    // Written last, so kept media without it are made again.
    const QString seconds = media_ + QStringLiteral("/seconds");
    if (!QFileInfo::exists(seconds) || !QFileInfo::exists(media_ + QStringLiteral("/streams/past.ts"))) {
        make_media(media_);
        if (QTest::currentTestFailed())
            return;
    }
    for (int k = 0; k < 3; ++k) {
        plain_ << media(QStringLiteral("ts/seg%1.ts").arg(k));
        QVERIFY2(plain_.last().size() > 1000, "ffmpeg made no segment");
    }
    plain_seconds_ = read_file(seconds).toDouble();
    QVERIFY2(plain_seconds_ > 2.5, read_file(seconds).constData());
}

void HlsMediaFixture::make_media(const QString &folder)
{
    // -y: kept media made again (a new kind added) overwrite the old.
    const QStringList quiet = {QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                               QStringLiteral("error")};
    const QStringList picture = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=160x120:rate=25:duration=3")};
    const QStringList sound = {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=frequency=440:duration=3")};
    const QStringList h264 = {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                              QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                              QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-sc_threshold"),
                              QStringLiteral("0")};
    const QStringList aac = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k")};
    const QStringList hls = {QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"), QStringLiteral("1"),
                             QStringLiteral("-hls_list_size"), QStringLiteral("0"), QStringLiteral("-hls_playlist_type"),
                             QStringLiteral("vod")};
    try {
        for (const QString &kind : {QStringLiteral("ts"), QStringLiteral("fmp4"), QStringLiteral("single"),
                                    QStringLiteral("audio"), QStringLiteral("mpeg2"), QStringLiteral("long")}) {
            QDir().mkpath(folder + QLatin1Char('/') + kind);
            const QString out = folder + QLatin1Char('/') + kind + QLatin1Char('/');
            QStringList arguments = quiet;
            if (kind == QLatin1String("audio"))
                arguments << sound << aac << hls;
            else if (kind == QLatin1String("mpeg2"))
                arguments << picture << sound << QStringLiteral("-c:v") << QStringLiteral("mpeg2video")
                          << QStringLiteral("-g") << QStringLiteral("25") << QStringLiteral("-c:a") << QStringLiteral("mp2")
                          << hls;
            // 9 s, about 7 MB: longer than what is read before writing, at a rate that has the
            // MP4 written on a thread of its own
            else if (kind == QLatin1String("long"))
                arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                          << QStringLiteral("testsrc=size=320x180:rate=25:duration=9,noise=alls=60:allf=t")
                          << lasting(sound, 9) << h264 << QStringLiteral("-qp") << QStringLiteral("20") << aac << hls;
            else
                arguments << picture << sound << h264 << aac << hls;
            if (kind == QLatin1String("fmp4"))
                arguments << QStringLiteral("-hls_segment_type") << QStringLiteral("fmp4")
                          << QStringLiteral("-hls_fmp4_init_filename") << QStringLiteral("init.mp4")
                          << QStringLiteral("-hls_segment_filename") << out + QStringLiteral("seg%d.m4s");
            else if (kind == QLatin1String("single"))
                arguments << QStringLiteral("-hls_flags") << QStringLiteral("single_file");
            else
                arguments << QStringLiteral("-hls_segment_filename") << out + QStringLiteral("seg%d.ts");
            run(QStringLiteral("ffmpeg"), arguments << out + QStringLiteral("index.m3u8"));
        }
        // Raw ADTS AAC, and segments of many video streams: of a small picture, of 1080p,
        // and of a picture so large that a decoder holds about 150 MB for each.
        QDir().mkpath(folder + QStringLiteral("/adts"));
        run(QStringLiteral("ffmpeg"), QStringList(quiet) << sound << aac << QStringLiteral("-f") << QStringLiteral("adts")
                                                         << folder + QStringLiteral("/adts/a.aac"));
        QDir().mkpath(folder + QStringLiteral("/streams"));
        const struct {
            const char *name;
            const char *source;
            int streams;
        } many[] = {{"nine.ts", "testsrc=size=160x120:rate=25:duration=1", 9},
                    {"eight1080.ts", "color=c=blue:size=1920x1080:rate=25:duration=0.2", 8},
                    {"huge.ts", "color=c=blue:size=8192x4320:rate=25:duration=0.08", 8},
                    // An eighth of 2 × 4096×2304 pixels each, and 28 pixels more.
                    {"edge.ts", "color=c=blue:size=2048x1152:rate=25:duration=0.12", 8},
                    {"past.ts", "color=c=blue:size=2494x946:rate=25:duration=0.12", 8}};
        for (const auto &kind : many) {
            QStringList arguments = QStringList(quiet) << QStringLiteral("-f") << QStringLiteral("lavfi")
                                                       << QStringLiteral("-i") << QString::fromLatin1(kind.source);
            for (int k = 0; k < kind.streams; ++k)
                arguments << QStringLiteral("-map") << QStringLiteral("0:v");
            arguments << h264 << QStringLiteral("-f") << QStringLiteral("mpegts")
                      << folder + QStringLiteral("/streams/") + QString::fromLatin1(kind.name);
            run(QStringLiteral("ffmpeg"), arguments);
        }
        write_file(folder + QStringLiteral("/seconds"),
                   QByteArray::number(probed_duration(folder + QStringLiteral("/ts/index.m3u8")), 'g', 17));
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
}

void HlsMediaFixture::serve_folder(MediaHost &site, const QString &folder, const std::string &prefix) const
{
    const QDir dir(media_ + QLatin1Char('/') + folder);
    for (const QString &name : dir.entryList(QDir::Files))
        site.put(prefix + name.toStdString(), read_file(dir.filePath(name)));
}

QByteArray HlsMediaFixture::joined(const QString &folder) const
{
    QByteArray all;
    for (const QByteArray &line : playlist(folder + QStringLiteral("/index.m3u8")).split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            all += media(folder + QLatin1Char('/') + QString::fromUtf8(line));
    }
    return all;
}

} // namespace hls_media
