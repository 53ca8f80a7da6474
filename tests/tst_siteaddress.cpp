/*
 * Checks SiteAddress::is_on_site(), which decides whether a joined address still leads to the host
 * and port of the base address. Each row gives a path that is appended to the base as plain text,
 * because that is how such text can change the host instead of the path. The base alone must pass
 * as well.
 */
#include "siteaddress.h"

#include <QtTest>

// A lesson page address is the base address followed by a path from the catalogue; only
// addresses that still lead to the course site are fetched.
class TestSiteAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void address_on_the_site_data();
    void address_on_the_site();
};

void TestSiteAddress::address_on_the_site_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("on_site");

    QTest::newRow("usual path") << QStringLiteral("/tbkt/lesson/123.html") << true;
    QTest::newRow("query and fragment") << QStringLiteral("/a.html?x=@evil.example#@evil") << true;
    QTest::newRow("double slash starts the path") << QStringLiteral("//evil.example/x.html") << true;
    QTest::newRow("the default port written out") << QStringLiteral(":80/x.html") << true;
    QTest::newRow("Chinese path") << QStringLiteral("/课程/1.html") << true;
    // After joining, the course site's name stands before the "@" and is read as a user name; the
    // host is what follows.
    QTest::newRow("user name before another host") << QStringLiteral("@127.0.0.1:18080/lesson/ok.html") << false;
    QTest::newRow("user and password before another host") << QStringLiteral(":x@evil.example/a.html") << false;
    QTest::newRow("another port") << QStringLiteral(":8080/a.html") << false;
    QTest::newRow("a longer host name") << QStringLiteral(".evil.example/a.html") << false;
    // Without a slash the text runs on into the host name, so this is another host and not a page.
    QTest::newRow("no leading slash") << QStringLiteral("a.html") << false;
    QTest::newRow("backslash before another host") << QStringLiteral("\\@evil.example/a.html") << false;
    QTest::newRow("encoded at sign in the host") << QStringLiteral("%40evil.example/a.html") << false;
}

void TestSiteAddress::address_on_the_site()
{
    QFETCH(QString, path);
    QFETCH(bool, on_site);
    const QString base = QStringLiteral("http://www.course-site.example");
    QCOMPARE(SiteAddress::is_on_site(base + path, base), on_site);
    QVERIFY(SiteAddress::is_on_site(base, base));
}

QTEST_GUILESS_MAIN(TestSiteAddress)
#include "tst_siteaddress.moc"
