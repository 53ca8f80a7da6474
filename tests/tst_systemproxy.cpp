/*
 * Checks how proxy settings, written as one option string plus a bypass list, turn into libcurl's
 * proxy and no-proxy values, and that real transfers obey them. The table test compares the
 * converted strings alone, with no network. The request test runs two local HTTP servers that
 * answer with their own name, so the body a fetch returns tells which one was reached. Environment
 * variables are shared by the whole process, so they are cleared before each test.
 */
#include "localhttpserver.h"
#include "systemproxy.h"

#include <QtTest>

#include <curl/curl.h>

namespace {
size_t keep_body(char *data, size_t size, size_t count, void *body)
{
    // libcurl may deliver a body in several pieces, so each is appended. Returning less than the
    // size received would make libcurl abort the transfer.
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

// The body of a plain GET of url with the proxy applied, or "<failed>".
std::string fetch(const QString &url, const SystemProxy &proxy)
{
    CURL *handle = curl_easy_init();
    std::string body;
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    // Passed through varargs, where libcurl reads a long, hence the L. A server that never answers
    // ends as "<failed>" after 20 seconds.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
    // Must come before the transfer is performed; the scheme picks which proxy applies.
    proxy.apply(handle, QUrl(url).scheme());
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    return code == CURLE_OK ? body : std::string("<failed>");
}

// A server that answers every request with its name and the target it was asked for.
struct NamedServer {
    explicit NamedServer(const std::string &name)
    {
        // The name is captured by copy because the handler runs on later requests, when the
        // constructor's reference may be gone.
        server.server().Get(".*", [name](const httplib::Request &request, httplib::Response &response) {
            response.set_content(name + " " + request.target, "text/plain");
        });
        server.start();
    }
    LocalHttpServer server;
};
} // namespace

class TestSystemProxy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void options_become_libcurl_settings_data();
    void options_become_libcurl_settings();
    void requests_go_through_the_proxy_unless_bypassed();
    void a_proxy_variable_leaves_the_choice_to_libcurl();
};

// QtTest runs this before every test function and data row. libcurl reads these variables by
// itself, so one left by the machine or an earlier test could redirect a fetch.
void TestSystemProxy::init()
{
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

void TestSystemProxy::options_become_libcurl_settings_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("bypass");
    // In the expected columns an empty value means no proxy for that scheme, or no bypass list.
    QTest::addColumn<QByteArray>("http");
    QTest::addColumn<QByteArray>("https");
    QTest::addColumn<QByteArray>("no_proxy");

    // Without a proxy the bypass list is dropped too.
    QTest::newRow("none") << QString() << QStringLiteral("<local>") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("one for every scheme") << QStringLiteral("proxy.corp:8080") << QString()
                                          << QByteArray("proxy.corp:8080") << QByteArray("proxy.corp:8080")
                                          << QByteArray();
    QTest::newRow("one per scheme") << QStringLiteral("http=a.corp:80;https=b.corp:443;ftp=c.corp:21") << QString()
                                    << QByteArray("a.corp:80") << QByteArray("b.corp:443") << QByteArray();
    QTest::newRow("scheme names in capitals, spaces") << QStringLiteral(" HTTP=a.corp:80 ; HTTPS=b.corp:443 ")
                                                      << QString() << QByteArray("a.corp:80")
                                                      << QByteArray("b.corp:443") << QByteArray();
    QTest::newRow("http only: https goes direct") << QStringLiteral("http=a.corp:80") << QString()
                                                  << QByteArray("a.corp:80") << QByteArray() << QByteArray();
    QTest::newRow("socks for what has no proxy of its own")
        << QStringLiteral("http=a.corp:80;socks=s.corp:1080") << QString() << QByteArray("a.corp:80")
        << QByteArray("socks4://s.corp:1080") << QByteArray();
    QTest::newRow("bypass list") << QStringLiteral("p:1")
                                 << QStringLiteral("*.example.com;intranet;10.*;192.168.1.*;172.*.1.*;a*b;<local>")
                                 << QByteArray("p:1") << QByteArray("p:1")
                                 << QByteArray(".example.com,intranet,10.0.0.0/8,192.168.1.0/24,"
                                               "localhost,127.0.0.1,::1");
    // The proxies stay set; the lone * in the no-proxy value is what sends everything direct.
    QTest::newRow("everything direct") << QStringLiteral("p:1") << QStringLiteral("*") << QByteArray("p:1")
                                       << QByteArray("p:1") << QByteArray("*");
}

void TestSystemProxy::options_become_libcurl_settings()
{
    QFETCH(QString, proxy);
    QFETCH(QString, bypass);
    QFETCH(QByteArray, http);
    QFETCH(QByteArray, https);
    QFETCH(QByteArray, no_proxy);

    const SystemProxy settings = SystemProxy::from_options(proxy, bypass);
    QCOMPARE(settings.proxy_for(QStringLiteral("http")), http);
    QCOMPARE(settings.proxy_for(QStringLiteral("https")), https);
    QCOMPARE(settings.no_proxy(), no_proxy);
}

void TestSystemProxy::requests_go_through_the_proxy_unless_bypassed()
{
    NamedServer proxy("proxy");
    NamedServer direct("direct");
    const QString proxy_address = QStringLiteral("127.0.0.1:%1").arg(proxy.server.port());

    const SystemProxy through = SystemProxy::from_options(proxy_address, QString());
    // The .example domain is reserved and does not resolve, so only the proxy can answer. A
    // proxied request carries the full URL as its target, a direct one just the path.
    QCOMPARE(fetch(QStringLiteral("http://www.course-site.example/a.html"), through),
             std::string("proxy http://www.course-site.example/a.html"));
    // Without a bypass even a local address goes to the proxy, which answers itself and forwards
    // nothing.
    QCOMPARE(fetch(direct.server.base_url() + QStringLiteral("/b.html"), through),
             "proxy " + (direct.server.base_url() + QStringLiteral("/b.html")).toStdString());

    const SystemProxy bypassed = SystemProxy::from_options(proxy_address, QStringLiteral("<local>"));
    QCOMPARE(fetch(direct.server.base_url() + QStringLiteral("/b.html"), bypassed), std::string("direct /b.html"));
    QCOMPARE(fetch(direct.server.base_url() + QStringLiteral("/b.html"), SystemProxy()),
             std::string("direct /b.html"));
}

void TestSystemProxy::a_proxy_variable_leaves_the_choice_to_libcurl()
{
    // Nothing is fetched here, so no server needs to listen on this port.
    qputenv("http_proxy", "http://127.0.0.1:9");
    QVERIFY(SystemProxy::read().is_empty());
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"
