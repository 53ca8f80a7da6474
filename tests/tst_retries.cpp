/*
 * Checks how downloads behave when the network or the server fails. The tables for RetryPolicy are
 * checked directly, as plain functions of a fault, a header value or a retry number. The other
 * tests run an HttpEngine against a local MediaHost through an OutageProxy, whose mode is switched
 * while a transfer is under way to begin or end an outage. What happened is read from three sides:
 * the engine's signals caught by QSignalSpy, the FetchResult, and the number of requests that got
 * as far as the media host. Transfers and timers share the test's own thread, so its event loop
 * has to run for a retry or a mode change to happen.
 */
#include "httpengine.h"
#include "httpfetch.h"
#include "httptransfer.h"
#include "mediahost.h"
#include "outageproxy.h"
#include "retrypolicy.h"
#include "shorttimeouts.h"
#include "siteclient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using Mode = OutageProxy::Mode;

// Transient faults are waited out and tried again; permanent ones fail at once; when the
// network is gone, retries wait for it and only a probe goes out now and then.
class TestRetries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each test function and again before each data row, but after the
    // matching _data function. A _data function therefore cannot use the proxy, the host or the
    // folder.
    void init();
    void cleanup();

    void backoff_doubles_up_to_its_cap_data();
    void backoff_doubles_up_to_its_cap();
    void retry_after_is_read_data();
    void retry_after_is_read();
    void faults_are_sorted_data();
    void faults_are_sorted();

    void transient_fault_is_waited_out_data();
    void transient_fault_is_waited_out();
    void retry_after_sets_the_wait();
    void spent_budget_fails_with_the_cause();
    void permanent_fault_fails_at_once_data();
    void permanent_fault_fails_at_once();
    void name_that_does_not_resolve_is_retried();
    void gone_network_is_probed_not_stormed();
    void probe_that_stalls_lets_the_next_one_go();
    void abort_while_waiting_ends_at_once();
    void retry_now_goes_at_once();
    void lesson_page_with_a_busy_status_is_no_page();

private:
    // Requests are addressed to the proxy and not to media_, so that the current mode decides
    // whether they get through.
    QString url(const std::string &target) const { return proxy_->base_url() + QString::fromStdString(target); }
    // Ends the outage after ms, from the event loop the fetch runs.
    void back_after(int ms) { QTimer::singleShot(ms, this, [this] { proxy_->set_mode(Mode::Pass); }); }

    std::unique_ptr<MediaHost> media_;
    // Forwards to the port of media_, so it is created after the host and released before it.
    std::unique_ptr<OutageProxy> proxy_;
    // Takes the downloaded files. A new folder for each run lets a test demand that it is empty
    // after a failed or aborted download.
    std::unique_ptr<QTemporaryDir> folder_;
    // The same bytes are served by the host and compared with what arrives, so a piece lost or
    // written twice during a retry shows up.
    const QByteArray body_ = segment_bytes(1, 60000);
};

void TestRetries::init()
{
    media_ = std::make_unique<MediaHost>();
    media_->put("/seg1.ts", body_);
    // The port is known once the host exists, which fixes the order of these steps.
    proxy_ = std::make_unique<OutageProxy>(QUrl(media_->base_url()).port());
    folder_ = std::make_unique<QTemporaryDir>();
}

void TestRetries::cleanup()
{
    proxy_.reset();
    media_.reset();
    folder_.reset();
}

// The wait starts at 1000 ms and doubles with each retry. Retry 6 waits 32000 ms; retry 7 would
// come to 64000 and is cut to 60000, where it stays.
void TestRetries::backoff_doubles_up_to_its_cap_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<qint64>("wait");
    const qint64 plain[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (int retry = 1; retry <= 8; ++retry)
        QTest::addRow("retry %d", retry) << retry << 0.0 << plain[retry - 1];
    // A jitter of 1.0 or -1.0 moves the wait by a fifth: retry 2 waits 2000 ms, so the ends of the
    // range are 2400 and 1600.
    QTest::newRow("20 % later") << 2 << 1.0 << qint64(2400);
    QTest::newRow("20 % sooner") << 2 << -1.0 << qint64(1600);
    // A jitter of 5.0 counts as 1.0. The spread is added after the cap, so the longest wait is
    // 60000 * 1.2 = 72000 ms and not 60000.
    QTest::newRow("jitter kept within its spread") << 7 << 5.0 << qint64(72000);
    // Doubling 999 times would overflow a 64-bit number, so the cap has to take hold before the
    // value grows that far.
    QTest::newRow("a thousand retries") << 1000 << 0.0 << qint64(60000);
}

void TestRetries::backoff_doubles_up_to_its_cap()
{
    QFETCH(int, retry);
    QFETCH(double, jitter);
    QFETCH(qint64, wait);
    QCOMPARE(RetryPolicy::backoff_ms(retry, FetchSettings(), jitter), wait);
}

// The result tells two cases apart: 0 is a valid "go now", while -1 means the header gave nothing
// usable and the backoff has to decide.
void TestRetries::retry_after_is_read_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("wait");
    QTest::newRow("seconds") << QByteArray("5") << qint64(5000);
    QTest::newRow("seconds with spaces") << QByteArray(" 120 ") << qint64(120000);
    QTest::newRow("now") << QByteArray("0") << qint64(0);
    QTest::newRow("date") << QByteArray("Fri, 18 Dec 2026 10:00:30 GMT") << qint64(30000);
    // A moment already past gives 0, not a negative wait that could be taken for the -1 of an
    // unreadable value.
    QTest::newRow("date gone by") << QByteArray("Fri, 18 Dec 2026 09:59:00 GMT") << qint64(0);
    QTest::newRow("none") << QByteArray() << qint64(-1);
    QTest::newRow("words") << QByteArray("soon") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-3") << qint64(-1);
    QTest::newRow("date of another form") << QByteArray("2026-12-18T10:00:30Z") << qint64(-1);
}

void TestRetries::retry_after_is_read()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, wait);
    // The clock is passed in, so the date rows have fixed answers: 10:00:30 lies 30 s after this
    // moment and gives 30000.
    const QDateTime now(QDate(2026, 12, 18), QTime(10, 0, 0), Qt::UTC);
    QCOMPARE(RetryPolicy::retry_after_ms(value, now), wait);
}

// The same curl code can mean different things before and after a connection was made, so each row
// gives both. "transient" says whether to retry, "network" whether the fault counts as not having
// reached a server.
void TestRetries::faults_are_sorted_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("transient");
    QTest::addColumn<bool>("network");
    QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << false << true << true;
    QTest::newRow("no such name") << int(CURLE_COULDNT_RESOLVE_HOST) << false << true << true;
    QTest::newRow("no connection in time") << int(CURLE_OPERATION_TIMEDOUT) << false << true << true;
    // A timeout after connecting is a stall and is not retried here, while the same code without a
    // connection, one row up, is.
    QTest::newRow("stall") << int(CURLE_OPERATION_TIMEDOUT) << true << false << false;
    QTest::newRow("reset before a reply") << int(CURLE_RECV_ERROR) << false << true << true;
    // Retried like the reset before a reply, but a server was reached, so it does not speak for a
    // network that is gone.
    QTest::newRow("reset during the body") << int(CURLE_RECV_ERROR) << true << true << false;
    QTest::newRow("closed before the body was whole") << int(CURLE_PARTIAL_FILE) << true << true << false;
    QTest::newRow("handshake cut off") << int(CURLE_SSL_CONNECT_ERROR) << true << true << false;
    QTest::newRow("certificate refused") << int(CURLE_PEER_FAILED_VERIFICATION) << true << false << false;
    QTest::newRow("too many redirects") << int(CURLE_TOO_MANY_REDIRECTS) << true << false << false;
    QTest::newRow("cannot write") << int(CURLE_WRITE_ERROR) << true << false << false;
}

void TestRetries::faults_are_sorted()
{
    QFETCH(int, code);
    QFETCH(bool, connected);
    QFETCH(bool, transient);
    QFETCH(bool, network);
    // The code travels through the table as an int, which spares registering the curl enum with
    // Qt's meta types, and is turned back here.
    QCOMPARE(RetryPolicy::is_transient(CURLcode(code), connected), transient);
    QCOMPARE(RetryPolicy::is_connection_level(CURLcode(code), connected), network);
    for (int status : {408, 425, 429, 500, 502, 503, 504})
        QVERIFY2(RetryPolicy::is_transient_status(status), qPrintable(QString::number(status)));
    // Being a 5xx status is not enough: 501 and 505 are refusals that a later try would not
    // change, so they stand with the permanent ones.
    for (int status : {200, 206, 400, 401, 403, 404, 410, 416, 501, 505})
        QVERIFY2(!RetryPolicy::is_transient_status(status), qPrintable(QString::number(status)));
}

// The site goes away for a while in one of the ways a network or a server does; the
// segment arrives whole all the same, asked of the server itself exactly once.
void TestRetries::transient_fault_is_waited_out_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("retry_after");
    QTest::newRow("connections refused") << int(Mode::Refuse) << QString();
    QTest::newRow("connections reset") << int(Mode::Reset) << QString();
    QTest::newRow("503 with Retry-After in seconds") << int(Mode::Busy) << "5";
    // The date lies an hour ahead and is written with QLocale::c(), because HTTP dates use English
    // day and month names whatever the machine's language. The test still expects a wait of at
    // most 150 ms, so it also covers the cap on what a server may ask for.
    QTest::newRow("429 with Retry-After as a date") << int(Mode::TooMany)
                                                     << QLocale::c().toString(QDateTime::currentDateTimeUtc().addSecs(3600),
                                                                              "ddd, dd MMM yyyy HH:mm:ss 'GMT'");
    QTest::newRow("503 without Retry-After") << int(Mode::Busy) << QString();
}

void TestRetries::transient_fault_is_waited_out()
{
    QFETCH(int, mode);
    QFETCH(QString, retry_after);
    // The outage has to be in place before the fetch starts. to_file() returns when the download
    // is over, so the end of the outage must be scheduled beforehand too.
    proxy_->set_mode(Mode(mode), retry_after.toStdString());
    back_after(400);
    HttpEngine engine(quick_retries());
    QSignalSpy retries(&engine, &HttpEngine::retry_scheduled);
    HttpFetch fetch(engine);
    const QString file = folder_->filePath("seg1.ts");
    const FetchResult result = fetch.to_file(url("/seg1.ts"), file);

    QVERIFY2(result.ok(), qPrintable(result.error));
    QVERIFY(result.retries >= 1);
    QVERIFY(!retries.isEmpty());
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), body_);
    // Attempts turned away by the proxy never reach the host, so one request here means that the
    // successful try was not repeated.
    QCOMPARE(media_->count("/seg1.ts"), 1);
    // Each wait is the backoff's, or the server's own, shortened for the test alike.
    for (const QList<QVariant> &retry : qAsConst(retries))
        QVERIFY2(retry.at(2).toLongLong() <= 150, qPrintable(retry.at(2).toString()));
}

// A fetch against a server that stays busy is aborted as soon as its first wait is announced. The
// length of that wait is then read from the signal, without sitting through it.
void TestRetries::retry_after_sets_the_wait()
{
    FetchSettings settings = quick_retries();
    // Ten minutes leave room for the 7 s asked for, so the value arrives uncut.
    settings.retry_after_cap_ms = 10 * 60 * 1000;
    HttpEngine engine(settings);
    QSignalSpy retries(&engine, &HttpEngine::retry_scheduled);
    proxy_->set_mode(Mode::Busy, "7");
    HttpFetch fetch(engine);
    // to_file() blocks, so the abort must come from within its event loop. The zero timer fires
    // there once the loop runs, and QTRY_COMPARE keeps handling events until the retry is
    // announced.
    QTimer::singleShot(0, this, [&] {
        QTRY_COMPARE(retries.size(), 1);
        fetch.abort();
    });
    const FetchResult result = fetch.to_file(url("/seg1.ts"), folder_->filePath("seg1.ts"));
    QCOMPARE(result.status, FetchResult::Cancelled);
    // Arguments of retry_scheduled as used here: 1 is the number of the retry, counted from one, 2
    // the wait in ms, 3 the reason as text.
    QCOMPARE(retries.at(0).at(1).toInt(), 1);
    QCOMPARE(retries.at(0).at(2).toLongLong(), qint64(7000));
    QCOMPARE(retries.at(0).at(3).toString(), QStringLiteral("服务器返回 503"));

    // A wait longer than the cap is cut to it.
    settings.retry_after_cap_ms = 3000;
    // The settings go in through the constructor, so the lower cap gets an engine and a spy of its
    // own. The proxy still answers with 7 s, and the wait comes out as 3000 ms.
    HttpEngine capped(settings);
    QSignalSpy capped_retries(&capped, &HttpEngine::retry_scheduled);
    HttpFetch capped_fetch(capped);
    QTimer::singleShot(0, this, [&] {
        QTRY_COMPARE(capped_retries.size(), 1);
        capped_fetch.abort();
    });
    capped_fetch.to_file(url("/seg1.ts"), folder_->filePath("seg1.ts"));
    QCOMPARE(capped_retries.at(0).at(2).toLongLong(), qint64(3000));
}

// The proxy stays busy to the end, so the budget of 300 ms is what stops the retries. The message
// must then name the last cause and the address, not the fact that time ran out.
void TestRetries::spent_budget_fails_with_the_cause()
{
    FetchSettings settings = quick_retries();
    settings.retry_budget_ms = 300;
    HttpEngine engine(settings);
    proxy_->set_mode(Mode::Busy);
    HttpFetch fetch(engine);
    const QString file = folder_->filePath("seg1.ts");
    const FetchResult result = fetch.to_file(url("/seg1.ts"), file);
    QCOMPARE(result.status, FetchResult::Failed);
    QCOMPARE(result.error, "服务器返回 503：" + url("/seg1.ts"));
    QVERIFY(result.retries >= 2);
    // Retrying may not give up early: the time from the budget's start has to reach the full 300
    // ms.
    QVERIFY(result.transient_retried_ms() >= 300);
    QVERIFY(!QFile::exists(file));
    // Besides the finished file, no partly written one may be left under another name.
    QVERIFY(QDir(folder_->path()).isEmpty());
}

void TestRetries::permanent_fault_fails_at_once_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404") << 404;
    QTest::newRow("410") << 410;
    QTest::newRow("403") << 403;
    QTest::newRow("501") << 501;
}

void TestRetries::permanent_fault_fails_at_once()
{
    QFETCH(int, status);
    // The status comes from the media host itself; the proxy is left in the mode it starts in.
    media_->fail("/seg1.ts", status);
    HttpEngine engine(quick_retries());
    QSignalSpy retries(&engine, &HttpEngine::retry_scheduled);
    HttpFetch fetch(engine);
    const FetchResult result = fetch.to_file(url("/seg1.ts"), folder_->filePath("seg1.ts"));
    QCOMPARE(result.status, FetchResult::Failed);
    QCOMPARE(result.http_status, long(status));
    QCOMPARE(result.retries, 0);
    // -1 stands for "no transient fault was met", which differs from 0 ms spent on retrying.
    QCOMPARE(result.transient_retried_ms(), qint64(-1));
    QVERIFY(retries.isEmpty());
    QCOMPARE(media_->count("/seg1.ts"), 1);
}

void TestRetries::name_that_does_not_resolve_is_retried()
{
    FetchSettings settings = quick_retries();
    settings.retry_budget_ms = 200;
    HttpEngine engine(settings);
    QSignalSpy retries(&engine, &HttpEngine::retry_scheduled);
    HttpFetch fetch(engine);
    // The top-level domain .invalid is reserved and never resolves, so the fault comes from the
    // name lookup and the OutageProxy plays no part in it.
    const FetchResult result = fetch.to_file("http://no-such-host.invalid/seg1.ts", folder_->filePath("seg1.ts"));
    QCOMPARE(result.status, FetchResult::Failed);
    QVERIFY(result.transient);
    QVERIFY(result.connection_level);
    QVERIFY(!retries.isEmpty());
    // On a machine that is set to use a proxy server, the lookup can fail on that server's name
    // instead, hence the second wording.
    QVERIFY2(result.reason.startsWith("找不到服务器") || result.reason.startsWith("找不到代理服务器"),
             qPrintable(result.reason));
}

// Once nothing has reached a server for offline_after_ms, the transfers stop trying on their
// own: one probe goes out per probe interval, and when it gets through, all go on at once.
void TestRetries::gone_network_is_probed_not_stormed()
{
    HttpEngine engine(quick_retries(300));
    QSignalSpy waits(&engine, &HttpEngine::network_wait_changed);
    proxy_->set_mode(Mode::Reset);
    // Declared after the engine, so the transfers are destroyed before it.
    std::vector<std::unique_ptr<HttpTransfer>> transfers;
    for (int i = 1; i <= 4; ++i) {
        const std::string target = "/seg" + std::to_string(i) + ".ts";
        media_->put(target, segment_bytes(i, 30000));
        // mid(1) drops the leading slash: "/seg2.ts" is saved as "seg2.ts" in the folder.
        HttpRequest request = HttpRequest::to_file(url(target), folder_->filePath(QString::fromStdString(target).mid(1)));
        // A request started directly on the engine has to ask for retries. The tests that go
        // through HttpFetch get them without this.
        request.retry_transient = true;
        transfers.push_back(engine.start(request));
    }
    // Four transfers fail, yet the state is announced once: it belongs to the engine, not to a
    // single transfer.
    QTRY_COMPARE(waits.size(), 1);
    QCOMPARE(waits.at(0).at(0).toBool(), true);
    QVERIFY(engine.waiting_for_network());

    // While waiting: the connections that still come are the probes, one per interval.
    QVector<qint64> probes;
    QElapsedTimer clock;
    clock.start();
    // turned_away() is a running count, so a probe shows as a change from the last value seen. The
    // loop polls every 5 ms and notes the time of each change.
    int seen = proxy_->turned_away();
    while (clock.elapsed() < 1500) {
        QTest::qWait(5);
        if (proxy_->turned_away() != seen) {
            probes.append(clock.elapsed());
            seen = proxy_->turned_away();
        }
    }
    QVERIFY2(probes.size() >= 2, qPrintable(QString::number(probes.size())));
    // Four transfers that each kept to their own backoff would knock at closer intervals. A gap of
    // at least 150 ms shows that they share one probe.
    for (int i = 1; i < probes.size(); ++i)
        QVERIFY2(probes[i] - probes[i - 1] >= 150, qPrintable(QStringLiteral("probes %1 ms apart").arg(probes[i] - probes[i - 1])));
    // A new request joins the wait instead of going out.
    HttpRequest late = HttpRequest::to_memory(url("/seg1.ts"), -1);
    late.retry_transient = true;
    transfers.push_back(engine.start(late));

    // Nobody tells the engine that the network is back. It finds out when the next probe gets
    // through, and that releases the other transfers, the late one included.
    proxy_->set_mode(Mode::Pass);
    for (const auto &transfer : transfers)
        QTRY_VERIFY_WITH_TIMEOUT(transfer->is_finished(), 5000);
    for (const auto &transfer : transfers)
        QVERIFY2(transfer->result().ok(), qPrintable(transfer->result().error));
    // One signal for the start and one for the end: neither the failed probes nor the late request
    // may announce the state again.
    QCOMPARE(waits.size(), 2);
    QCOMPARE(waits.at(1).at(0).toBool(), false);
    QVERIFY(!engine.waiting_for_network());
    // The time spent waiting for the network is not counted against the budget.
    QVERIFY2(transfers[0]->result().retried_ms < 1500, qPrintable(QString::number(transfers[0]->result().retried_ms)));
}

// A probe that ends in a way no retry follows (here a stall, whose retries its owner
// decides) leaves the way free for the next probe: a walk never waits for one that is gone.
void TestRetries::probe_that_stalls_lets_the_next_one_go()
{
    HttpEngine engine(quick_retries(300));
    QSignalSpy waits(&engine, &HttpEngine::network_wait_changed);
    proxy_->set_mode(Mode::Reset);
    HttpRequest request = HttpRequest::to_memory(url("/seg1.ts"), -1);
    request.retry_transient = true;
    std::unique_ptr<HttpTransfer> first = engine.start(request);
    // Waits until the engine takes the network as gone; from then on the next connection of this
    // transfer is a probe.
    QTRY_COMPARE(waits.size(), 1);
    // The next probe meets a server that takes the connection and says nothing.
    proxy_->set_mode(Mode::Silent);
    // The probe ends when the stall time runs out, which takes longer than a refused connection,
    // so the limit is generous.
    QTRY_VERIFY_WITH_TIMEOUT(first->is_finished(), 10000);
    QCOMPARE(first->result().status, FetchResult::TimedOut);
    // The transfer that made the probe is destroyed while the engine still waits for the network.
    // If the engine went on counting that probe as under way, the second transfer would never be
    // let out.
    first.reset();

    // Its owner tries again, into a network still taken as gone, which then comes back.
    std::unique_ptr<HttpTransfer> second = engine.start(request);
    proxy_->set_mode(Mode::Pass);
    QTRY_VERIFY_WITH_TIMEOUT(second->is_finished(), 10000);
    QVERIFY2(second->result().ok(), qPrintable(second->result().error));
}

void TestRetries::abort_while_waiting_ends_at_once()
{
    proxy_->set_mode(Mode::Refuse);
    HttpEngine engine(quick_retries(200));
    QSignalSpy waits(&engine, &HttpEngine::network_wait_changed);
    HttpRequest request = HttpRequest::to_file(url("/seg1.ts"), folder_->filePath("seg1.ts"));
    request.retry_transient = true;
    std::unique_ptr<HttpTransfer> transfer = engine.start(request);
    QTRY_COMPARE(waits.size(), 1);
    // Set up just before the abort, so that the one signal counted comes from it.
    QSignalSpy finished(transfer.get(), &HttpTransfer::finished);
    // The counts below are checked without running the event loop, so abort_all() has to end the
    // transfers before it returns.
    engine.abort_all();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(transfer->result().status, FetchResult::Cancelled);
    // The second signal marks the end of the wait: with its last transfer gone, the engine has
    // nothing left to wait for.
    QCOMPARE(waits.size(), 2);
    QVERIFY(QDir(folder_->path()).isEmpty());
    // Nothing is left to go out later.
    proxy_->set_mode(Mode::Pass);
    // Gives a forgotten timer the time to fire. With the proxy open again, such a request would
    // reach the host and be counted.
    QTest::qWait(400);
    QCOMPARE(media_->count("/seg1.ts"), 0);
}

// After a sleep the waits are cut short: what waits goes now.
void TestRetries::retry_now_goes_at_once()
{
    FetchSettings settings = quick_retries();
    // The server asks for 600 s and the cap is just as long, so the wait is a full ten minutes.
    // The transfer can finish within the test only because retry_now() cuts it short.
    settings.retry_after_cap_ms = 10 * 60 * 1000;
    HttpEngine engine(settings);
    QSignalSpy retries(&engine, &HttpEngine::retry_scheduled);
    proxy_->set_mode(Mode::Busy, "600");
    HttpRequest request = HttpRequest::to_memory(url("/seg1.ts"), -1);
    request.retry_transient = true;
    std::unique_ptr<HttpTransfer> transfer = engine.start(request);
    QTRY_COMPARE(retries.size(), 1);
    // The way must be open before retry_now(); otherwise the immediate try would meet another 503
    // and begin a new wait.
    proxy_->set_mode(Mode::Pass);
    engine.retry_now();
    QTRY_VERIFY(transfer->is_finished());
    QVERIFY2(transfer->result().ok(), qPrintable(transfer->result().error));
    QCOMPARE(transfer->take_body(), body_);
}

// A lesson page answered "come back later" is retried, and after the budget it is a failure
// with that status, never a page read for a playlist address.
void TestRetries::lesson_page_with_a_busy_status_is_no_page()
{
    media_->put("/lesson/1.html", "<html><body>lesson</body></html>");
    FetchSettings settings = quick_retries();
    settings.retry_budget_ms = 300;
    HttpEngine engine(settings);
    // The client works through the proxy and shares the engine with the short budget, so its page
    // fetches follow the same retry rules as the segments.
    SiteClient site(proxy_->base_url(), engine);
    proxy_->set_mode(Mode::Busy);
    try {
        site.get_lesson_html(url("/lesson/1.html"));
        QFAIL("a 503 page was read");
    } catch (const PageFetchError &error) {
        // The exception carries the cause without the address, and still marks it as transient
        // after the budget is spent, so a caller can offer another try.
        QCOMPARE(error.reason(), QStringLiteral("服务器返回 503"));
        QVERIFY(error.transient());
    }

    // The same client is used again: a spent budget belongs to one fetch and must not shorten the
    // next one.
    back_after(200);
    site.get_lesson_html(url("/lesson/1.html"));
    QCOMPARE(site.last_status(), 200L);
    // The failed fetch never got past the proxy, so the one request counted is the successful one.
    QCOMPARE(media_->count("/lesson/1.html"), 1);
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below
// for its slots and meta data to be built.
QTEST_MAIN(TestRetries)
#include "tst_retries.moc"
