#include "filelinks.h"
#include "filenames.h"
#include "httpengine.h"
#include "lessondownload.h"
#include "opaquesegments.h"
#include "outputfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace lesson_download;

// A lesson's segments on their way: in order and four at a time, each outcome decided by
// the earliest segment, time-outs retried and other failures not, pages refused, and the
// merge that begins before the last segment arrives.
class TestLessonSegments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }

    void plain_lesson();
    void earliest_segment_decides_the_outcome();
    void map_applies_only_to_the_segments_after_it();
    void four_segments_in_flight_data();
    void four_segments_in_flight();
    void retries_after_time_outs_data();
    void retries_after_time_outs();
    void all_attempts_time_out();
    void failures_are_not_retried_data();
    void failures_are_not_retried();
    void pages_in_any_letter_case_are_refused_data();
    void pages_in_any_letter_case_are_refused();
    void merge_begins_before_the_last_segment_arrives();
};

void TestLessonSegments::plain_lesson()
{
    MediaHost site;
    const QByteArray a = segment_bytes(1, 1000);
    const QByteArray b = segment_bytes(2, 555);
    const QByteArray c = segment_bytes(3, 2600 * 1024);
    site.put("/v/a.ts", a);
    site.put("/v/b.ts", b);
    site.put("/v/c.ts", c);
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts", "a.ts", "c.ts"});

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(d.read(d.output()), a + b + a + c);
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({lesson + lesson_id}));
    QVERIFY(d.exists(QStringLiteral("cache")));
    QCOMPARE(d.cache_entries(), QStringList());
    QVERIFY(!d.exists(grade + QStringLiteral("/log.txt")));
    QCOMPARE(d.lines(), download_lines(lesson, 4) + merge_lines(lesson, lesson_id));
    // Segments travel side by side, so only the playlist's place in the order is fixed.
    std::vector<std::string> requests = site.requests();
    QCOMPARE(requests.front(), std::string("/v/list.m3u8"));
    std::sort(requests.begin(), requests.end());
    QCOMPARE(requests, (std::vector<std::string>{"/v/a.ts", "/v/a.ts", "/v/b.ts", "/v/c.ts", "/v/list.m3u8"}));
    QVERIFY(site.client_ports().size() <= size_t(FetchSettings::max_host_connections));
    QCOMPARE(d.down.yes_to_all, 0);
}

void TestLessonSegments::four_segments_in_flight_data()
{
    QTest::addColumn<int>("timeouts"); // attempts of the second segment that time out
    QTest::addColumn<int>("missing"); // segment (from 1) that answers 404, 0 for none
    QTest::addColumn<QStringList>("lines");

    const QStringList ten = download_lines(lesson, 10);
    QTest::newRow("all arrive") << 0 << 0 << ten + merge_lines(lesson, lesson_id);
    // A first attempt's time-out prints nothing; the first retry's prints its line.
    QTest::newRow("second times out once") << 1 << 0 << ten + merge_lines(lesson, lesson_id);
    QStringList retried = ten;
    retried.insert(4, QStringLiteral("Reloading for 1 time"));
    QTest::newRow("second times out twice") << 2 << 0 << retried + merge_lines(lesson, lesson_id);
    QTest::newRow("third answers 404") << 0 << 3 << download_lines(lesson, 3);
}

// Segments travel four at a time over at most four connections, while the console shows
// exactly what fetching them one after another shows.
void TestLessonSegments::four_segments_in_flight()
{
    QFETCH(int, timeouts);
    QFETCH(int, missing);
    QFETCH(QStringList, lines);

    MediaHost site;
    QStringList uris;
    QByteArray whole;
    for (int i = 1; i <= 10; ++i) {
        const std::string target = "/v/s" + std::to_string(i) + ".ts";
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put(target, segment_bytes(i, 50000 + i));
        whole += segment_bytes(i, 50000 + i);
        if (i == 2)
            site.stall(target, timeouts);
        if (i == missing)
            site.fail(target, 404);
    }
    site.put_playlist("/v/list.m3u8", uris);
    site.hold_until_in_flight(4);

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QCOMPARE(site.max_in_flight(), 4);
    QCOMPARE(d.lines(), lines);
    if (missing) {
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.cause, QStringLiteral("服务器返回 404：") + site.url("/v/s3.ts"));
        QVERIFY(!d.exists(d.output()));
        QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
        return;
    }
    QVERIFY2(!outcome.failed && !outcome.cancelled, qPrintable(outcome.cause));
    QCOMPARE(d.read(d.output()), whole);
    QCOMPARE(d.cache_entries(), QStringList());
    if (!timeouts) // a timed-out attempt closes its connection, so the retry opens another
        QVERIFY(site.client_ports().size() <= size_t(FetchSettings::max_host_connections));
    QCOMPARE(site.count("/v/s2.ts"), timeouts + 1);
}

void TestLessonSegments::retries_after_time_outs_data()
{
    QTest::addColumn<int>("stalls");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("first attempt") << 0 << 1 << QStringList();
    QTest::newRow("first retry") << 1 << 1 << QStringList();
    QTest::newRow("second retry") << 2 << 2 << QStringList{"Reloading for 1 time"};
    QTest::newRow("third retry") << 3 << 3 << QStringList{"Reloading for 1 time", "Reloading for 2 times"};
}

void TestLessonSegments::retries_after_time_outs()
{
    QFETCH(int, stalls);
    QFETCH(int, result);
    QFETCH(QStringList, lines);

    MediaHost site;
    site.put("/slow.ts", ts_bytes("the bytes"));
    site.stall("/slow.ts", stalls);

    Downloader d;
    const QString target = d.path(QStringLiteral("seg.ts"));
    QCOMPARE(d.down.check_down(site.url("/slow.ts"), target), result);
    QCOMPARE(d.lines(), lines);
    QCOMPARE(d.read(QStringLiteral("seg.ts")), ts_bytes("the bytes"));
    QCOMPARE(site.count("/slow.ts"), stalls + 1);
}

// Segments travel side by side, but the outcome is that of fetching them one by one: the
// earliest segment that ends the walk decides, not the first to end in time. Segment 1
// stalls on every attempt while segment 3 answers 404 at once: the lesson is given up.
void TestLessonSegments::earliest_segment_decides_the_outcome()
{
    MediaHost site;
    QStringList uris;
    for (int i = 0; i < 4; ++i) {
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000));
    }
    site.put_playlist("/v/list.m3u8", uris);
    site.stall("/v/s1.ts", MediaHost::every_time);
    site.fail("/v/s3.ts", 404);

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY2(!outcome.failed && !outcome.cancelled, qPrintable(outcome.cause));
    QCOMPARE(d.lines(), given_up_lines(lesson, lesson_id, 2));
    QCOMPARE(d.read(grade + QStringLiteral("/log.txt")), text_lines({lesson_id + QStringLiteral("：下载失败")}));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
}

// An initialisation section goes in front of the segments after its tag only: "0.ts",
// then the map, then "1.m4s" joins as segment 0, the section, segment 1.
void TestLessonSegments::map_applies_only_to_the_segments_after_it()
{
    // An MP4 box of the given type and size, its inside marked.
    auto box = [](const char *type, int size, char inside) {
        QByteArray bytes(size, inside);
        bytes.replace(0, 8, QByteArray("\0\0", 2) + char(size >> 8) + char(size & 0xff) + type);
        return bytes;
    };
    MediaHost site;
    const QByteArray plain = segment_bytes(0, 1000);
    const QByteArray section = box("ftyp", 300, 'i');
    const QByteArray fragment = box("moof", 500, 'f');
    site.put("/v/0.ts", plain);
    site.put("/v/init.mp4", section);
    site.put("/v/1.m4s", fragment);
    site.put("/v/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n0.ts\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                             "#EXTINF:2,\n1.m4s\n#EXT-X-ENDLIST\n");

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY2(!outcome.failed, qPrintable(outcome.cause));
    const QByteArray output = d.read(d.output());
    QVERIFY(!output.startsWith(section));
    QCOMPARE(output, plain + section + fragment);
}

void TestLessonSegments::all_attempts_time_out()
{
    MediaHost site;
    put_three_segments(site);
    site.stall("/v/b.ts", 6);

    Downloader d;
    d.write(d.output(), "earlier download");
    d.write(QStringLiteral("cache/notes.txt"), "the user's own");

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY2(!outcome.failed && !outcome.cancelled, qPrintable(outcome.cause));
    QCOMPARE(d.lines(), given_up_lines(lesson, lesson_id, 2));
    QCOMPARE(site.count("/v/b.ts"), 6);
    QCOMPARE(d.read(grade + QStringLiteral("/log.txt")), text_lines({lesson_id + QStringLiteral("：下载失败")}));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QCOMPARE(d.read(d.output()), QByteArray("earlier download"));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    // The user's file stays, and so does the lesson's folder, ready for the next start.
    const QString url = site.url("/v/list.m3u8");
    QCOMPARE(d.cache_entries(), (QStringList{LessonCache::key(lesson_id, url), "notes.txt"}));
    QCOMPARE(d.read(QStringLiteral("cache/notes.txt")), QByteArray("the user's own"));
    QCOMPARE(d.lesson_cache_entries(url), QStringList{"a.ts"});
}

void TestLessonSegments::failures_are_not_retried_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("requests");
    QTest::newRow("error status") << QStringLiteral("404") << QStringLiteral("服务器返回 404：{site}/v/b.ts") << 1;
    QTest::newRow("short body") << QStringLiteral("short") << QStringLiteral("传输中断：{site}/v/b.ts（transfer closed with") << 1;
    QTest::newRow("cache file cannot be written") << QStringLiteral("folder")
                                                  << QStringLiteral("无法写入 {b}（") << 1;
}

void TestLessonSegments::failures_are_not_retried()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    QFETCH(int, requests);

    MediaHost site;
    const QList<QByteArray> bytes = put_three_segments(site);
    if (fault == QLatin1String("404"))
        site.fail("/v/b.ts", 404);
    else if (fault == QLatin1String("short"))
        site.cut_short("/v/b.ts", 10000, "a few bytes");

    Downloader d;
    const QString url = site.url("/v/list.m3u8");
    const QString cache = Downloader::lesson_cache(url);
    if (fault == QLatin1String("folder")) {
        // The lesson's folder from an earlier start, with a folder where segment b goes.
        QDir().mkpath(d.path(QStringLiteral("cache")));
        LessonCache(d.path(QStringLiteral("cache")), LessonCache::key(lesson_id, url)).open();
        QDir().mkpath(d.path(Downloader::cached(url, site.url("/v/b.ts"))));
    }

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY(outcome.failed);
    cause.replace(QStringLiteral("{site}"), site.base_url())
        .replace(QStringLiteral("{b}"), d.path(Downloader::cached(url, site.url("/v/b.ts"))));
    QVERIFY2(outcome.cause.contains(cause), qPrintable(outcome.cause));
    QCOMPARE(site.count("/v/b.ts"), requests);
    QCOMPARE(d.read(Downloader::cached(url, site.url("/v/a.ts"))), bytes[0]);
    // Nothing half-written under a segment's name or beside it, and nothing of the
    // segments after the failure, though they may have been fetched side by side.
    QCOMPARE(d.lesson_cache_entries(url), QStringList{"a.ts"});
    QCOMPARE(d.lines(), download_lines(lesson, 2));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    QVERIFY(!d.exists(grade + QStringLiteral("/log.txt")));
}

// An error page sent as an octet stream, its markup in capitals or mixed case, is refused as
// a page wherever it stands in for a part: a ".ts" is told it got a page, not that its sync
// byte is missing, and a page of exactly 16 bytes is no key.
void TestLessonSegments::pages_in_any_letter_case_are_refused_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("page");

    const QList<QPair<const char *, QByteArray>> pages = {
        {"<!DOCTYPE html>", "<!DOCTYPE html>\n"},
        {"<HTML>", "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD></HTML>\n"},
        {"mixed case after a BOM and blank lines", "\xEF\xBB\xBF\r\n\t <!DocType Html><Html lang=\"zh\"></Html>"},
        {"<Html> alone", "<Html>\n<Body>busy</Body>\n</Html>\n"},
    };
    for (const char *part : {"segment .ts", "segment named by no extension", "initialisation section", "key"}) {
        for (const auto &page : pages)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(part), QLatin1String(page.first))))
                << QString::fromLatin1(part) << page.second;
    }
}

void TestLessonSegments::pages_in_any_letter_case_are_refused()
{
    QFETCH(QString, part);
    QFETCH(QByteArray, page);

    MediaHost site;
    // A fragment box a demuxer would take for the start of an MP4 segment.
    QByteArray box(64, '\0');
    box[3] = 64;
    box.replace(4, 4, "moof");
    std::string bad;
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    if (part == QLatin1String("segment .ts")) {
        bad = "/v/b.ts";
        playlist += "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n";
        site.put("/v/a.ts", segment_bytes(1, 1000));
    } else if (part == QLatin1String("segment named by no extension")) {
        bad = "/v/chunk";
        playlist += "#EXTINF:2,\nchunk\n";
    } else if (part == QLatin1String("initialisation section")) {
        bad = "/v/init.mp4";
        playlist += "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n";
        site.put("/v/a.m4s", box);
    } else {
        bad = "/v/k.key";
        playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n";
        site.put("/v/a.ts", segment_bytes(1, 1024));
    }
    site.put("/v/list.m3u8", playlist + "#EXT-X-ENDLIST\n");
    site.put(bad, page); // as an octet stream: only its bytes tell what it is

    Downloader d;
    const QString url = site.url("/v/list.m3u8");
    const Outcome outcome = outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); });
    QVERIFY(outcome.failed);
    const QString what = part == QLatin1String("key") ? QStringLiteral("收到的是文本（网页）而不是 16 字节的密钥")
                                                      : QStringLiteral("收到的是网页而不是媒体数据");
    QCOMPARE(outcome.cause, what + QStringLiteral("：") + site.url(bad));
    QCOMPARE(site.count(bad), 1);
    // The page is kept nowhere: the next start asks for the part again.
    const QString page_name = QString::fromStdString(bad).section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    QCOMPARE(d.lesson_cache_entries(url).filter(page_name), QStringList());
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
}

// The merge takes each segment as soon as it is whole: while the last one is held up by the
// server, the output already holds the two before it (together longer than the look that
// finds them to be no media).
void TestLessonSegments::merge_begins_before_the_last_segment_arrives()
{
    MediaHost site;
    const QList<QByteArray> bytes = {segment_bytes(1, 700 * 1024), segment_bytes(2, 600 * 1024), segment_bytes(3, 1000)};
    site.put("/v/a.ts", bytes[0]);
    site.put("/v/b.ts", bytes[1]);
    site.put("/v/c.ts", bytes[2]);
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts", "c.ts"});
    site.stall("/v/c.ts", 1);

    Downloader d;
    const QString partial = d.path(d.output() + QStringLiteral(".part"));
    qint64 written_while_c_stalled = -1;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (site.count("/v/c.ts") == 1)
            written_while_c_stalled = qMax(written_while_c_stalled, QFileInfo(partial).size());
    });
    watcher.start(5);

    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(site.count("/v/c.ts"), 2);
    QCOMPARE(written_while_c_stalled, qint64(bytes[0].size() + bytes[1].size()));
    QCOMPARE(d.read(d.output()), bytes[0] + bytes[1] + bytes[2]);
    QCOMPARE(d.lines(), download_lines(lesson, 3) + merge_lines(lesson, lesson_id));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
}

QTEST_GUILESS_MAIN(TestLessonSegments)
#include "tst_lessonsegments.moc"
