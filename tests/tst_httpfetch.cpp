/*
 * Checks HttpFetch end to end against HTTP servers on the local machine. A test sets up replies by
 * path, fetches them with to_file or to_memory, then compares the FetchResult (status, error text,
 * final address) with the bytes that reached the file or buffer. The tests build their own servers
 * and fetcher, so they share no state and can run in any order. Within a test, one HttpFetch is
 * often used again after a failure or a special request, to show that nothing of the earlier
 * request lingers in it.
 */
#include "headerrecorder.h"
#include "httpfetch.h"
#include "localhttpserver.h"
#include "mediahost.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test: it fills
// the table from which the slot of the same name is run once per row, with QFETCH reading the
// row's columns by name.
class TestHttpFetch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void body_goes_to_the_file_from_its_start();
    void plain_get_with_default_headers();
    void requests_share_one_connection();
    void failures_data();
    void failures();
    void stall_is_a_time_out();
    void refused_connection_fails();
    void unwritable_file_fails();
    void memory_body_has_a_limit();
    void redirect_is_followed_and_reported();
    void byte_ranges_data();
    void byte_ranges();
    void encodings_not_asked_for_are_refused_data();
    void encodings_not_asked_for_are_refused();
};

void TestHttpFetch::body_goes_to_the_file_from_its_start()
{
    MediaHost site;
    // 3,145,745 bytes: the odd 17 keep the body from ending on a power-of-two buffer boundary, so
    // a last, partly filled chunk has to reach the file too.
    const QByteArray big = segment_bytes(1, 3 * 1024 * 1024 + 17);
    site.put("/big.ts", big);
    site.put("/small.ts", "short");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seg.ts"));
    HttpFetch fetch(short_timeouts());
    const FetchResult first = fetch.to_file(site.url("/big.ts"), path);
    QVERIFY2(first.ok(), qPrintable(first.error));
    QCOMPARE(read_file(path), big);

    // A second fetch into the same file replaces it rather than appending or leaving a tail.
    const FetchResult second = fetch.to_file(site.url("/small.ts"), path);
    QVERIFY(second.ok());
    QCOMPARE(read_file(path), QByteArray("short"));
}

void TestHttpFetch::plain_get_with_default_headers()
{
    const HeaderRecorder server("/list.m3u8", "#EXTM3U\n", "application/vnd.apple.mpegurl");

    HttpFetch fetch(short_timeouts());
    QByteArray body;
    QVERIFY(fetch.to_memory(server.url(), &body, 1000).ok());
    QCOMPARE(body, QByteArray("#EXTM3U\n"));
    const httplib::Headers seen = server.headers();
    QCOMPARE(seen.count("User-Agent"), size_t(0));
    QCOMPARE(QByteArray::fromStdString(seen.find("Accept")->second), QByteArray("*/*"));
}

void TestHttpFetch::requests_share_one_connection()
{
    MediaHost site;
    for (int i = 0; i < 6; ++i)
        site.put("/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000 + i));
    site.put("/list.m3u8", "#EXTM3U\n");

    QTemporaryDir dir;
    HttpFetch fetch(short_timeouts());
    QByteArray body;
    QVERIFY(fetch.to_memory(site.url("/list.m3u8"), &body, 1000).ok());
    for (int i = 0; i < 6; ++i)
        QVERIFY(fetch.to_file(site.url("/s" + std::to_string(i) + ".ts"), dir.filePath(QStringLiteral("s.ts"))).ok());
    // One playlist and six segments make seven requests. A new connection would normally come from
    // another client port, so a single port shows that the fetches to memory and to files all used
    // the same connection.
    QCOMPARE(site.requests().size(), size_t(7));
    QCOMPARE(site.client_ports().size(), size_t(1));
}

void TestHttpFetch::failures_data()
{
    // The server's port is known only once a row runs, so %1 in a cause stands for the base
    // address, which failures() fills in. Causes without %1 belong to addresses that are refused
    // as written.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("cause");
    QTest::newRow("not found") << QStringLiteral("/missing.ts") << QStringLiteral("服务器返回 404：%1/missing.ts");
    QTest::newRow("server error") << QStringLiteral("/broken.ts") << QStringLiteral("服务器返回 500：%1/broken.ts");
    QTest::newRow("redirect without a target") << QStringLiteral("/nowhere.ts")
                                               << QStringLiteral("服务器返回 302：%1/nowhere.ts");
    QTest::newRow("short body") << QStringLiteral("/short.ts") << QStringLiteral("%1/short.ts");
    // Only the address asked for is required in the message here, not the wording of the cause.
    QTest::newRow("redirect to a file") << QStringLiteral("/to-file") << QStringLiteral("%1/to-file");
    QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/x.ts")
                              << QStringLiteral("不是完整的 http 或 https 地址：ftp://127.0.0.1/x.ts");
    QTest::newRow("relative") << QStringLiteral("x.ts")
                              << QStringLiteral("不是完整的 http 或 https 地址：x.ts");
}

void TestHttpFetch::failures()
{
    QFETCH(QString, target);
    QFETCH(QString, cause);

    MediaHost site;
    site.fail("/broken.ts", 500);
    site.fail("/nowhere.ts", 302);
    site.cut_short("/short.ts", 5000, "only ten b");
    LocalHttpServer jumper;
    jumper.server().Get("/to-file", [](const httplib::Request &, httplib::Response &response) {
        // Following this redirect would copy a local file into the download, so the fetch has to
        // end as Failed with the destination untouched.
        response.set_redirect("file:///etc/hostname");
    });
    jumper.start();

    const QString base = target == QLatin1String("/to-file") ? jumper.base_url() : site.base_url();
    // Targets with a leading slash are paths on the chosen server. The others, such as "x.ts", go
    // to the fetcher exactly as they stand, since their form is what is being tested.
    const QString url = target.startsWith(QLatin1Char('/')) ? base + target : target;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seg.ts"));
    // Known contents put there first make a file that was truncated or replaced too early show up
    // in the comparison below.
    write_file(path, "earlier");
    HttpFetch fetch(short_timeouts());
    const FetchResult result = fetch.to_file(url, path);
    QCOMPARE(result.status, FetchResult::Failed);
    // A reply that fails before any body arrives leaves the file as it was.
    if (target != QLatin1String("/short.ts"))
        QCOMPARE(read_file(path), QByteArray("earlier"));
    // arg() is called only where there is a %1 to replace, as QString warns about a missing
    // placeholder otherwise.
    QVERIFY2(result.error.contains(cause.contains(QLatin1String("%1")) ? cause.arg(base) : cause),
             qPrintable(result.error));
    // libcurl describes a body that ends early as closed with bytes remaining to read, so this
    // word tells a short body from other failures at the same address.
    if (target == QLatin1String("/short.ts"))
        QVERIFY2(result.error.contains(QStringLiteral("remaining")), qPrintable(result.error));
}

void TestHttpFetch::stall_is_a_time_out()
{
    MediaHost site;
    site.put("/slow.ts", "late");
    site.stall("/slow.ts", 1);

    QTemporaryDir dir;
    HttpFetch fetch(short_timeouts());
    const FetchResult stalled = fetch.to_file(site.url("/slow.ts"), dir.filePath(QStringLiteral("s.ts")));
    QCOMPARE(stalled.status, FetchResult::TimedOut);
    QVERIFY(stalled.error.contains(site.url("/slow.ts")));
    // The same address succeeds on the next try with the same fetcher: a time-out must not leave
    // it unusable.
    QVERIFY(fetch.to_file(site.url("/slow.ts"), dir.filePath(QStringLiteral("s.ts"))).ok());
}

void TestHttpFetch::refused_connection_fails()
{
    QTemporaryDir dir;
    HttpFetch fetch(short_timeouts());
    const QString url = QStringLiteral("http://127.0.0.1:%1/seg.ts").arg(LocalHttpServer::released_port());
    const FetchResult result = fetch.to_file(url, dir.filePath(QStringLiteral("s.ts")));
    // A refusal is answered at once, so it counts as Failed and not as TimedOut.
    QCOMPARE(result.status, FetchResult::Failed);
    // What went wrong and where, then libcurl's own words.
    QVERIFY2(result.error.startsWith(QStringLiteral("无法连接服务器：") + url + QStringLiteral("（")) &&
                 result.error.endsWith(QStringLiteral("）")),
             qPrintable(result.error));
}

void TestHttpFetch::unwritable_file_fails()
{
    MediaHost site;
    site.put("/seg.ts", "bytes");

    QTemporaryDir dir;
    // QTemporaryDir makes only its own folder. The missing one below it keeps the file from being
    // opened, and the fetch is expected to report that rather than create the folder.
    const QString path = dir.filePath(QStringLiteral("no-such-folder/seg.ts"));
    HttpFetch fetch(short_timeouts());
    const FetchResult result = fetch.to_file(site.url("/seg.ts"), path);
    QCOMPARE(result.status, FetchResult::Failed);
    QVERIFY2(result.error.startsWith(QStringLiteral("无法写入 ") + path + QStringLiteral("（")),
             qPrintable(result.error));
}

void TestHttpFetch::memory_body_has_a_limit()
{
    MediaHost site;
    site.put("/huge.m3u8", QByteArray(5000, '#'));

    HttpFetch fetch(short_timeouts());
    QByteArray body;
    const FetchResult result = fetch.to_memory(site.url("/huge.m3u8"), &body, 4096);
    QCOMPARE(result.status, FetchResult::Failed);
    QVERIFY(result.error.contains(QStringLiteral("超过 4096 字节")));
    // The limit is inclusive: 5000 bytes fit a limit of 5000 but not one of 4096. The size check
    // that follows also shows that nothing from the refused attempt stays in front of the new
    // body.
    QVERIFY(fetch.to_memory(site.url("/huge.m3u8"), &body, 5000).ok());
    QCOMPARE(body.size(), 5000);
}

void TestHttpFetch::redirect_is_followed_and_reported()
{
    MediaHost site;
    site.put("/real/list.m3u8", "#EXTM3U\n");
    LocalHttpServer jumper;
    const std::string target = site.url("/real/list.m3u8").toStdString();
    // The target is captured by value because the handler runs later, on the server's side. The
    // route is in place before start(), so no request can arrive ahead of it.
    jumper.server().Get("/list.m3u8", [target](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(target);
    });
    jumper.start();

    HttpFetch fetch(short_timeouts());
    QByteArray body;
    const FetchResult result = fetch.to_memory(jumper.base_url() + QStringLiteral("/list.m3u8"), &body, 1000);
    QVERIFY(result.ok());
    QCOMPARE(body, QByteArray("#EXTM3U\n"));
    // The address reported is the one that delivered the body, on the other server. Relative
    // entries in a playlist resolve against it.
    QCOMPARE(result.final_url, site.url("/real/list.m3u8"));
}

void TestHttpFetch::byte_ranges_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("expected"); // empty with a cause: a failure
    QTest::addColumn<QString>("cause");

    // The last byte asked for is offset + length - 1: here 2 + 4 - 1 = 5, so bytes 2 to 5 arrive.
    QTest::newRow("inside") << qint64(2) << qint64(4) << QByteArray("2345") << QString();
    QTest::newRow("up to the last byte") << qint64(6) << qint64(4) << QByteArray("6789") << QString();
    // An HTTP range names its first and last byte and so cannot express zero bytes. The fetch
    // succeeds with an empty file and sends no request, which the request count in byte_ranges()
    // confirms.
    QTest::newRow("empty, not asked for") << qint64(3) << qint64(0) << QByteArray() << QString();
    // Bytes 8 to 11 of a ten-byte resource can yield only two. A shortened part counts as a
    // failure, and the message names the range.
    QTest::newRow("beyond the end: fewer bytes") << qint64(8) << qint64(4) << QByteArray()
                                                 << QStringLiteral("8-11");
    // No byte of the range exists, so the server itself answers 416, Range Not Satisfiable.
    QTest::newRow("starting after the end") << qint64(20) << qint64(4) << QByteArray() << QStringLiteral("416");
}

void TestHttpFetch::byte_ranges()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(QByteArray, expected);
    QFETCH(QString, cause);

    MediaHost site;
    site.put("/all.ts", "0123456789");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part.ts"));
    HttpFetch fetch(short_timeouts());
    const FetchResult result = fetch.to_file(site.url("/all.ts"), path, ByteRange{offset, length});
    if (cause.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(read_file(path), expected);
        QCOMPARE(site.count("/all.ts"), length == 0 ? 0 : 1);
    } else {
        QCOMPARE(result.status, FetchResult::Failed);
        QVERIFY2(result.error.contains(cause), qPrintable(result.error));
        QVERIFY2(result.error.contains(site.url("/all.ts")), qPrintable(result.error));
    }

    // The handle asks for the whole resource again afterwards.
    QVERIFY(fetch.to_file(site.url("/all.ts"), path).ok());
    QCOMPARE(read_file(path), QByteArray("0123456789"));
}

// Nothing asks the server to compress, so a body in any Content-Encoding but identity would
// be kept compressed under a media file's name: it is refused, whatever the encoding.
void TestHttpFetch::encodings_not_asked_for_are_refused_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<bool>("refused");
    QTest::newRow("gzip") << QByteArray("gzip") << true;
    QTest::newRow("deflate") << QByteArray("deflate") << true;
    QTest::newRow("br") << QByteArray("br") << true;
    QTest::newRow("zstd") << QByteArray("zstd") << true;
    QTest::newRow("x-gzip") << QByteArray("x-gzip") << true;
    QTest::newRow("compress") << QByteArray("compress") << true;
    // A list of codings is refused as a whole, and the message quotes it as received.
    QTest::newRow("two codings") << QByteArray("deflate, br") << true;
    QTest::newRow("upper case") << QByteArray("DEFLATE") << true;
    QTest::newRow("identity") << QByteArray("identity") << false;
    // Content coding names are case-insensitive, so this must be accepted just like the lower-case
    // form.
    QTest::newRow("identity in capitals") << QByteArray("Identity") << false;
}

void TestHttpFetch::encodings_not_asked_for_are_refused()
{
    QFETCH(QByteArray, encoding);
    QFETCH(bool, refused);

    MediaHost site;
    // The bytes are never really compressed: the header alone decides whether the body is refused.
    const QByteArray body = segment_bytes(3, 4000);
    site.put("/seg.ts", body);
    site.set_headers("/seg.ts", {{"Content-Encoding", encoding.toStdString()}});

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seg.ts"));
    write_file(path, "earlier");
    HttpFetch fetch(short_timeouts());
    const FetchResult result = fetch.to_file(site.url("/seg.ts"), path);
    if (!refused) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(read_file(path), body);
        return;
    }
    QCOMPARE(result.status, FetchResult::Failed);
    QCOMPARE(result.error, QStringLiteral("服务器发来了未请求的压缩内容（Content-Encoding: %1）：%2")
                               .arg(QString::fromLatin1(encoding), site.url("/seg.ts")));
    QCOMPARE(read_file(path), QByteArray("earlier"));
    // Hidden files are listed too, so a temporary file left beside the destination would also fail
    // the test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("seg.ts")});

    // The same into memory.
    QByteArray in_memory;
    // The limit of 1,048,576 bytes is far above the 4000 of the body, so the size cannot be what
    // makes this fail.
    const FetchResult kept = fetch.to_memory(site.url("/seg.ts"), &in_memory, 1 << 20);
    QCOMPARE(kept.status, FetchResult::Failed);
    QCOMPARE(kept.error, result.error);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHttpFetch)
#include "tst_httpfetch.moc"
