// Lessons in the HLS forms a site may serve: AES-128 encrypted segments, fragmented MP4
// with initialisation sections, byte-range segments of one file, and master playlists with
// separate audio. The media are made here by ffmpeg and openssl, served from 127.0.0.1,
// and the merged file is compared with the plain stream and read back by ffprobe.
//
// When ORVANTA_HLS_MEDIA names a folder, the media are kept there and taken from there on
// the next run: a run of the Linux build fills it for the Windows build's run under Wine,
// where a Windows QProcess never sees a Linux program's output or end, so no tool is run.

#include "aes128decryptor.h"
#include "consolecapture.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downloadobserver.h"
#include "downm3u8.h"
#include "filenames.h"
#include "lessoncache.h"
#include "mediafacts.h"
#include "mediahost.h"
#include "outputfile.h"
#include "segmentjoiner.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QDir>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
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
void run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray(),
         QByteArray *output = nullptr)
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

struct Result {
    std::shared_ptr<QTemporaryDir> dir; // the save root, kept while the result is looked at
    QString cause; // empty on success
    QByteArray output;
    QByteArray record;
    QString output_path;
    QStringList lines;
    // What the lesson's cache folder holds afterwards, by the last path piece of each part's
    // address (sidecars left out).
    QStringList cache_files;
    // The downloader told that the recorded lesson's bytes were joined as they are.
    bool told_joined_as_is = false;
};

// Hears whether a lesson is said to be joined as it is, and done.
class JoinedAsIsObserver : public DownloadObserver {
public:
    void lesson_joined_as_is() override { joined_as_is = true; }
    void lesson_done() override { done = true; }
    bool joined_as_is = false;
    bool done = false;
};

// meanwhile: called every few milliseconds while the lesson is on its way, with the path of
// its output.
// root: the save root of an earlier download, to start the lesson again; none: a new one.
Result download(const QString &playlist_url, const std::function<void(const QString &)> &meanwhile = {},
                const std::shared_ptr<QTemporaryDir> &root_of_before = {})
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

std::atomic<int> ticks{0};
std::atomic<bool> ticked_during_sync{false};

// Stands in for a slow disk: every sync of the output takes half a second.
void slow_sync()
{
    const int before = ticks;
    QThread::msleep(500);
    if (ticks > before)
        ticked_during_sync = true;
}
} // namespace

class TestHlsStreams : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void segment_kept_from_before_a_new_key_is_fetched_again();
    void kept_segments_of_another_encode_are_dropped();
    void decryptor_data();
    void decryptor();
    void padding_data();
    void padding();
    void remuxed_lesson_data();
    void remuxed_lesson();
    void joined_as_is_data();
    void joined_as_is();
    void merge_off_the_playlist_duration_fails_data();
    void merge_off_the_playlist_duration_fails();
    void body_cut_short_that_looks_whole_data();
    void body_cut_short_that_looks_whole();
    void hostile_media_data();
    void hostile_media();
    void stream_probe_is_bounded_data();
    void stream_probe_is_bounded();
    void slow_disk_leaves_the_event_loop_running();
    void cancel_while_the_merge_waits_for_a_segment();
    void encrypted_lesson();
    void encrypted_lesson_failures_data();
    void encrypted_lesson_failures();
    void fmp4_lesson();
    void fmp4_map_changes();
    void byte_range_lesson();
    void server_ignoring_ranges_fails();
    void separate_audio_data();
    void separate_audio();

private:
    QByteArray media(const QString &name) const { return read_file(media_ + QLatin1Char('/') + name); }
    QByteArray playlist(const QString &name) const { return media(name); }
    // The segments of a folder's playlist, joined.
    QByteArray joined(const QString &folder) const;
    void serve_folder(MediaHost &site, const QString &folder, const std::string &prefix) const;
    // The segments and playlists of every kind of lesson, made by ffmpeg.
    void make_media(const QString &folder);

    QTemporaryDir scratch_media_;
    QString media_; // the kept media's folder, or else the scratch one
    QList<QByteArray> plain_; // three TS segments of one second each
    double plain_seconds_ = 0;
};

void TestHlsStreams::initTestCase()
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

void TestHlsStreams::make_media(const QString &folder)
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

void TestHlsStreams::serve_folder(MediaHost &site, const QString &folder, const std::string &prefix) const
{
    const QDir dir(media_ + QLatin1Char('/') + folder);
    for (const QString &name : dir.entryList(QDir::Files))
        site.put(prefix + name.toStdString(), read_file(dir.filePath(name)));
}

void TestHlsStreams::decryptor_data()
{
    QTest::addColumn<int>("size");

    // Around one block and around the joiner's 1 MiB reads, where the held-back last block
    // and a part of a block cross from one read to the next.
    for (int size : {0, 1, 15, 16, 17, 1048575, 1048576, 1048577, 1048592, 2621445})
        QTest::addRow("%d bytes", size) << size;
}

void TestHlsStreams::decryptor()
{
    QFETCH(int, size);

    QByteArray plain(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        plain[i] = char(i * 7 + i / 13);
    const qint64 sequence = 0x0102030405060708LL;
    QCOMPARE(Aes128Decryptor::sequence_iv(sequence).toHex(), QByteArray("00000000000000000102030405060708"));
    const QByteArray cipher = openssl_encrypt(plain, key1, Aes128Decryptor::sequence_iv(sequence));
    QCOMPARE(cipher.size(), (size / 16 + 1) * 16);

    QTemporaryDir dir;
    auto join = [&dir, sequence](const QByteArray &bytes, const QByteArray &key, QString *cause) {
        const QString in = dir.filePath(QStringLiteral("in.ts"));
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QByteArray("<not written>");
        file.close();
        const QHash<QString, QByteArray> keys = {{QStringLiteral("http://h.test/k"), key}};
        PlaylistSegment segment;
        segment.uri = QStringLiteral("in.ts");
        segment.sequence = sequence;
        segment.key.method = QStringLiteral("AES-128");
        segment.key.absolute_uri = QStringLiteral("http://h.test/k");
        // Read in pieces of an odd size, so they cross the joiner's buffers and blocks anywhere.
        QByteArray joined;
        try {
            SegmentJoiner joiner({{segment, in, QString()}}, keys);
            char piece[70001];
            while (const qint64 got = joiner.read(piece, sizeof piece))
                joined.append(piece, int(got));
        } catch (const DownloadError &error) {
            *cause = error.cause();
        }
        return joined;
    };

    QString cause;
    QVERIFY(join(cipher, key1, &cause) == plain);
    QCOMPARE(cause, QString());

    // Another key leaves padding that does not check out (or, rarely, that does: then the
    // bytes still differ).
    if (join(cipher, key2, &cause) != plain)
        QVERIFY(cause.isEmpty() || cause.contains(QStringLiteral("填充无效")));
    cause.clear();
    join(cipher.left(cipher.size() - 1), key1, &cause);
    QVERIFY2(cause.contains(QStringLiteral("16 字节的正整数倍")), qPrintable(cause));
    cause.clear();
    join(cipher.left(cipher.size() - 16), key1, &cause);
    QVERIFY2(!cause.isEmpty(), "a message without its padding block must fail");

    Aes128Decryptor decryptor;
    QVERIFY(!decryptor.start(key1.left(15), Aes128Decryptor::sequence_iv(0)));
    QVERIFY(decryptor.error().contains(QStringLiteral("16")));
}

void TestHlsStreams::padding_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("length");

    QTest::newRow("one byte") << QByteArray::fromHex("000102030405060708090a0b0c0d0e01") << 1;
    QTest::newRow("three bytes") << QByteArray::fromHex("000102030405060708090a0b0c030303") << 3;
    QTest::newRow("a whole block") << QByteArray(16, char(16)) << 16;
    QTest::newRow("zero") << QByteArray::fromHex("000102030405060708090a0b0c0d0e00") << -1;
    QTest::newRow("more than a block") << QByteArray(16, char(17)) << -1;
    QTest::newRow("uneven bytes") << QByteArray::fromHex("000102030405060708090a0b0c030203") << -1;
}

void TestHlsStreams::padding()
{
    QFETCH(QByteArray, block);
    QFETCH(int, length);
    QCOMPARE(Aes128Decryptor::padding_length(block.constData()), length);
}

QByteArray TestHlsStreams::joined(const QString &folder) const
{
    QByteArray all;
    for (const QByteArray &line : playlist(folder + QStringLiteral("/index.m3u8")).split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            all += media(folder + QLatin1Char('/') + QString::fromUtf8(line));
    }
    return all;
}

void TestHlsStreams::remuxed_lesson_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("list"); // a playlist of the folder's segments; empty: its own
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("late"); // a segment whose first request stalls until its time-out

    const QByteArray head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const QByteArray s0 = media(QStringLiteral("ts/seg0.ts"));
    const QByteArray s1 = media(QStringLiteral("ts/seg1.ts"));
    const QByteArray s2 = media(QStringLiteral("ts/seg2.ts"));
    QTest::newRow("H.264 and AAC in MPEG-TS") << "ts" << QByteArray() << QByteArrayList{s0 + s1 + s2} << QByteArray();
    // The merge begins on the first segments and waits for the last. The stream's first
    // seconds are read before anything is written, so the lesson is longer.
    QTest::newRow("last segment after a time-out")
        << "long" << QByteArray() << QByteArrayList{joined(QStringLiteral("long"))} << QByteArray("/l/seg8.ts");
    QTest::newRow("audio only") << "audio" << QByteArray() << QByteArrayList{joined(QStringLiteral("audio"))} << QByteArray();
    QTest::newRow("timestamps start again")
        << "ts" << head + "#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n"
        << QByteArrayList{s0 + s1, s0 + s1} << QByteArray();
    // Without its tag the jump from segment 0 to 2, one segment long, would be kept as a pause.
    QTest::newRow("discontinuities")
        << "ts"
        << head + "#EXTINF:1,\nseg0.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\nseg2.ts\n#EXT-X-DISCONTINUITY\n"
                  "#EXTINF:1,\nseg1.ts\n#EXT-X-ENDLIST\n"
        << QByteArrayList{s0, s2, s1} << QByteArray();
}

void TestHlsStreams::remuxed_lesson()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, list);
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, late);

    MediaHost site;
    serve_folder(site, folder, "/l/");
    if (!list.isEmpty())
        site.put("/l/index.m3u8", list);
    if (!late.isEmpty())
        site.stall(late.toStdString(), 1);
    qint64 written_while_late = -1;
    const Result result = download(site.url("/l/index.m3u8"), [&](const QString &output) {
        if (!late.isEmpty() && site.count(late.toStdString()) == 1)
            written_while_late = qMax(written_while_late, QFileInfo(output + QStringLiteral(".part")).size());
    });
    const QString problem = remux_problem(result, pieces);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (!late.isEmpty())
        QVERIFY2(written_while_late > 0, "nothing was written before the last segment came");
    QCOMPARE(result.lines.mid(result.lines.indexOf(QStringLiteral("开始合并文件")), 3),
             (QStringList{QStringLiteral("开始合并文件"), QString(), QStringLiteral("合并文件完毕...")}));
    QVERIFY(result.cache_files.isEmpty());
}

void TestHlsStreams::joined_as_is_data()
{
    QTest::addColumn<QString>("folder"); // empty: segments of bytes that are no media
    QTest::addColumn<QByteArray>("extinf"); // claimed for each segment; empty: the folder's own playlist
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("failure"); // empty: recorded

    QTest::newRow("MPEG-2 video and audio") << QStringLiteral("mpeg2") << QByteArray()
                                            << QStringLiteral("MP4 中放不下 mpeg2video 编码的流") << QString();
    // Joined bytes that no player opens are no lesson.
    QTest::newRow("no media") << QString() << QByteArray("10.0") << QStringLiteral("认不出分段的格式")
                              << QStringLiteral("无法转换为 MP4（认不出分段的格式），按原样合并的文件也读不出时长：");
    // The three seconds of MPEG-2 read back as 3 s, while the playlist says 30 s, or 6 s.
    QTest::newRow("MPEG-2, ten times shorter than the playlist")
        << QStringLiteral("mpeg2") << QByteArray("10") << QString()
        << QStringLiteral("无法转换为 MP4（MP4 中放不下 mpeg2video 编码的流），按原样合并的文件长 3.0 秒，而播放列表中的分段共 30.0 秒");
    QTest::newRow("MPEG-2, half the playlist")
        << QStringLiteral("mpeg2") << QByteArray("2") << QString()
        << QStringLiteral("按原样合并的文件长 3.0 秒，而播放列表中的分段共 6.0 秒");
    QTest::newRow("MPEG-2, three times the playlist")
        << QStringLiteral("mpeg2") << QByteArray("0.3") << QString()
        << QStringLiteral("按原样合并的文件长 3.0 秒，而播放列表中的分段共 0.9 秒");
}

// Segments the remux refuses are joined as they are; the joined bytes are read back and must
// last as long as the playlist says, else the lesson fails with the cause and keeps its cache.
void TestHlsStreams::joined_as_is()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, extinf);
    QFETCH(QString, cause);
    QFETCH(QString, failure);

    MediaHost site;
    QByteArray expected;
    if (folder.isEmpty()) {
        site.put("/l/a.ts", segment_bytes(1, 5000));
        site.put("/l/b.ts", segment_bytes(2, 7000));
        site.put_playlist("/l/index.m3u8", {QStringLiteral("a.ts"), QStringLiteral("b.ts")});
        expected = segment_bytes(1, 5000) + segment_bytes(2, 7000);
    } else {
        serve_folder(site, folder, "/l/");
        expected = joined(folder);
        if (!extinf.isEmpty())
            site.put("/l/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:" + extinf + ",\nseg0.ts\n#EXTINF:"
                                          + extinf + ",\nseg1.ts\n#EXTINF:" + extinf + ",\nseg2.ts\n#EXT-X-ENDLIST\n");
    }

    const Result result = download(site.url("/l/index.m3u8"));
    if (!failure.isEmpty()) {
        QVERIFY2(result.cause.contains(failure), qPrintable(result.cause));
        QCOMPARE(result.output, QByteArray("<missing>"));
        QVERIFY(!QFile::exists(result.output_path + QStringLiteral(".part")));
        QCOMPARE(result.record, QByteArray("<missing>"));
        QVERIFY(!result.lines.contains(QStringLiteral("合并文件完毕...")));
        QVERIFY(!result.told_joined_as_is);
        QCOMPARE(result.cache_files.size(), 3 - int(folder.isEmpty()));
        return;
    }
    QCOMPARE(result.cause, QString());
    QVERIFY(result.told_joined_as_is);
    QVERIFY(result.output == expected);
    const int merge = result.lines.indexOf(QStringLiteral("开始合并文件"));
    QCOMPARE(result.lines.mid(merge, 4), (QStringList{QStringLiteral("开始合并文件"), QString(),
                                                      QStringLiteral("无法转换为 MP4，已按原样合并：") + cause,
                                                      QStringLiteral("合并文件完毕...")}));
    QCOMPARE(result.record, lesson_record());
}

void TestHlsStreams::merge_off_the_playlist_duration_fails_data()
{
    QTest::addColumn<QByteArray>("extinf"); // claimed for each one-second segment
    QTest::addColumn<int>("rounds");        // the three segments, this many times over
    QTest::addColumn<bool>("recorded");

    // Short by 1.8 s of 4.8 s: within the 2 s allowed.
    QTest::newRow("short, within two seconds") << QByteArray("1.6") << 1 << true;
    // Short by 27 s of 30 s.
    QTest::newRow("a tenth of the playlist") << QByteArray("10") << 1 << false;
    // Short by 102 s of 303 s: more than 2 s and more than 2 %.
    QTest::newRow("a third short of a long playlist") << QByteArray("101") << 1 << false;
    // About 105 s of media in a playlist that claims 5 % more: short by over 5 s, more than
    // the 2 s allowed and more than 2 % of the playlist.
    QTest::newRow("five percent short of a long playlist")
        << QByteArray::number(plain_seconds_ / 3 * 1.05, 'f', 4) << 35 << false;
    // Longer by 1.8 s than the 1.2 s claimed: within the 2 s allowed.
    QTest::newRow("long, within two seconds") << QByteArray::number((plain_seconds_ - 1.8) / 3, 'f', 4) << 1 << true;
    QTest::newRow("long, by more than two seconds")
        << QByteArray::number((plain_seconds_ - 2.3) / 3, 'f', 4) << 1 << false;
    // About 151 s of media (each of the 50 rounds starts the clock again, which adds a
    // sound frame or so), 2.5 s longer than claimed: more than 2 s, but within 2 %.
    QTest::newRow("long by less than 2 % of a long playlist")
        << QByteArray::number((plain_seconds_ * 50 - 1.5) / 150, 'f', 4) << 50 << true;
    QTest::newRow("five percent long of a long playlist")
        << QByteArray::number(plain_seconds_ / 3 / 1.05, 'f', 4) << 35 << false;
    // The room left for the index in front of the media comes from the playlist's length:
    // ten times the lesson in a playlist that claims a hundredth of a second per segment
    // outgrows it, and the media is moved behind the index instead. The MP4 is whole, and
    // a hundred times longer than the playlist.
    QTest::newRow("index larger than the room left for it") << QByteArray("0.01") << 10 << false;
}

// The MP4 is opened again and its duration compared with the playlist's: more than 2 s or
// 2 % (whichever is larger) shorter or longer fails the lesson, which keeps its cache.
void TestHlsStreams::merge_off_the_playlist_duration_fails()
{
    QFETCH(QByteArray, extinf);
    QFETCH(int, rounds);
    QFETCH(bool, recorded);

    MediaHost site;
    serve_folder(site, QStringLiteral("ts"), "/l/");
    QByteArray list = "#EXTM3U\n#EXT-X-TARGETDURATION:101\n";
    for (int k = 0; k < 3 * rounds; ++k)
        list += "#EXTINF:" + extinf + ",\nseg" + QByteArray::number(k % 3) + ".ts\n";
    site.put("/l/index.m3u8", list + "#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/l/index.m3u8"));
    if (recorded) {
        QCOMPARE(result.cause, QString());
        QCOMPARE(result.record, lesson_record());
        return;
    }
    const double media_seconds = plain_seconds_ * rounds;
    const bool longer = extinf.toDouble() * 3 * rounds < media_seconds;
    const QRegularExpressionMatch match =
        QRegularExpression(longer ? QStringLiteral("^合并后的视频长 ([0-9.]+) 秒，而播放列表中的分段只有 ([0-9.]+) 秒$")
                                  : QStringLiteral("^合并后的视频只有 ([0-9.]+) 秒，而播放列表中的分段共 ([0-9.]+) 秒$"))
            .match(result.cause);
    QVERIFY2(match.hasMatch(), qPrintable(result.cause));
    QVERIFY2(qAbs(match.captured(1).toDouble() - media_seconds) < 0.1 * rounds, qPrintable(result.cause));
    QVERIFY2(qAbs(match.captured(2).toDouble() - extinf.toDouble() * 3 * rounds) < 0.06, qPrintable(result.cause));
    QCOMPARE(result.output, QByteArray("<missing>"));
    QVERIFY(!QFile::exists(result.output_path + QStringLiteral(".part")));
    QCOMPARE(result.record, QByteArray("<missing>"));
    QVERIFY(!result.lines.contains(QStringLiteral("合并文件完毕...")));
    // The segments stay for another try.
    QVERIFY2(result.cache_files.contains(QStringLiteral("seg2.ts")), qPrintable(result.cache_files.join(',')));
}

void TestHlsStreams::body_cut_short_that_looks_whole_data()
{
    QTest::addColumn<bool>("announced");      // the reply tells the body's length
    QTest::addColumn<QVector<int>>("cuts");   // per mille of the body sent by each request in turn
    QTest::addColumn<int>("requests");        // for the segment cut short
    QTest::addColumn<QString>("cause");       // empty: recorded whole

    // libcurl knows the body was cut short.
    QTest::newRow("length announced, closed half way") << true << QVector<int>{500} << 1 << QStringLiteral("/l/seg7.ts");
    // Without a length only another copy of the same length tells that a body is whole.
    QTest::newRow("no length, whole") << false << QVector<int>{} << 2 << QString();
    QTest::newRow("no length, cut once") << false << QVector<int>{500} << 3 << QString();
    QTest::newRow("no length, cut at every try") << false << QVector<int>{500, 300, 700} << 3
                                                 << QStringLiteral("的回复没有标明长度");
}

// A segment cut short while the merge already reads the ones before it: the lesson fails,
// or the segment is fetched again until two copies agree; a short MP4 is never recorded.
// The cuts fall at the end of a transport stream packet, so the bytes look whole too.
void TestHlsStreams::body_cut_short_that_looks_whole()
{
    QFETCH(bool, announced);
    QFETCH(QVector<int>, cuts);
    QFETCH(int, requests);
    QFETCH(QString, cause);

    MediaHost site;
    serve_folder(site, QStringLiteral("long"), "/l/");
    const QByteArray body = media(QStringLiteral("long/seg7.ts"));
    std::vector<size_t> sent;
    for (int per_mille : cuts)
        sent.push_back(size_t(body.size()) * size_t(per_mille) / 1000 / 188 * 188);
    if (announced)
        site.cut_short("/l/seg7.ts", size_t(body.size()), body.left(int(sent.front())).toStdString());
    else
        site.end_by_close("/l/seg7.ts", sent);
    // Segment 7 is answered only once the merge has written some of the lesson.
    std::atomic<bool> merge_wrote{false};
    site.on_request([&merge_wrote](const std::string &target) {
        for (int waited = 0; target == "/l/seg7.ts" && !merge_wrote && waited < 20000; waited += 5)
            QThread::msleep(5);
    });

    const Result result = download(site.url("/l/index.m3u8"), [&merge_wrote](const QString &output) {
        if (QFileInfo(output + QStringLiteral(".part")).size() > 0)
            merge_wrote = true;
    });
    QVERIFY(merge_wrote);
    QVERIFY(!QFile::exists(result.output_path + QStringLiteral(".part")));
    if (cause.isEmpty()) {
        const QString problem = remux_problem(result, QByteArrayList{joined(QStringLiteral("long"))});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(site.count("/l/seg7.ts"), requests);
        return;
    }
    QVERIFY2(result.cause.contains(cause), qPrintable(result.cause));
    QCOMPARE(result.output, QByteArray("<missing>"));
    QCOMPARE(result.record, QByteArray("<missing>"));
    QCOMPARE(site.count("/l/seg7.ts"), requests);
    // The whole segments before it stay for the next start; the cut one does not.
    QVERIFY2(result.cache_files.contains(QStringLiteral("seg6.ts")), qPrintable(result.cache_files.join(',')));
    QVERIFY2(!result.cache_files.contains(QStringLiteral("seg7.ts")), qPrintable(result.cache_files.join(',')));
}

void TestHlsStreams::hostile_media_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QMap<QString, QByteArray>>("files"); // served under /l/ besides the folder's
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected"); // "mp4", or "joined: " or "failed: " and a part of the cause
    QTest::addColumn<QByteArrayList>("pieces"); // for an MP4: what the server sent, each read by itself

    const QByteArray head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const auto list_of = [&head](const QStringList &uris, const QByteArray &extinf = "1") {
        QByteArray list = head;
        for (const QString &uri : uris)
            list += "#EXTINF:" + extinf + ",\n" + uri.toUtf8() + "\n";
        return list + "#EXT-X-ENDLIST\n";
    };
    const QByteArray s0 = media(QStringLiteral("ts/seg0.ts"));
    const QByteArray s1 = media(QStringLiteral("ts/seg1.ts"));
    const QByteArray s2 = media(QStringLiteral("ts/seg2.ts"));
    const auto shifted = [](const QByteArray &ts, qint64 ticks) { return with_times(ts, [ticks](qint64 t) { return t + ticks; }); };

    const QByteArray j1 = shifted(s1, qint64(90000) * 10000);
    const QByteArray j2 = shifted(s2, qint64(90000) * 10000);
    QTest::newRow("clock jumps hours ahead") << list_of({"seg0.ts", "j1.ts", "j2.ts"})
                                             << QMap<QString, QByteArray>{{"j1.ts", j1}, {"j2.ts", j2}} << "ts"
                                             << "mp4" << QByteArrayList{s0, j1 + j2};
    QTest::newRow("clock goes back") << list_of({"seg2.ts", "seg0.ts", "seg1.ts"}) << QMap<QString, QByteArray>{} << "ts"
                                     << "mp4" << QByteArrayList{s2, s0 + s1};
    // Past 2^33 ticks the stream's clock starts again from 0, in the middle of segment 1.
    const qint64 wrap = (qint64(1) << 33) - 135000;
    const QByteArray w0 = shifted(s0, wrap), w1 = shifted(s1, wrap), w2 = shifted(s2, wrap);
    QTest::newRow("clock wraps round") << list_of({"w0.ts", "w1.ts", "w2.ts"})
                                       << QMap<QString, QByteArray>{{"w0.ts", w0}, {"w1.ts", w1}, {"w2.ts", w2}} << "ts"
                                       << "mp4" << QByteArrayList{w0 + w1 + w2};
    const QByteArray same = with_times(s1, [](qint64) { return qint64(90000) * 5; });
    QTest::newRow("every packet of a segment at one time")
        << list_of({"seg0.ts", "same.ts", "seg2.ts"}) << QMap<QString, QByteArray>{{"same.ts", same}} << "ts" << "mp4"
        << QByteArrayList{s0, same, s2};
    QTest::newRow("empty segment") << list_of({"seg0.ts", "empty.ts", "seg1.ts"})
                                   << QMap<QString, QByteArray>{{"empty.ts", QByteArray()}} << "ts"
                                   << "failed: 0x47" << QByteArrayList{};
    QTest::newRow("one-byte segment") << list_of({"seg0.ts", "one.ts", "seg1.ts", "seg2.ts"})
                                      << QMap<QString, QByteArray>{{"one.ts", QByteArray("G")}} << "ts" << "mp4"
                                      << QByteArrayList{s0 + s1 + s2};
    const QByteArray mpeg2 = media(QStringLiteral("mpeg2/seg1.ts"));
    QTest::newRow("codec changes mid-lesson") << list_of({"seg0.ts", "seg1.ts", "mpeg2.ts"})
                                              << QMap<QString, QByteArray>{{"mpeg2.ts", mpeg2}} << "ts"
                                              << "joined: 分段中途换了音视频流" << QByteArrayList{};
    const QByteArray sound = media(QStringLiteral("audio/seg1.ts"));
    QTest::newRow("picture ends mid-lesson") << list_of({"seg0.ts", "sound.ts", "seg2.ts"})
                                             << QMap<QString, QByteArray>{{"sound.ts", sound}} << "ts"
                                             << "joined: 分段中途换了音视频流" << QByteArrayList{};
    const QByteArray adts = with_broken_adts_headers(media(QStringLiteral("adts/a.aac")));
    QTest::newRow("ADTS with broken headers") << list_of({"a.aac"}, "3") << QMap<QString, QByteArray>{{"a.aac", adts}}
                                              << "ts" << "joined: 无法写入 MP4" << QByteArrayList{};
    const QByteArray fmp4_list = playlist(QStringLiteral("fmp4/index.m3u8"));
    QTest::newRow("initialisation section with a giant box")
        << fmp4_list
        << QMap<QString, QByteArray>{{"init.mp4", with_box_size(media(QStringLiteral("fmp4/init.mp4")), "moov", 0x7fffffff)}}
        << "fmp4" << "joined: 读分段时出错" << QByteArrayList{};
    QTest::newRow("fragment times near the end of 64 bits")
        << fmp4_list
        << QMap<QString, QByteArray>{{"seg1.m4s", with_fragment_time(media(QStringLiteral("fmp4/seg1.m4s")),
                                                                     (quint64(1) << 63) - (quint64(1) << 20))}}
        << "fmp4" << "joined: 分段中的时间戳超出范围" << QByteArrayList{};
    const QByteArray fmp4_init = media(QStringLiteral("fmp4/init.mp4"));
    QTest::newRow("video track without a timescale")
        << fmp4_list << QMap<QString, QByteArray>{{"init.mp4", without_timescale(fmp4_init, 0)}} << "fmp4"
        << "failed: 合并后的视频长" << QByteArrayList{};
    QTest::newRow("durations beyond any lesson") << list_of({"seg0.ts", "seg1.ts", "seg2.ts"}, "1e300")
                                                 << QMap<QString, QByteArray>{} << "ts"
                                                 << "failed: 合并后的视频只有" << QByteArrayList{};
}

// Media no encoder should make, remuxed: no crash, no hang, the disk used bounded by what
// was sent; a recorded MP4 holds every packet the server sent, else the bytes are joined
// as they are (with the console line) or the lesson fails.
void TestHlsStreams::hostile_media()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, folder);
    using Files = QMap<QString, QByteArray>;
    QFETCH(Files, files);
    QFETCH(QString, expected);
    QFETCH(QByteArrayList, pieces);

    MediaHost site;
    serve_folder(site, folder, "/l/");
    site.put("/l/list.m3u8", list);
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        site.put("/l/" + file.key().toStdString(), file.value());
    // What the server sends of the lesson: its segments, and the one initialisation section.
    const auto served_bytes = [&](const QString &name) {
        return files.contains(name) ? files.value(name).size() : media(folder + QLatin1Char('/') + name).size();
    };
    qint64 served = list.contains("#EXT-X-MAP:URI=\"init.mp4\"") ? served_bytes(QStringLiteral("init.mp4")) : 0;
    for (const QByteArray &line : list.split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            served += served_bytes(QString::fromUtf8(line));
    }

    const Result result = download(site.url("/l/list.m3u8"));
    QVERIFY(!QFile::exists(result.output_path + QStringLiteral(".part")));
    QString fallback;
    for (const QString &line : result.lines) {
        if (line.startsWith(QStringLiteral("无法转换为 MP4，已按原样合并：")))
            fallback = line;
    }
    if (expected.startsWith(QLatin1String("failed: "))) {
        QVERIFY2(result.cause.contains(expected.mid(8)), qPrintable(result.cause));
        QCOMPARE(result.output, QByteArray("<missing>"));
        QCOMPARE(result.record, QByteArray("<missing>"));
        return;
    }
    QVERIFY2(result.cause.isEmpty(), qPrintable(result.cause));
    QCOMPARE(result.record, lesson_record());
    QVERIFY2(result.output.size() <= 2 * served + 1024 * 1024, qPrintable(QString::number(result.output.size())));
    if (expected.startsWith(QLatin1String("joined: "))) {
        QVERIFY2(fallback.contains(expected.mid(8)), qPrintable(fallback));
        QVERIFY(result.told_joined_as_is);
        QCOMPARE(result.output.size(), served);
        return;
    }
    QVERIFY2(fallback.isEmpty(), qPrintable(fallback));
    const MediaFacts source = facts_of(pieces);
    const MediaFacts output = read_media(result.output_path);
    QVERIFY2(output.format.startsWith(QLatin1String("mov,mp4")), qPrintable(output.format));
    QCOMPARE(output.streams, source.streams);
    QVERIFY2(output.video_packets == source.video_packets,
             qPrintable(QStringLiteral("%1 video packets, source %2").arg(output.video_packets.size()).arg(source.video_packets.size())));
    QCOMPARE(output.audio_packets, source.audio_packets);
    QVERIFY(output.increasing);
}

void TestHlsStreams::stream_probe_is_bounded_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("fallback"); // empty: remuxed

    // On the bound of streams, and one past it.
    QTest::newRow("eight streams of 1080p") << "eight1080.ts" << QString();
    QTest::newRow("nine video streams") << "nine.ts" << QStringLiteral("分段中有 9 路音视频流，最多只能处理 8 路");
    // On the bound of pixels, each picture exactly its share, and just past it.
    QTest::newRow("eight streams of 2048x1152") << "edge.ts" << QString();
    QTest::newRow("eight streams of 2494x946")
        << "past.ts" << QStringLiteral("视频画面 2494×946 过大：8 路视频时每路最多 2359296 像素");
    QTest::newRow("eight streams of 8192x4320")
        << "huge.ts" << QStringLiteral("视频画面 8192×4320 过大：8 路视频时每路最多 2359296 像素");
}

// A segment may declare many video streams, each of a huge picture: learning their
// parameters decodes pictures of that size, all at once. Past the bounds the segments
// are joined as they are, with the cause.
void TestHlsStreams::stream_probe_is_bounded()
{
    QFETCH(QString, segment);
    QFETCH(QString, fallback);

    MediaHost site;
    const QByteArray bytes = media(QStringLiteral("streams/") + segment);
    site.put("/l/s.ts", bytes);
    site.put("/l/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.1,\ns.ts\n#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/l/list.m3u8"));
    QVERIFY2(result.cause.isEmpty(), qPrintable(result.cause));
    QCOMPARE(result.record, lesson_record());
    if (!fallback.isEmpty()) {
        QVERIFY2(result.lines.contains(QStringLiteral("无法转换为 MP4，已按原样合并：") + fallback),
                 qPrintable(result.lines.join(QLatin1Char('|'))));
        QVERIFY(result.output == bytes);
        return;
    }
    QVERIFY2(result.lines.filter(QStringLiteral("无法转换为 MP4")).isEmpty(), qPrintable(result.lines.join(QLatin1Char('|'))));
    const MediaFacts output = read_media(result.output_path);
    QVERIFY2(output.format.startsWith(QLatin1String("mov,mp4")), qPrintable(output.format));
    QCOMPARE(output.streams.size(), 8);
    QCOMPARE(output.video_packets, read_media(media_ + QStringLiteral("/streams/") + segment).video_packets);
}

// The merge writes and syncs on a thread of its own: while a sync holds it, the event loop
// of the thread that started the lesson goes on.
void TestHlsStreams::slow_disk_leaves_the_event_loop_running()
{
    MediaHost site;
    serve_folder(site, QStringLiteral("ts"), "/l/");
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [] { ++ticks; });
    ticker.start(10);
    ticked_during_sync = false;
    OutputFile::set_sync_hook(&slow_sync);
    const Result result = download(site.url("/l/index.m3u8"));
    OutputFile::set_sync_hook(nullptr);

    QCOMPARE(result.cause, QString());
    QVERIFY(ticked_during_sync);
}

// A cancel while the merge, well begun, waits for a segment still on its way stops both at
// once: no file, no partial file, no record.
void TestHlsStreams::cancel_while_the_merge_waits_for_a_segment()
{
    MediaHost site;
    serve_folder(site, QStringLiteral("long"), "/l/");
    site.stall("/l/seg8.ts", 1);
    const QTemporaryDir root;
    const ConsoleCapture console;
    DownM3u8 down(root.path(), nullptr, short_timeouts());
    const QString output = root.path() + QLatin1Char('/') + grade + QLatin1Char('/') + lesson + QStringLiteral(".mp4");
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (site.count("/l/seg8.ts") == 1 && QFileInfo(output + QStringLiteral(".part")).size() > 0)
            down.cancel();
    });
    canceller.start(5);

    bool cancelled = false;
    try {
        down.get_m3u8(site.url("/l/index.m3u8"), lesson_id, lesson, grade);
    } catch (const DownloadCancelled &) {
        cancelled = true;
    }

    QVERIFY(cancelled);
    QCOMPARE(site.count("/l/seg8.ts"), 1);
    QVERIFY(!QFile::exists(output));
    QVERIFY(!QFile::exists(output + QStringLiteral(".part")));
    QCOMPARE(read_file(root.path() + QStringLiteral("/ydown.txt")), QByteArray("<missing>"));
    QVERIFY(!console.lines().contains(QStringLiteral("开始合并文件")));
}

// Segment 0 under key 1 with an explicit IV, segment 1 under key 1 with its sequence
// number as IV, segment 2 under key 2 (sequence IV), then segment 0 again without a key.
void TestHlsStreams::encrypted_lesson()
{
    MediaHost site;
    site.put("/k/one.key", key1);
    site.put("/k/two.key", key2);
    site.put("/v/s0.ts", openssl_encrypt(plain_[0], key1, explicit_iv));
    site.put("/v/s1.ts", openssl_encrypt(plain_[1], key1, Aes128Decryptor::sequence_iv(21)));
    site.put("/v/s2.ts", openssl_encrypt(plain_[2], key2, Aes128Decryptor::sequence_iv(22)));
    site.put("/v/p0.ts", plain_[0]);
    site.put("/v/list.m3u8",
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:20\n"
             "#EXT-X-KEY:METHOD=AES-128,URI=\"../k/one.key\",IV=0x"
                 + explicit_iv.toHex()
                 + "\n#EXTINF:1,\ns0.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"/k/one.key\"\n#EXTINF:1,\ns1.ts\n"
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"/k/two.key\"\n#EXTINF:1,\ns2.ts\n"
                   "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\np0.ts\n#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/v/list.m3u8"));
    const QString problem = remux_problem(result, QByteArrayList{plain_[0] + plain_[1] + plain_[2], plain_[0]});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(site.count("/k/one.key"), 1);
    QCOMPARE(site.count("/k/two.key"), 1);
}

void TestHlsStreams::encrypted_lesson_failures_data()
{
    QTest::addColumn<QByteArray>("served_key"); // "<none>": the key address answers 404
    QTest::addColumn<QString>("cause");

    // Found as the segment arrives: its first bytes, decrypted, are no MPEG-TS.
    QTest::newRow("wrong key") << key2 << QStringLiteral("解密后，收到的数据不是 MPEG-TS 分段");
    QTest::newRow("key of 15 bytes") << key1.left(15) << QStringLiteral("15 字节");
    QTest::newRow("key as hex text") << key1.toHex() << QStringLiteral("32 字节");
    QTest::newRow("key not found") << QByteArray("<none>") << QStringLiteral("服务器返回 404");
}

// A lesson failed part way; then the key was changed and the segments encrypted anew, at
// the same length and under the same ETag. The kept segment, whose container its name does
// not tell, fails its padding under the new key: the next start fetches it again instead of
// failing the merge.
void TestHlsStreams::segment_kept_from_before_a_new_key_is_fetched_again()
{
    MediaHost site;
    auto encrypt_with = [&](const QByteArray &key) {
        site.put("/v/k.key", key);
        for (int i = 0; i < 2; ++i) {
            const std::string target = "/v/s" + std::to_string(i) + ".seg";
            site.put(target, openssl_encrypt(plain_[i], key, Aes128Decryptor::sequence_iv(i)));
            site.set_headers(target, {{"ETag", "\"same\""}});
        }
    };
    encrypt_with(key1);
    site.put("/v/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
                             "#EXTINF:2,\ns0.seg\n#EXTINF:2,\ns1.seg\n#EXT-X-ENDLIST\n");
    site.fail("/v/s1.seg", 500);
    QTemporaryDir dir;
    const ConsoleCapture console;
    try {
        DownM3u8(dir.path(), nullptr, short_timeouts()).get_m3u8(site.url("/v/list.m3u8"), lesson_id, lesson, grade);
        QFAIL("the first start did not fail");
    } catch (const DownloadError &) {
    }

    encrypt_with(key2);
    site.heal("/v/s1.seg");
    try {
        DownM3u8(dir.path(), nullptr, short_timeouts()).get_m3u8(site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    } catch (const DownloadError &error) {
        QFAIL(qPrintable(error.cause()));
    }
    QCOMPARE(site.count("/v/s0.seg"), 2);
    QCOMPARE(console.lines().filter(QStringLiteral("之前下载的分段不能使用（用密钥 %1 解密后的填充无效）")
                                        .arg(site.url("/v/k.key"))).size(), 1);
    QCOMPARE(read_file(dir.path() + QStringLiteral("/ydown.txt")), lesson_record());
}

// A lesson failed at its last segment; the video was then encoded anew at another picture
// size, and the new encode reached the server between the check of the kept segments and
// the fetch of the missing one. Kept and new segments would make one file of two encodes:
// the lesson fails and drops the kept segments, so the next start fetches them all again.
void TestHlsStreams::kept_segments_of_another_encode_are_dropped()
{
    MediaHost site;
    const auto publish = [&](const QString &folder, int from) {
        for (int i = from; i < 3; ++i)
            site.put("/v/seg" + std::to_string(i) + ".ts", media(folder + QStringLiteral("/seg%1.ts").arg(i)));
    };
    publish(QStringLiteral("ts"), 0);
    site.put("/v/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n"
                              "#EXTINF:1,\nseg2.ts\n#EXT-X-ENDLIST\n");
    site.fail("/v/seg2.ts", 500);
    const Result first = download(site.url("/v/index.m3u8"));
    QVERIFY(!first.cause.isEmpty());
    QStringList kept = first.cache_files;
    kept.sort();
    QCOMPARE(kept, (QStringList{"seg0.ts", "seg1.ts"}));

    site.heal("/v/seg2.ts");
    publish(QStringLiteral("long"), 2); // 320×180 where the kept segments are 160×120
    const Result mixed = download(site.url("/v/index.m3u8"), {}, first.dir);
    QVERIFY2(mixed.cause.startsWith(QStringLiteral("之前下载的分段（h264")), qPrintable(mixed.cause));
    QVERIFY2(mixed.cause.contains(QStringLiteral("160×120")) && mixed.cause.contains(QStringLiteral("320×180"))
                 && mixed.cause.contains(QStringLiteral("编码不同")),
             qPrintable(mixed.cause));
    QCOMPARE(mixed.output, QByteArray("<missing>"));
    QVERIFY(!QFile::exists(mixed.output_path + QStringLiteral(".part")));
    QCOMPARE(mixed.record, QByteArray("<missing>"));
    QCOMPARE(mixed.cache_files, QStringList{"seg2.ts"});

    publish(QStringLiteral("long"), 0);
    const int fetched_before = site.count("/v/seg0.ts");
    const Result again = download(site.url("/v/index.m3u8"), {}, first.dir);
    QCOMPARE(site.count("/v/seg0.ts"), fetched_before + 1);
    const QString problem = remux_problem(
        again, {media(QStringLiteral("long/seg0.ts")) + media(QStringLiteral("long/seg1.ts")) + media(QStringLiteral("long/seg2.ts"))});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestHlsStreams::encrypted_lesson_failures()
{
    QFETCH(QByteArray, served_key);
    QFETCH(QString, cause);

    MediaHost site;
    if (served_key != "<none>")
        site.put("/v/k.key", served_key);
    site.put("/v/s0.ts", openssl_encrypt(plain_[0], key1, Aes128Decryptor::sequence_iv(0)));
    site.put("/v/list.m3u8",
             "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:1,\ns0.ts\n"
             "#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/v/list.m3u8"));
    QVERIFY2(result.cause.contains(cause), qPrintable(result.cause));
    QVERIFY2(result.cause.contains(QStringLiteral("/v/")), qPrintable(result.cause));
    QCOMPARE(result.output, QByteArray("<missing>"));
    QCOMPARE(result.record, QByteArray("<missing>")); // no record line, not even a record
}

void TestHlsStreams::fmp4_lesson()
{
    MediaHost site;
    serve_folder(site, QStringLiteral("fmp4"), "/f/");

    const Result result = download(site.url("/f/index.m3u8"));
    QVERIFY(playlist(QStringLiteral("fmp4/index.m3u8")).contains("#EXT-X-MAP:URI=\"init.mp4\""));
    const QString problem =
        remux_problem(result, QByteArrayList{media(QStringLiteral("fmp4/init.mp4")) + media(QStringLiteral("fmp4/seg0.m4s"))
                                        + media(QStringLiteral("fmp4/seg1.m4s")) + media(QStringLiteral("fmp4/seg2.m4s"))});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(site.count("/f/init.mp4"), 1);
}

// The section goes in front of the first segment it applies to and again where the map
// changes; a tag naming the same section again changes nothing.
void TestHlsStreams::fmp4_map_changes()
{
    MediaHost site;
    serve_folder(site, QStringLiteral("fmp4"), "/f/");
    site.put("/f/other-init.mp4", media(QStringLiteral("fmp4/init.mp4")));
    site.put("/f/list.m3u8", "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                             "#EXTINF:1,\nseg0.m4s\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\nseg1.m4s\n"
                             "#EXT-X-MAP:URI=\"other-init.mp4\"\n#EXTINF:1,\nseg2.m4s\n"
                             "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\nseg2.m4s\n#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/f/list.m3u8"));
    const QByteArray init = media(QStringLiteral("fmp4/init.mp4"));
    const QByteArray s2 = media(QStringLiteral("fmp4/seg2.m4s"));
    // Segment 2 twice: its clock goes back, and the output's goes on.
    const QString problem = remux_problem(
        result, {init + media(QStringLiteral("fmp4/seg0.m4s")) + media(QStringLiteral("fmp4/seg1.m4s")), init + s2,
                 init + s2});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(site.count("/f/init.mp4"), 1);
    QCOMPARE(site.count("/f/other-init.mp4"), 1);
}

void TestHlsStreams::byte_range_lesson()
{
    MediaHost site;
    serve_folder(site, QStringLiteral("single"), "/r/");

    const QByteArray text = playlist(QStringLiteral("single/index.m3u8"));
    QVERIFY2(text.contains("#EXT-X-BYTERANGE:"), text.constData());
    const Result result = download(site.url("/r/index.m3u8"));
    // ffmpeg's ranges cover its one file from the start, in order.
    const QString problem = remux_problem(result, QByteArrayList{media(QStringLiteral("single/index.ts"))});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Segments travel side by side, so the ranges arrive in no fixed order.
    const std::vector<std::string> ranges = site.ranges();
    QVERIFY(ranges.size() >= 3);
    QVERIFY(std::any_of(ranges.begin(), ranges.end(),
                        [](const std::string &range) { return range.substr(0, 20) == "/r/index.ts bytes=0-"; }));

    // Two ranges of one resource, the second continuing after the first, and one at an offset.
    MediaHost parts;
    const QByteArray all = plain_[0] + plain_[1] + plain_[2];
    parts.put("/r/all.ts", all);
    parts.put("/r/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-BYTERANGE:" + QByteArray::number(plain_[1].size())
                                  + "@" + QByteArray::number(plain_[0].size()) + "\n#EXTINF:1,\nall.ts\n"
                                  "#EXT-X-BYTERANGE:" + QByteArray::number(plain_[2].size())
                                  + "\n#EXTINF:1,\nall.ts\n#EXT-X-BYTERANGE:100@0\n#EXTINF:1,\nall.ts\n#EXT-X-ENDLIST\n");
    const Result cut = download(parts.url("/r/list.m3u8"));
    // The last range is a stub of a transport stream packet, which holds nothing.
    const QString cut_problem = remux_problem(cut, QByteArrayList{plain_[1] + plain_[2] + all.left(100)});
    QVERIFY2(cut_problem.isEmpty(), qPrintable(cut_problem));
    std::vector<std::string> asked = parts.ranges();
    std::vector<std::string> expected = {
        "/r/all.ts bytes=" + std::to_string(plain_[0].size()) + "-" + std::to_string(plain_[0].size() + plain_[1].size() - 1),
        "/r/all.ts bytes=" + std::to_string(plain_[0].size() + plain_[1].size()) + "-" + std::to_string(all.size() - 1),
        "/r/all.ts bytes=0-99"};
    std::sort(asked.begin(), asked.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(asked, expected);
}

void TestHlsStreams::server_ignoring_ranges_fails()
{
    MediaHost site;
    serve_folder(site, QStringLiteral("single"), "/r/");
    site.ignore_ranges();

    const Result result = download(site.url("/r/index.m3u8"));
    QVERIFY2(result.cause.contains(QStringLiteral("HTTP 200")), qPrintable(result.cause));
    QVERIFY2(result.cause.contains(QStringLiteral("206")), qPrintable(result.cause));
    QVERIFY2(result.cause.contains(QStringLiteral("/r/index.ts")), qPrintable(result.cause));
    QCOMPARE(result.output, QByteArray("<missing>"));
    QCOMPARE(result.record, QByteArray("<missing>")); // no record line, not even a record
}

void TestHlsStreams::separate_audio_data()
{
    QTest::addColumn<QByteArray>("master");
    QTest::addColumn<bool>("downloaded");

    const QByteArray audio = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"zh\",DEFAULT=YES,URI=\"audio.m3u8\"\n";
    QTest::newRow("a muxed variant below the best") << QByteArray("#EXTM3U\n" + audio
                                                                  + "#EXT-X-STREAM-INF:BANDWIDTH=2000000,AUDIO=\"aud\"\n"
                                                                    "video-only.m3u8\n"
                                                                    "#EXT-X-STREAM-INF:BANDWIDTH=800000\nts/index.m3u8\n")
                                                    << true;
    QTest::newRow("only separate audio") << QByteArray("#EXTM3U\n" + audio
                                                       + "#EXT-X-STREAM-INF:BANDWIDTH=2000000,AUDIO=\"aud\"\n"
                                                         "video-only.m3u8\n")
                                         << false;
}

void TestHlsStreams::separate_audio()
{
    QFETCH(QByteArray, master);
    QFETCH(bool, downloaded);

    MediaHost site;
    serve_folder(site, QStringLiteral("ts"), "/m/ts/");
    site.put("/m/video-only.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\nts/seg0.ts\n#EXT-X-ENDLIST\n");
    site.put("/m/master.m3u8", master);

    const Result result = download(site.url("/m/master.m3u8"));
    QCOMPARE(site.count("/m/video-only.m3u8"), 0);
    if (downloaded) {
        const QString problem = remux_problem(result, QByteArrayList{plain_[0] + plain_[1] + plain_[2]});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        return;
    }
    QVERIFY2(result.cause.contains(QStringLiteral("单独的音频播放列表")), qPrintable(result.cause));
    QCOMPARE(result.output, QByteArray("<missing>"));
    QCOMPARE(result.record, QByteArray("<missing>")); // no record line, not even a record
}

QTEST_GUILESS_MAIN(TestHlsStreams)
#include "tst_hlsstreams.moc"
