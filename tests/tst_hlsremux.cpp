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

// Lessons remuxed into MP4 or joined as they are: MPEG-TS, fragmented MP4 with its
// initialisation sections, byte ranges of one file, separate audio; and merges that must
// fail. Media: see hlsmedia.h.
class TestHlsRemux : public QObject, protected HlsMediaFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepare_media(); }

    void remuxed_lesson_data();
    void remuxed_lesson();
    void joined_as_is_data();
    void joined_as_is();
    void merge_off_the_playlist_duration_fails_data();
    void merge_off_the_playlist_duration_fails();
    void body_cut_short_that_looks_whole_data();
    void body_cut_short_that_looks_whole();
    void fmp4_lesson();
    void fmp4_map_changes();
    void byte_range_lesson();
    void server_ignoring_ranges_fails();
    void separate_audio_data();
    void separate_audio();
};

void TestHlsRemux::remuxed_lesson_data()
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

void TestHlsRemux::remuxed_lesson()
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

void TestHlsRemux::joined_as_is_data()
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
void TestHlsRemux::joined_as_is()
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

void TestHlsRemux::merge_off_the_playlist_duration_fails_data()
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
void TestHlsRemux::merge_off_the_playlist_duration_fails()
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

void TestHlsRemux::body_cut_short_that_looks_whole_data()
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
void TestHlsRemux::body_cut_short_that_looks_whole()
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

void TestHlsRemux::fmp4_lesson()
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
void TestHlsRemux::fmp4_map_changes()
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

void TestHlsRemux::byte_range_lesson()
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

void TestHlsRemux::server_ignoring_ranges_fails()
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

void TestHlsRemux::separate_audio_data()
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

void TestHlsRemux::separate_audio()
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

QTEST_GUILESS_MAIN(TestHlsRemux)
#include "tst_hlsremux.moc"
