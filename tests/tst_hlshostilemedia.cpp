#include "aes128decryptor.h"
#include "consolecapture.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "filenames.h"
#include "hlsmedia.h"
#include "lessoncache.h"
#include "outputfile.h"
#include "segmentjoiner.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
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

using namespace hls_media;

namespace {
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

// Media that try the merge: broken or hostile streams, a stream probe kept within bounds, a
// slow disk and a cancel while the merge waits. Media: see hlsmedia.h.
class TestHlsHostileMedia : public QObject, protected HlsMediaFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepare_media(); }

    void hostile_media_data();
    void hostile_media();
    void stream_probe_is_bounded_data();
    void stream_probe_is_bounded();
    void slow_disk_leaves_the_event_loop_running();
    void cancel_while_the_merge_waits_for_a_segment();
};

void TestHlsHostileMedia::hostile_media_data()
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
void TestHlsHostileMedia::hostile_media()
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

void TestHlsHostileMedia::stream_probe_is_bounded_data()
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
void TestHlsHostileMedia::stream_probe_is_bounded()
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
void TestHlsHostileMedia::slow_disk_leaves_the_event_loop_running()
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
void TestHlsHostileMedia::cancel_while_the_merge_waits_for_a_segment()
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

QTEST_GUILESS_MAIN(TestHlsHostileMedia)
#include "tst_hlshostilemedia.moc"
