/*
 * Runs lesson downloads against local HTTP hosts and checks the merged output, the requests the
 * hosts saw, the console lines and what stays on disk. Each test first puts playlists and segments
 * on a MediaHost, then hands a playlist address to down_message_box through a fresh Downloader.
 * Where a start may fail, outcome_of turns it into an Outcome whose cause can be matched. The
 * segment bodies differ by number and length, so a wrong, missing or swapped segment shows up in
 * the merged bytes.
 */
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

// A lesson's playlist: a master playlist's best variant, redirects, the playlist's own
// failures, and segment addresses that try to leave the cache.
class TestLessonPlaylists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this slot once before the first test, so its setup is in place for all of
    // them.
    void initTestCase() { serve_opaque_segments(); }

    void master_playlist_follows_the_best_variant();
    // Qt Test pairs a slot with the one of the same name plus _data: the _data slot fills a table,
    // then the test runs once per row.
    void playlist_behind_a_redirect_data();
    void playlist_behind_a_redirect();
    void playlist_failures_data();
    void playlist_failures();
    void hostile_segment_uris_stay_in_the_cache();
};

// Bandwidth alone ranks the variants, and the first of equals wins: hi and hi2 both give 2000000,
// and hi is listed earlier. The CODECS value has a comma inside its quotes, which must not split
// the attribute list.
void TestLessonPlaylists::master_playlist_follows_the_best_variant()
{
    MediaHost site;
    site.put("/m/master.m3u8", "#EXTM3U\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=500000\nlow/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"avc1.4d401f,mp4a.40.2\"\nhi/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=2000000\nhi2/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=1000000\nmid/index.m3u8\n");
    // low and hi2 name a segment that is not on the host, and mid has no playlist at all, so a
    // wrong choice fails instead of passing by chance.
    site.put_playlist("/m/low/index.m3u8", {"s0.ts"});
    site.put_playlist("/m/hi2/index.m3u8", {"s0.ts"});
    // The second URI climbs one folder from /m/hi/, giving /m/shared/s1.ts; it checks that
    // segments resolve against the variant's address, not the master's.
    site.put_playlist("/m/hi/index.m3u8", {"s0.ts", "../shared/s1.ts"});
    site.put("/m/hi/s0.ts", segment_bytes(1, 300));
    site.put("/m/shared/s1.ts", segment_bytes(2, 400));

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/m/master.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(d.read(d.output()), segment_bytes(1, 300) + segment_bytes(2, 400));
    // The two playlists in turn, then the segments, which travel side by side.
    std::vector<std::string> requests = site.requests();
    // Sorting from begin() + 2 is undefined on a shorter list, so the size is checked first. The
    // first two entries keep their order, since the master has to be read before the variant.
    QVERIFY(requests.size() >= 2);
    std::sort(requests.begin() + 2, requests.end());
    QCOMPARE(requests, (std::vector<std::string>{"/m/master.m3u8", "/m/hi/index.m3u8", "/m/hi/s0.ts",
                                                 "/m/shared/s1.ts"}));
    QCOMPARE(d.lines(), download_lines(lesson, 2) + merge_lines(lesson, lesson_id));
}

// Relative URIs count from where the playlist finally came from: under the address
// first asked for, on another host, nothing else is served.
void TestLessonPlaylists::playlist_behind_a_redirect_data()
{
    QTest::addColumn<QByteArray>("final_target");
    QTest::addColumn<QByteArray>("segment_folder");

    // The redirect lands straight on the segment list, so a.ts is expected at /real/a.ts.
    QTest::newRow("media playlist") << QByteArray("/real/list.m3u8") << QByteArray("/real/");
    // Here two steps are resolved: hi/list.m3u8 against the redirect's target, then a.ts against
    // that variant, giving /real/hi/a.ts.
    QTest::newRow("master playlist") << QByteArray("/real/master.m3u8") << QByteArray("/real/hi/");
}

void TestLessonPlaylists::playlist_behind_a_redirect()
{
    // QFETCH looks a column up by this variable's name and type, so both must match the addColumn
    // call.
    QFETCH(QByteArray, final_target);
    QFETCH(QByteArray, segment_folder);
    const std::string folder = segment_folder.toStdString();

    MediaHost site;
    site.put("/real/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000\nhi/list.m3u8\n");
    site.put_playlist(folder + "list.m3u8", {"a.ts", "b.ts"});
    site.put(folder + "a.ts", segment_bytes(1, 300));
    site.put(folder + "b.ts", segment_bytes(2, 400));

    LocalHttpServer jumper;
    // The handler runs on the server's own threads while the test runs on this one, so the list of
    // requests is guarded on both sides, including the final comparison.
    std::mutex mutex;
    std::vector<std::string> jumper_requests;
    const std::string final_url = site.url(final_target.toStdString()).toStdString();
    jumper.server().Get(".*", [&](const httplib::Request &request, httplib::Response &response) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jumper_requests.push_back(request.target);
        }
        // Anything but the playlist gets 404, so a segment resolved against the address first
        // asked for would fail the lesson.
        if (request.target == "/lesson/list.m3u8")
            response.set_redirect(final_url);
        else
            response.status = 404;
    });
    jumper.start();

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, jumper.base_url() + QStringLiteral("/lesson/list.m3u8"), lesson_id, lesson,
                                grade);
    });

    QVERIFY2(!outcome.failed, qPrintable(outcome.cause));
    QCOMPARE(d.read(d.output()), segment_bytes(1, 300) + segment_bytes(2, 400));
    QCOMPARE(site.count(folder + "a.ts"), 1);
    QCOMPARE(site.count(folder + "b.ts"), 1);
    std::lock_guard<std::mutex> lock(mutex);
    // Exactly one request: after the redirect the jumper is not asked again.
    QCOMPARE(jumper_requests, std::vector<std::string>{"/lesson/list.m3u8"});
}

void TestLessonPlaylists::playlist_failures_data()
{
    QTest::addColumn<QString>("address");
    // A part of the expected message, not the whole; %1 stands for the host's base address, which
    // is known only once the host exists.
    QTest::addColumn<QString>("cause");

    QTest::newRow("no segments") << QStringLiteral("/p/empty.m3u8")
                                 << QStringLiteral("播放列表中没有媒体分段");
    QTest::newRow("missing playlist") << QStringLiteral("/p/missing.m3u8")
                                      << QStringLiteral("无法读取播放列表：服务器返回 404：%1/p/missing.m3u8");
    QTest::newRow("not a playlist") << QStringLiteral("/p/page.html")
                                    << QStringLiteral("无法读取播放列表：%1/p/page.html 不是 HLS 播放列表");
    QTest::newRow("sample encryption") << QStringLiteral("/p/key.m3u8")
                                       << QStringLiteral("不支持这种加密的分段（EXT-X-KEY METHOD=SAMPLE-AES）");
    QTest::newRow("byte range continuing nothing")
        << QStringLiteral("/p/range.m3u8")
        << QStringLiteral("无法读取播放列表：%1/p/range.m3u8 第 2 行：EXT-X-BYTERANGE 没有偏移");
    QTest::newRow("encrypted variant") << QStringLiteral("/p/master-key.m3u8") << QStringLiteral("EXT-X-KEY");
    QTest::newRow("sound only in a separate playlist") << QStringLiteral("/p/master-audio.m3u8")
                                                       << QStringLiteral("单独的音频播放列表");
    QTest::newRow("variant without segments") << QStringLiteral("/p/master-empty.m3u8")
                                              << QStringLiteral("播放列表中没有媒体分段");
    // Only one level of master is followed: master-master.m3u8 points to master-key.m3u8, which
    // lists variants again.
    QTest::newRow("master below a master") << QStringLiteral("/p/master-master.m3u8")
                                           << QStringLiteral("本身又是主播放列表");
    // The stream tag is the last line, with no URI after it, so it yields no variant.
    QTest::newRow("master naming no stream") << QStringLiteral("/p/master-none.m3u8")
                                             << QStringLiteral("中没有任何码流");
    QTest::newRow("not an http address") << QStringLiteral("file:///etc/hostname")
                                         << QStringLiteral("不是完整的 http 或 https 地址：file:///etc/hostname");
    // The same path with a leading slash is served, but without one the test passes it on as it
    // stands, with no host to resolve it against.
    QTest::newRow("relative address") << QStringLiteral("p/key.m3u8")
                                      << QStringLiteral("不是完整的 http 或 https 地址");
}

// Whatever the cause, the failure has to come before the first segment request and leave no trace
// of the lesson on disk.
void TestLessonPlaylists::playlist_failures()
{
    QFETCH(QString, address);
    QFETCH(QString, cause);

    MediaHost site;
    const QByteArray segment = "#EXTINF:10,\ns.ts\n";
    site.put("/p/empty.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-ENDLIST\n");
    site.put("/p/page.html", "<html><body>\ns.ts\n</body></html>");
    site.put("/p/key.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n" + segment);
    site.put("/p/range.m3u8", "#EXTM3U\n#EXT-X-BYTERANGE:100\n" + segment);
    site.put("/p/master-audio.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"empty.m3u8\"\n"
                                     "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nkey.m3u8\n");
    site.put("/p/master-key.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nkey.m3u8\n");
    site.put("/p/master-empty.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nempty.m3u8\n");
    site.put("/p/master-master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster-key.m3u8\n");
    site.put("/p/master-none.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n");
    // The segment is there to be fetched, so a playlist accepted by mistake would show up in the
    // request count below.
    site.put("/p/s.ts", ts_bytes("segment"));

    Downloader d;
    // A leading slash marks a path on the host; the other addresses go in unchanged, since their
    // form is what is tested.
    const QString url = address.startsWith(QLatin1Char('/')) ? site.base_url() + address : address;
    const Outcome outcome = outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); });

    QVERIFY(outcome.failed);
    // arg() is called only when the text has a %1, because QString warns about an argument without
    // a place marker.
    QVERIFY2(outcome.cause.contains(cause.contains(QLatin1String("%1")) ? cause.arg(site.base_url()) : cause),
             qPrintable(outcome.cause));
    QCOMPARE(site.count("/p/s.ts"), 0);
    QCOMPARE(d.lines(), QStringList());
    QVERIFY(!d.exists(QStringLiteral("cache")));
    QVERIFY(!d.exists(grade));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
}

// Two starts over the same odd URIs: the first fails on purpose so that its cache can be
// inspected, the second succeeds and shows that the parts are joined in playlist order.
void TestLessonPlaylists::hostile_segment_uris_stay_in_the_cache()
{
    MediaHost site;
    MediaHost other;
    const QString elsewhere = other.base_url() + QStringLiteral("/o/y.ts");
    // The text after the last colon of the other host's address is its port, which gives a URI
    // with a host but no scheme; the playlist's scheme fills it in.
    const QString protocol_relative = QStringLiteral("//127.0.0.1:%1/o/z.ts").arg(other.url("").section(':', -1));
    const QStringList uris = {QStringLiteral("../x"), QStringLiteral("/abs/x"), QStringLiteral("x?a=/b"),
                              QStringLiteral("."),    QStringLiteral(".."),     elsewhere,
                              QStringLiteral("x"),    protocol_relative,        QStringLiteral("..\\x")};
    // Entry i is where uris[i] must lead from /v/, so the two lists have to stay in step. For
    // example ".." gives / and "." gives /v/, while the backslash is no separator and arrives
    // encoded as %5C.
    const std::vector<std::pair<MediaHost *, std::string>> targets = {
        {&site, "/x"},      {&site, "/abs/x"},  {&site, "/v/x?a=/b"},
        {&site, "/v/"},     {&site, "/"},       {&other, "/o/y.ts"},
        {&site, "/v/x"},    {&other, "/o/z.ts"}, {&site, "/v/..%5Cx"}};
    QByteArray all;
    for (size_t i = 0; i < targets.size(); ++i) {
        // Sizes run from 100 to 108 bytes, so two URIs sharing one cache file could not both match
        // their contents.
        targets[i].first->put(targets[i].second, segment_bytes(int(i), 100 + int(i)));
        all += segment_bytes(int(i), 100 + int(i));
    }
    // missing.ts is on neither host; its 404 fails the lesson after nine good URIs.
    site.put_playlist("/v/fails.m3u8", uris + QStringList{QStringLiteral("missing.ts")});
    site.put_playlist("/v/list.m3u8", uris);

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/fails.m3u8"), QStringLiteral("1"), lesson, grade);
    });
    QVERIFY2(outcome.cause.contains(QStringLiteral("服务器返回 404")), qPrintable(outcome.cause));

    // The failed lesson leaves its segments in its cache folder, one file per URI, nothing elsewhere.
    const QString failed = site.url("/v/fails.m3u8");
    QStringList expected;
    for (int i = 0; i < uris.size(); ++i) {
        // part_file_name is given the absolute, fully encoded address; resolving it otherwise
        // here, say without the encoding, could give a different name from the one on disk.
        const QString absolute = QUrl(failed).resolved(QUrl(uris.at(i), QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
        const QString name = LessonCache::part_file_name(absolute);
        expected << name;
        QCOMPARE(d.read(Downloader::lesson_cache(failed, QStringLiteral("1")) + QLatin1Char('/') + name),
                 segment_bytes(i, 100 + i));
    }
    expected.sort();
    QCOMPARE(d.lesson_cache_files(failed, QStringLiteral("1")).join(QLatin1Char('|')), expected.join(QLatin1Char('|')));
    QCOMPARE(d.cache_entries(), QStringList{LessonCache::key(QStringLiteral("1"), failed)});
    // Both the temporary folder and the download root are listed whole, so a file written outside
    // the lesson's cache folder appears as an extra entry.
    QCOMPARE(QDir(d.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"save"});
    QCOMPARE(QDir(d.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"cache", "ydown.txt", grade}));

    // Another lesson id and playlist address, so this start does not share the failed lesson's
    // cache entry.
    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QStringLiteral("2"), lesson, grade);
    QCOMPARE(d.read(d.output()), all);
    // The finished lesson's cache is gone, while the failed one's is left untouched for a later
    // start.
    QCOMPARE(d.cache_entries(), QStringList{LessonCache::key(QStringLiteral("1"), failed)});
}

// Q_OBJECT is used in a .cpp, so the moc output has to be included here, after the class is
// defined.
QTEST_GUILESS_MAIN(TestLessonPlaylists)
#include "tst_lessonplaylists.moc"
