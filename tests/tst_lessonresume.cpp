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

// A lesson started again from its cache: only what is missing is fetched, parts the server
// still has are kept, and sidecars that were tampered with are never trusted.
class TestLessonResume : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }

    void resume_fetches_only_the_missing_segments();
    void resume_keeps_the_parts_the_server_still_has_data();
    void resume_keeps_the_parts_the_server_still_has();
    void tampered_sidecars_are_never_trusted_data();
    void tampered_sidecars_are_never_trusted();
};

// A lesson that failed at segment 3 of 5 is started again by a new start: only segments 3
// to 5 are fetched, the console lines are those of any download, the bytes are the same.
void TestLessonResume::resume_fetches_only_the_missing_segments()
{
    MediaHost site;
    QStringList uris;
    QByteArray all;
    for (int i = 1; i <= 5; ++i) {
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000 + i));
        all += segment_bytes(i, 1000 + i);
    }
    site.put_playlist("/v/list.m3u8", uris);
    site.fail("/v/s3.ts", 500);
    const QString url = site.url("/v/list.m3u8");

    Downloader d;
    const Outcome outcome = outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); });
    QVERIFY(outcome.failed);
    QCOMPARE(d.lesson_cache_entries(url), (QStringList{"s1.ts", "s2.ts"}));
    // Left by a crash while segment 4 was coming in: not a whole segment.
    d.write(Downloader::cached(url, site.url("/v/s4.ts")) + QStringLiteral(".part~"), "half");

    site.heal("/v/s3.ts");
    const size_t before = site.requests().size();
    DownM3u8 again(d.root, nullptr, short_timeouts());
    ConsoleCapture console;
    again.down_message_box(nullptr, url, lesson_id, lesson, grade);

    // The playlist first, then the missing segments, which travel side by side, and the
    // kept first segment's last bytes, asked again: the server gives no validators. Requests
    // of the first start that the host took in late are not the second's.
    const std::vector<std::string> requests = site.requests();
    const auto playlist = std::find(requests.begin() + long(before), requests.end(), std::string("/v/list.m3u8"));
    std::vector<std::string> again_requested(playlist, requests.end());
    QVERIFY(!again_requested.empty());
    std::sort(again_requested.begin() + 1, again_requested.end());
    QCOMPARE(again_requested,
             (std::vector<std::string>{"/v/list.m3u8", "/v/s1.ts", "/v/s3.ts", "/v/s4.ts", "/v/s5.ts"}));
    QCOMPARE(site.ranges(), std::vector<std::string>{"/v/s1.ts bytes=0-1000"});
    QCOMPARE(d.read(d.output()), all);
    const QStringList expected = download_lines(lesson, 5) + merge_lines(lesson, lesson_id);
    QCOMPARE(QString::fromUtf8(console.data()), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    QVERIFY(!d.exists(Downloader::lesson_cache(url)));
    QCOMPARE(d.cache_entries(), QStringList());
}

// A lesson failed at its third part. At the next start the parts kept from before are used
// while the server still has what they came from (the same validators, or without any the
// same length and the same last bytes of the first kept part), for whole segments and for
// byte ranges of one resource alike; once the server says otherwise, every kept part is
// dropped, with one console line, and fetched anew.
void TestLessonResume::resume_keeps_the_parts_the_server_still_has_data()
{
    QTest::addColumn<bool>("ranges");        // parts are byte ranges of two resources
    QTest::addColumn<QString>("validators"); // what the server sends: none, etag, last-modified, both
    QTest::addColumn<QString>("change");     // what differs at the second start: none, validators, lengths
    QTest::addColumn<bool>("kept");

    QTest::newRow("segments, no validators, same lengths") << false << "none" << "none" << true;
    QTest::newRow("segments, Last-Modified alone, unchanged") << false << "last-modified" << "none" << true;
    QTest::newRow("segments, ETag alone, unchanged") << false << "etag" << "none" << true;
    QTest::newRow("segments, both, unchanged") << false << "both" << "none" << true;
    QTest::newRow("segments, Last-Modified alone, changed") << false << "last-modified" << "validators" << false;
    QTest::newRow("segments, ETag alone, changed") << false << "etag" << "validators" << false;
    QTest::newRow("segments, both, changed") << false << "both" << "validators" << false;
    QTest::newRow("segments, no validators, new lengths") << false << "none" << "lengths" << false;
    QTest::newRow("segments, no validators, new bytes") << false << "none" << "validators" << false;
    QTest::newRow("byte ranges, no validators, same length") << true << "none" << "none" << true;
    QTest::newRow("byte ranges, Last-Modified alone, unchanged") << true << "last-modified" << "none" << true;
    QTest::newRow("byte ranges, ETag alone, unchanged") << true << "etag" << "none" << true;
    QTest::newRow("byte ranges, both, unchanged") << true << "both" << "none" << true;
    QTest::newRow("byte ranges, ETag alone, changed") << true << "etag" << "validators" << false;
    QTest::newRow("byte ranges, Last-Modified alone, changed") << true << "last-modified" << "validators" << false;
    QTest::newRow("byte ranges, no validators, new length") << true << "none" << "lengths" << false;
    QTest::newRow("byte ranges, no validators, new bytes") << true << "none" << "validators" << false;
}

void TestLessonResume::resume_keeps_the_parts_the_server_still_has()
{
    QFETCH(bool, ranges);
    QFETCH(QString, validators);
    QFETCH(QString, change);
    QFETCH(bool, kept);

    MediaHost site;
    // Parts 1 and 2 come from the first resource, 3 and 4 from the second.
    const std::vector<std::string> resources =
        ranges ? std::vector<std::string>{"/v/a.ts", "/v/b.ts"}
               : std::vector<std::string>{"/v/s1.ts", "/v/s2.ts", "/v/s3.ts", "/v/s4.ts"};
    const int part_bytes = 1000;
    // Puts one generation of the media on the host and returns the lesson's bytes.
    auto publish = [&](int generation, int extra) {
        QByteArray lesson_bytes;
        const int parts_per_resource = ranges ? 2 : 1;
        for (size_t r = 0; r < resources.size(); ++r) {
            // Each part begins as a segment does; a longer resource is longer at its end.
            QByteArray body;
            for (int p = 0; p < parts_per_resource; ++p)
                body += segment_bytes(generation * 10 + int(r) * parts_per_resource + p, part_bytes);
            body += QByteArray(extra, 'e');
            site.put(resources[r], body);
            lesson_bytes += ranges ? body.left(part_bytes * parts_per_resource) : body;
            std::map<std::string, std::string> headers;
            const std::string day = generation == 1 ? "Mon, 01 Jan 2024" : "Tue, 02 Jan 2024";
            if (validators == QLatin1String("etag") || validators == QLatin1String("both"))
                headers["ETag"] = "\"g" + std::to_string(generation) + "-" + std::to_string(r) + "\"";
            if (validators == QLatin1String("last-modified") || validators == QLatin1String("both"))
                headers["Last-Modified"] = day + " 00:00:00 GMT";
            site.set_headers(resources[r], headers);
        }
        return lesson_bytes;
    };
    const QByteArray first = publish(1, 0);
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n";
    for (int part = 0; part < 4; ++part) {
        playlist += "#EXTINF:2,\n";
        if (ranges) {
            playlist += "#EXT-X-BYTERANGE:" + QByteArray::number(part_bytes) + "@" +
                        QByteArray::number(part % 2 * part_bytes) + "\n" + (part < 2 ? "a.ts\n" : "b.ts\n");
        } else {
            playlist += "s" + QByteArray::number(part + 1) + ".ts\n";
        }
    }
    site.put("/v/list.m3u8", playlist + "#EXT-X-ENDLIST\n");
    const std::string failing = ranges ? "/v/b.ts" : "/v/s3.ts";
    site.fail(failing, 500);
    const QString url = site.url("/v/list.m3u8");

    Downloader d;
    QVERIFY(outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); }).failed);
    QCOMPARE(d.lesson_cache_entries(url),
             ranges ? (QStringList{"a.ts", "a.ts"}) : (QStringList{"s1.ts", "s2.ts"}));

    site.heal(failing);
    QByteArray expected = first;
    if (change == QLatin1String("validators"))
        expected = publish(2, 0); // re-encoded at the same lengths: only the validators tell, or the bytes
    else if (change == QLatin1String("lengths"))
        expected = publish(2, 100);
    const size_t before = site.requests().size();
    DownM3u8 again(d.root, nullptr, short_timeouts());
    ConsoleCapture console;
    again.down_message_box(nullptr, url, lesson_id, lesson, grade);

    // Requests of the first start that the host took in late are not the second's.
    const std::vector<std::string> requests = site.requests();
    const auto from = std::find(requests.begin() + long(before), requests.end(), std::string("/v/list.m3u8"));
    QVERIFY(from != requests.end());
    const auto asked = [&](const std::string &target) { return int(std::count(from, requests.end(), target)); };
    const int parts_per_resource = ranges ? 2 : 1;
    // Without validators the first kept part's last bytes are asked for (here the whole part).
    const bool bytes_compared = validators == QLatin1String("none") && change != QLatin1String("lengths");
    for (size_t r = 0; r < resources.size(); ++r) {
        const bool before_the_failure = int(r) * parts_per_resource < 2;
        const int compared = r == 0 && bytes_compared ? 1 : 0;
        QCOMPARE(asked(resources[r]), (before_the_failure && kept ? 0 : parts_per_resource) + compared);
    }
    if (bytes_compared && !ranges)
        QCOMPARE(site.ranges(), std::vector<std::string>{"/v/s1.ts bytes=0-999"});
    const QStringList dropped = console.lines().filter(QStringLiteral("视频在服务器上已更改"));
    QCOMPARE(dropped, kept ? QStringList() : QStringList{QStringLiteral("视频在服务器上已更改，丢弃之前下载的2个分段，重新下载")});
    QCOMPARE(d.read(d.output()), expected);
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({lesson + lesson_id}));
    QVERIFY(!d.exists(Downloader::lesson_cache(url)));
}

// What the server said of a kept part is read from its sidecar only while that is a plain,
// short file written as the tool writes it: anything else standing there makes the part
// fetched again, at once, without waiting on a named pipe or reading a huge file whole.
void TestLessonResume::tampered_sidecars_are_never_trusted_data()
{
    QTest::addColumn<QString>("tampering");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("left as written") << "none" << true;
    QTest::newRow("junk") << "junk" << false;
    QTest::newRow("a length that is no number") << "bad length" << false;
    QTest::newRow("another length") << "other length" << false;
    QTest::newRow("huge, no line end") << "huge" << false;
    QTest::newRow("a little too long") << "long" << false;
    QTest::newRow("a link to a sidecar that fits") << "link" << false;
    QTest::newRow("a named pipe") << "pipe" << false;
    QTest::newRow("a folder") << "folder" << false;
}

void TestLessonResume::tampered_sidecars_are_never_trusted()
{
    QFETCH(QString, tampering);
    QFETCH(bool, trusted);
    if (tampering == QLatin1String("link") && !symbolic_links_missing().isEmpty())
        QSKIP(qPrintable(symbolic_links_missing()));
    if (tampering == QLatin1String("pipe") && !named_pipes_missing().isEmpty())
        QSKIP(qPrintable(named_pipes_missing()));

    MediaHost site;
    QByteArray all;
    for (int i = 1; i <= 3; ++i) {
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000));
        // With a validator a kept part is trusted without its bytes asked for again.
        site.set_headers("/v/s" + std::to_string(i) + ".ts", {{"ETag", "\"v1\""}});
        all += segment_bytes(i, 1000);
    }
    site.put_playlist("/v/list.m3u8", {"s1.ts", "s2.ts", "s3.ts"});
    site.fail("/v/s3.ts", 500);
    const QString url = site.url("/v/list.m3u8");
    Downloader d;
    QVERIFY(outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); }).failed);
    QCOMPARE(d.lesson_cache_entries(url), (QStringList{"s1.ts", "s2.ts"}));

    const QString sidecar = d.path(Downloader::cached(url, site.url("/v/s1.ts")));
    const QString about = LessonCache::sidecar_name(sidecar);
    const QByteArray written = d.read(QDir(d.root).relativeFilePath(about));
    QVERIFY(written.startsWith("length 1000\n"));
    if (tampering != QLatin1String("none"))
        QVERIFY(QFile::remove(about));
    if (tampering == QLatin1String("junk")) {
        write_file(about, "\x01\x02\xff not what the tool writes");
    } else if (tampering == QLatin1String("bad length")) {
        write_file(about, "length 1000x\n");
    } else if (tampering == QLatin1String("other length")) {
        write_file(about, "length 999\n");
    } else if (tampering == QLatin1String("huge")) {
        QFile file(about);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("length 1000") == 11);
        QVERIFY(file.resize(qint64(3) << 30)); // sparse where the file system allows
    } else if (tampering == QLatin1String("long")) {
        write_file(about, written + "etag \"" + QByteArray(5000, 'x') + "\"\n");
    } else if (tampering == QLatin1String("link")) {
        const QString elsewhere = d.dir.path() + QStringLiteral("/elsewhere.about");
        write_file(elsewhere, written);
        QVERIFY(make_symbolic_link(elsewhere, about));
    } else if (tampering == QLatin1String("pipe")) {
        QVERIFY(make_named_pipe(about));
    } else if (tampering == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(about));
    }

    site.heal("/v/s3.ts");
    const size_t before = site.requests().size();
    const Outcome second = outcome_of([&] {
        DownM3u8(d.root, nullptr, short_timeouts()).down_message_box(nullptr, url, lesson_id, lesson, grade);
    });
    std::vector<std::string> requests = site.requests();
    requests.erase(requests.begin(), requests.begin() + long(before));
    const auto asked = [&](const std::string &target) { return int(std::count(requests.begin(), requests.end(), target)); };
    QVERIFY2(!second.failed, qPrintable(second.cause));
    QCOMPARE(asked("/v/s1.ts"), trusted ? 0 : 1);
    QCOMPARE(asked("/v/s2.ts"), 0);
    QCOMPARE(asked("/v/s3.ts"), 1);
    QCOMPARE(d.read(d.output()), all);
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({lesson + lesson_id}));
    if (tampering == QLatin1String("link"))
        QCOMPARE(read_file(d.dir.path() + QStringLiteral("/elsewhere.about")), written);
    // A folder the tool did not make stays where it is.
    QCOMPARE(QFileInfo(about).isDir(), tampering == QLatin1String("folder"));
}

QTEST_GUILESS_MAIN(TestLessonResume)
#include "tst_lessonresume.moc"
