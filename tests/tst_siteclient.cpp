/*
 * Runs SiteClient against small HTTP servers inside the test process and checks which addresses it
 * builds, what it sends, how it decodes a page and how it reports failure. Most tests register a
 * handler for one path, start the server, and then fetch from it with short_timeouts() so that
 * faults show quickly. get_html() blocks and gives its outcome as a parsed document or an
 * exception, so the failure tests record what was thrown in local variables and check it
 * afterwards.
 */
#include "headerrecorder.h"
#include "localhttpserver.h"
#include "shorttimeouts.h"
#include "httpengine.h"
#include "siteclient.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

class TestSiteClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void catalogue_page_url_data();
    void catalogue_page_url();
    void lesson_page_url();
    void base_address_is_scheme_and_host();
    void sends_exactly_the_two_headers();
    void decodes_utf8_whatever_is_declared();
    void parses_an_error_body();
    void refused_connection_reports_address_and_reason();
    void stalled_transfer_times_out();
    void redirect_to_file_scheme_is_refused();
    void oversized_page_fails_with_its_cause();
    void aborted_fetch_is_cancelled();
};

// The directory name ends in the year within its group followed directly by the week, with nothing
// between them: grade 3 week 12 gives "312", and grade 9 week 10 gives "310", since grade 9 counts
// as year 3 of the "cz" group.
void TestSiteClient::catalogue_page_url_data()
{
    QTest::addColumn<int>("grade");
    QTest::addColumn<int>("week");
    QTest::addColumn<QString>("path");
    QTest::newRow("grade 3 week 12") << 3 << 12 << "/tbkt/tbktxx312/index.html";
    QTest::newRow("grade 3 week 0") << 3 << 0 << "/tbkt/tbktxx30/index.html";
    // The weeks 0 and -1 are written as they are, minus sign included.
    QTest::newRow("grade 3 week -1") << 3 << -1 << "/tbkt/tbktxx3-1/index.html";
    QTest::newRow("grade 1 week 1") << 1 << 1 << "/tbkt/tbktxx11/index.html";
    QTest::newRow("grade 7 week 1") << 7 << 1 << "/tbkt/tbktcz11/index.html";
    QTest::newRow("grade 9 week 10") << 9 << 10 << "/tbkt/tbktcz310/index.html";
    QTest::newRow("grade 11 week 2") << 11 << 2 << "/tbkt/tbktgz12/index.html";
    QTest::newRow("grade 11 week -1") << 11 << -1 << "/tbkt/tbktgz1-1/index.html";
    // Grades 10 and 12 have one fixed page each, so the week must not change the address.
    for (int week : {1, 0, -1}) {
        QTest::addRow("grade 10 week %d", week) << 10 << week << "/tbkt/yktczzkfx/index.html";
        QTest::addRow("grade 12 week %d", week) << 12 << week << "/tbkt/yktgzgkfx/index.html";
    }
}

void TestSiteClient::catalogue_page_url()
{
    QFETCH(int, grade);
    QFETCH(int, week);
    QFETCH(QString, path);
    const SiteClient client(QStringLiteral("http://site.example"));
    QCOMPARE(client.catalogue_page_url(grade, week), QStringLiteral("http://site.example") + path);
}

void TestSiteClient::lesson_page_url()
{
    const SiteClient client(QStringLiteral("http://site.example"));
    QCOMPARE(client.lesson_page_url(QStringLiteral("/a/b.html")), QStringLiteral("http://site.example/a/b.html"));
    // The two parts are joined without adding a slash. A path that lacks one becomes part of the
    // host name, so whoever passes the path has to bring it.
    QCOMPARE(client.lesson_page_url(QStringLiteral("a/b.html")), QStringLiteral("http://site.examplea/b.html"));
}

void TestSiteClient::base_address_is_scheme_and_host()
{
    const QUrl base(SiteClient::base_address());
    QCOMPARE(base.scheme(), QStringLiteral("http"));
    QVERIFY(!base.host().isEmpty());
    // With no path, not even a closing slash, a page path that starts with a slash can be appended
    // directly.
    QVERIFY(base.path().isEmpty());
}

void TestSiteClient::sends_exactly_the_two_headers()
{
    const HeaderRecorder server("/page", "<p>ok</p>", "text/html");

    SiteClient client(server.base_url(), short_timeouts());
    client.get_html(server.url());

    const httplib::Headers seen = server.headers();
    // httplib keeps repeated headers apart, so a count of one also rules out that libcurl's own
    // value is sent beside the client's.
    QCOMPARE(seen.count("User-Agent"), size_t(1));
    QCOMPARE(seen.count("Accept"), size_t(1));
    QCOMPARE(QByteArray::fromStdString(seen.find("User-Agent")->second), SiteClient::header().at(0).second);
    QCOMPARE(QByteArray::fromStdString(seen.find("Accept")->second), SiteClient::header().at(1).second);
    // The comparisons above take both sides from header() and would pass after any change to it.
    // The written-out text pins the value itself, and with it the order of the two entries.
    QCOMPARE(QByteArray(SiteClient::header().at(0).second),
             QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/72.0.3626.81 Safari/537.36"));
    QCOMPARE(QByteArray(SiteClient::header().at(1).second),
             QByteArray("text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8,"
                        "application/signed-exchange;v=b3;q=0.9"));
}

void TestSiteClient::decodes_utf8_whatever_is_declared()
{
    LocalHttpServer server;
    server.server().Get("/gbk", [](const httplib::Request &, httplib::Response &response) {
        // The bytes are UTF-8 although both the meta tag and the Content-Type say GBK. Following
        // either would garble the heading. The lone 0xFF is never valid in UTF-8 and must become
        // one U+FFFD without harming the text around it.
        response.set_content("<html><head><meta charset=\"gbk\"></head><body><h3>三年级语文</h3>"
                             "<p>bad \xff byte</p></body></html>",
                             "text/html; charset=GBK");
    });
    server.start();

    SiteClient client(server.base_url(), short_timeouts());
    const HtmlDocument document = client.get_html(server.base_url() + QStringLiteral("/gbk"));
    QCOMPARE(document.select(QStringLiteral("h3")).value(0).text(), QStringLiteral("三年级语文"));
    QCOMPARE(document.select(QStringLiteral("p")).value(0).text(), QStringLiteral("bad \uFFFD byte"));
}

// A 404 is a reply like any other to get_html(): its body is parsed and returned, and nothing is
// thrown.
void TestSiteClient::parses_an_error_body()
{
    LocalHttpServer server;
    server.server().Get("/missing", [](const httplib::Request &, httplib::Response &response) {
        response.status = 404;
        response.set_content("<html><body><h1>Not here</h1></body></html>", "text/html");
    });
    server.start();

    SiteClient client(server.base_url(), short_timeouts());
    const HtmlDocument document = client.get_html(server.base_url() + QStringLiteral("/missing"));
    QCOMPARE(document.select(QStringLiteral("h1")).value(0).text(), QStringLiteral("Not here"));
}

void TestSiteClient::refused_connection_reports_address_and_reason()
{
    // Uses a port that was given back, so that nothing listens on it and the connection is
    // refused.
    const QString url = QStringLiteral("http://127.0.0.1:%1/page").arg(LocalHttpServer::released_port());
    SiteClient client(QStringLiteral("http://127.0.0.1"), short_timeouts());
    // Both stay empty if nothing is thrown, so the checks below fail in that case as well.
    QString reported_url;
    QString reason;
    try {
        client.get_html(url);
    } catch (const PageFetchError &error) {
        reported_url = error.url();
        reason = error.reason();
    }
    QCOMPARE(reported_url, url);
    QVERIFY2(!reason.isEmpty(), "a refused connection must carry libcurl's reason");
}

void TestSiteClient::stalled_transfer_times_out()
{
    LocalHttpServer server;
    server.server().Get("/stall", [](const httplib::Request &, httplib::Response &response) {
        // The pause has to be longer than the stall time in short_timeouts(); if that is raised
        // beyond 3 s, the page arrives and the test fails.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        response.set_content("<p>late</p>", "text/html");
    });
    server.start();

    SiteClient client(server.base_url(), short_timeouts());
    bool failed = false;
    try {
        client.get_html(server.base_url() + QStringLiteral("/stall"));
    } catch (const PageFetchError &) {
        failed = true;
    }
    QVERIFY2(failed, "a server that sends nothing for longer than the stall time must fail the fetch");
}

void TestSiteClient::redirect_to_file_scheme_is_refused()
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.html")));
    // The file exists and can be read, so a failed fetch is due to the scheme of the redirect and
    // not to a missing target.
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("<p>secret</p>");
    secret.close();

    LocalHttpServer server;
    const std::string target = QUrl::fromLocalFile(secret.fileName()).toString().toStdString();
    server.server().Get("/jump", [target](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(target);
    });
    server.start();

    SiteClient client(server.base_url(), short_timeouts());
    QString text;
    bool failed = false;
    try {
        text = client.get_html(server.base_url() + QStringLiteral("/jump")).root().text();
    } catch (const PageFetchError &) {
        failed = true;
    }
    QVERIFY(failed);
    // Checked apart from the exception: the content must not have come through in any case.
    QVERIFY(!text.contains(QStringLiteral("secret")));
}

void TestSiteClient::oversized_page_fails_with_its_cause()
{
    LocalHttpServer server;
    server.server().Get("/big", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(std::string(5000, 'x'), "text/html");
    });
    server.start();

    FetchSettings settings = short_timeouts();
    // The page has 5000 bytes, 904 more than allowed. The reason has to name the limit, not just a
    // broken transfer.
    settings.page_max_bytes = 4096;
    SiteClient client(server.base_url(), settings);
    QString reason;
    try {
        client.get_html(server.base_url() + QStringLiteral("/big"));
    } catch (const PageFetchError &error) {
        reason = error.reason();
    }
    QCOMPARE(reason, QStringLiteral("回复超过 4096 字节"));
    // The limit itself is still allowed: 5000 bytes pass with a limit of 5000. The second client
    // is needed because the settings are handed over on construction.
    settings.page_max_bytes = 5000;
    SiteClient roomier(server.base_url(), settings);
    QCOMPARE(roomier.get_html(server.base_url() + QStringLiteral("/big")).root().text().size(), 5000);
}

void TestSiteClient::aborted_fetch_is_cancelled()
{
    LocalHttpServer server;
    // Written by the test and read in the server's thread, hence atomic.
    std::atomic<bool> stopping{false};
    server.server().Get("/drip", [&](const httplib::Request &, httplib::Response &response) {
        // Sends three bytes every 50 ms without end. The transfer neither finishes nor falls
        // silent, so the abort is what ends it.
        response.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink &sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return !stopping && sink.write("<p>", 3);
        });
    });
    server.start();

    // The client is given this engine instead of settings, so abort_all() on it reaches the
    // client's fetch.
    HttpEngine engine(short_timeouts());
    SiteClient client(server.base_url(), engine);
    // As the window does when it is closed during the fetch.
    QTimer::singleShot(200, &engine, [&engine] { engine.abort_all(); });
    bool cancelled = false;
    try {
        // Blocks while its event loop runs, which is where the timer above fires. Being cancelled
        // has an exception type of its own, so a caller can stay quiet about it instead of showing
        // an error.
        client.get_html(server.base_url() + QStringLiteral("/drip"));
    } catch (const PageFetchCancelled &) {
        cancelled = true;
    } catch (const PageFetchError &error) {
        QFAIL(qPrintable(error.reason()));
    }
    // Lets the provider return false on its next turn, so its handler can end before the server is
    // shut down.
    stopping = true;
    QVERIFY(cancelled);
}

// No widgets are used; a QCoreApplication is enough, and the test runs without a display.
QTEST_GUILESS_MAIN(TestSiteClient)
#include "tst_siteclient.moc"
