#include "httpengine.h"
#include "httptransfer.h"
#include "mediahost.h"
#include "shorttimeouts.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

// The engine's receive limit, shared by the transfers in flight. The rate a share gives
// is libcurl's to keep (bench/run.py --only limit measures it); these tests check which
// share each transfer holds as transfers start, end, wait for a retry and come back.
namespace {
// /drip: a body that keeps coming until the client hangs up, so a transfer stays in
// flight for as long as a test wants; /data: a short body; /busy: 503, tried again.
class LimitHost : public MediaHost {
public:
    LimitHost()
    {
        drip("/drip", 50);
        put("/data", segment_bytes(1, 2000));
        fail("/busy", 503);
    }
};

using Transfers = std::vector<std::unique_ptr<HttpTransfer>>;

std::unique_ptr<HttpTransfer> start(HttpEngine &engine, const LimitHost &host, const char *path)
{
    return engine.start(HttpRequest::to_memory(host.url(path), 1 << 20));
}

QList<qint64> shares(const Transfers &transfers)
{
    QList<qint64> list;
    for (const auto &transfer : transfers)
        list.append(transfer->receive_limit());
    std::sort(list.begin(), list.end());
    return list;
}
} // namespace

class TestReceiveLimit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shares_follow_the_transfers_in_flight();
    void shares_add_up_to_the_cap_data();
    void shares_add_up_to_the_cap();
    void a_transfer_waiting_to_retry_holds_no_share();
};

void TestReceiveLimit::shares_follow_the_transfers_in_flight()
{
    LimitHost host;
    HttpEngine engine{FetchSettings()};
    engine.set_receive_limit(900);
    Transfers running;
    running.push_back(start(engine, host, "/drip"));
    QCOMPARE(shares(running), (QList<qint64>{900}));
    running.push_back(start(engine, host, "/drip"));
    running.push_back(start(engine, host, "/drip"));
    QCOMPARE(shares(running), (QList<qint64>{300, 300, 300}));

    // One aborted: the two left share the cap.
    std::unique_ptr<HttpTransfer> aborted = std::move(running.back());
    running.pop_back();
    aborted->abort();
    QCOMPARE(aborted->receive_limit(), qint64(0));
    QCOMPARE(shares(running), (QList<qint64>{450, 450}));

    // One that ends by itself gives its share back too.
    std::unique_ptr<HttpTransfer> quick = start(engine, host, "/data");
    QCOMPARE(quick->receive_limit(), qint64(300));
    QCOMPARE(shares(running), (QList<qint64>{300, 300}));
    HttpEngine::wait_for(*quick);
    QVERIFY2(quick->result().ok(), qPrintable(quick->result().error));
    QCOMPARE(shares(running), (QList<qint64>{450, 450}));

    // Changed while they run; 0 lifts it.
    engine.set_receive_limit(1000);
    QCOMPARE(shares(running), (QList<qint64>{500, 500}));
    engine.set_receive_limit(0);
    QCOMPARE(shares(running), (QList<qint64>{0, 0}));
    running.push_back(start(engine, host, "/drip"));
    QCOMPARE(shares(running), (QList<qint64>{0, 0, 0}));
    QCOMPARE(engine.receive_limit(), qint64(0));
    engine.abort_all();
}

void TestReceiveLimit::shares_add_up_to_the_cap_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("sum");

    QTest::newRow("remainder handed out") << qint64(1000) << 3 << qint64(1000);
    QTest::newRow("one byte each") << qint64(4) << 4 << qint64(4);
    // A share of 0 would lift the limit for that transfer altogether.
    QTest::newRow("cap below the count") << qint64(2) << 3 << qint64(3);
    QTest::newRow("beyond 32 bits") << (qint64(1) << 40) + 1 << 2 << (qint64(1) << 40) + 1;
}

void TestReceiveLimit::shares_add_up_to_the_cap()
{
    QFETCH(qint64, cap);
    QFETCH(int, count);
    QFETCH(qint64, sum);

    LimitHost host;
    HttpEngine engine{FetchSettings()};
    Transfers running;
    for (int i = 0; i < count; ++i)
        running.push_back(start(engine, host, "/drip"));
    engine.set_receive_limit(cap);
    const QList<qint64> given = shares(running);
    QCOMPARE(std::accumulate(given.begin(), given.end(), qint64(0)), sum);
    QVERIFY2(given.first() >= 1 && given.last() - given.first() <= 1, qPrintable(QString::number(given.first())));
    engine.abort_all();
}

void TestReceiveLimit::a_transfer_waiting_to_retry_holds_no_share()
{
    LimitHost host;
    FetchSettings settings = quick_retries();
    settings.retry_base_ms = 60000; // waits until retry_now()
    settings.retry_cap_ms = 60000;
    settings.retry_budget_ms = 120000;
    settings.low_speed_time_s = 20;
    HttpEngine engine(settings);
    engine.set_receive_limit(800);
    Transfers running;
    running.push_back(start(engine, host, "/drip"));
    HttpRequest busy_request = HttpRequest::to_memory(host.url("/busy"), 1 << 20);
    busy_request.retry_transient = true;
    std::unique_ptr<HttpTransfer> busy = engine.start(busy_request);
    QCOMPARE(busy->receive_limit(), qint64(400));

    QSignalSpy retries(&engine, &HttpEngine::retry_scheduled);
    QTRY_COMPARE(retries.count(), 1);
    QCOMPARE(busy->receive_limit(), qint64(0));
    QCOMPARE(shares(running), (QList<qint64>{800}));

    // Its next try is in flight again, with its share.
    engine.retry_now();
    QCOMPARE(busy->receive_limit(), qint64(400));
    QCOMPARE(shares(running), (QList<qint64>{400}));
    engine.abort_all();
}

QTEST_GUILESS_MAIN(TestReceiveLimit)
#include "tst_receivelimit.moc"
