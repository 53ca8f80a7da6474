/*
 * Runs the HTTP engine against a server inside the test and checks the bytes, files, reports and
 * connections that come out. A test builds a request for memory or for a file, then either calls
 * run(), which gives back the finished result, or start(), which gives back a transfer to connect
 * to, abort and wait for. The result is read after wait_for(), or after abort_all() has returned.
 * Replies that drip keep a transfer open long enough to abort it or let it time out, and
 * TestServer keeps its body so that arrivals can be compared byte for byte.
 */
#include "filelinks.h"
#include "httpengine.h"
#include "httptransfer.h"
#include "mediahost.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <string>

namespace {
// The video host with the replies these tests ask for: /data (the body, ranges served),
// /missing (404), /cut (cut short after 1,000 bytes) and /drip/<n> (n bytes every 100 ms).
class TestServer : public MediaHost {
public:
    // The body is kept as a member so that tests compare with the very bytes served.
    explicit TestServer(int body_size = 100000) : body_(segment_bytes(1, body_size))
    {
        put("/data", body_);
        fail("/missing", 404);
        cut_short("/cut", size_t(body_.size()), body_.left(1000).toStdString());
        // One piece every 100 ms makes about 500, 20,000 and 50,000 bytes a second. The smallest
        // is there to stall, the others to keep moving.
        for (size_t piece : {50, 2000, 5000})
            drip("/drip/" + std::to_string(piece), piece);
    }

    QString url(const QString &path) const { return MediaHost::url(path.toStdString()); }
    QByteArray body() const { return body_; }

private:
    QByteArray body_;
};
} // namespace

class TestHttpEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byte_range_data();
    void byte_range();
    void file_target_is_whole_or_untouched_data();
    void file_target_is_whole_or_untouched();
    void link_at_the_temporary_name_is_not_followed();
    void slow_transfers_time_out_data();
    void slow_transfers_time_out();
    void progress_counts_the_body();
    void four_connections_per_host_at_most();
    void abort_all_ends_every_transfer();
    void large_bodies_arrive_whole_side_by_side();
};

void TestHttpEngine::byte_range_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<long>("status");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("size");
    // An offset or length of -1 means that none is given, so the first row asks for the whole body
    // and expects a plain 200.
    QTest::newRow("no range") << qint64(-1) << qint64(-1) << 200L << 0 << 100000;
    // Bytes 1,000 to 1,187, which is 188 bytes. A length taken for an end position would show up
    // here.
    QTest::newRow("middle") << qint64(1000) << qint64(188) << 206L << 1000 << 188;
    // With an offset but no length the range is open: 100,000 - 99,990 leaves the last 10 bytes.
    QTest::newRow("to the end") << qint64(99990) << qint64(-1) << 206L << 99990 << 10;
}

void TestHttpEngine::byte_range()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(long, status);
    QFETCH(int, from);
    QFETCH(int, size);

    TestServer server;
    HttpEngine engine(short_timeouts());
    HttpRequest request = HttpRequest::to_memory(server.url(QStringLiteral("/data")), 1 << 20);
    request.range_offset = offset;
    request.range_length = length;
    QByteArray body;
    const FetchResult result = engine.run(request, &body);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // 206 says that the server honoured the range; a 200 would mean that the whole body had been
    // sent.
    QCOMPARE(result.http_status, status);
    QCOMPARE(body, server.body().mid(from, size));

    // The same range into a file.
    QTemporaryDir dir;
    HttpRequest to_file = HttpRequest::to_file(request.url, dir.filePath(QStringLiteral("part.ts")));
    to_file.range_offset = offset;
    to_file.range_length = length;
    // The file holds just the range and starts with its first byte; it is not padded up to the
    // offset.
    QVERIFY(engine.run(to_file).ok());
    QCOMPARE(read_file(to_file.file_path), server.body().mid(from, size));
}

void TestHttpEngine::file_target_is_whole_or_untouched_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("abort");
    QTest::newRow("whole body") << QStringLiteral("/data") << int(FetchResult::Ok) << false;
    QTest::newRow("error status") << QStringLiteral("/missing") << int(FetchResult::Failed) << false;
    QTest::newRow("cut short") << QStringLiteral("/cut") << int(FetchResult::Failed) << false;
    QTest::newRow("aborted mid-body") << QStringLiteral("/drip/5000") << int(FetchResult::Cancelled) << true;
}

// The body goes to a temporary file beside the target and takes the target's name only
// when it arrived whole; whatever ends a transfer early leaves no file of ours behind.
void TestHttpEngine::file_target_is_whole_or_untouched()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(bool, abort);

    TestServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("seg.ts"));
    // The target exists beforehand, so a failed transfer can be seen to leave the old contents
    // alone and not merely to create nothing.
    write_file(target, "earlier");

    HttpEngine engine(short_timeouts());
    std::unique_ptr<HttpTransfer> transfer = engine.start(HttpRequest::to_file(server.url(path), target));
    bool temporary_seen = false;
    connect(transfer.get(), &HttpTransfer::progress, this, [&](qint64 received) {
        // Only the abort row goes on, once 15,000 bytes are in; at 5,000 bytes a piece that is the
        // third piece, well into the body.
        if (!abort || received < 15000)
            return;
        // Looked up before the abort, while the temporary file must still be there; afterwards it
        // has to be gone.
        temporary_seen = QFile::exists(target + QStringLiteral(".part~"));
        // The abort comes from inside the transfer's own progress signal, so the transfer has to
        // bear being ended while it is reporting.
        transfer->abort();
    });
    HttpEngine::wait_for(*transfer);

    QCOMPARE(int(transfer->result().status), status);
    QCOMPARE(read_file(target), status == FetchResult::Ok ? server.body() : QByteArray("earlier"));
    // The folder must hold the target alone, which also rules out a temporary file left under any
    // other name.
    QCOMPARE(tree(dir.path()), QStringList{"seg.ts"});
    // The flag is set only in the abort row, so the two agree in every row.
    QCOMPARE(temporary_seen, abort);
    QCOMPARE(engine.transfers_in_flight(), 0);
}

void TestHttpEngine::link_at_the_temporary_name_is_not_followed()
{
    if (!symbolic_links_missing().isEmpty())
        QSKIP(qPrintable(symbolic_links_missing()));
    TestServer server;
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    write_file(victim, "keep me");
    const QString target = dir.filePath(QStringLiteral("seg.ts"));
    // The link sits at the name the engine uses for its temporary file. Writing through it would
    // replace the contents of victim.txt.
    QVERIFY(make_symbolic_link(victim, target + QStringLiteral(".part~")));

    HttpEngine engine(short_timeouts());
    QVERIFY(engine.run(HttpRequest::to_file(server.url(QStringLiteral("/data")), target)).ok());
    QCOMPARE(read_file(victim), QByteArray("keep me"));
    QCOMPARE(read_file(target), server.body());
    // Had the link itself been renamed into place, the target would now be a link to the victim.
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(tree(dir.path()), (QStringList{"seg.ts", "victim.txt"}));
}

void TestHttpEngine::slow_transfers_time_out_data()
{
    QTest::addColumn<QString>("path");
    // Only the second row sets an overall limit. At 20,000 bytes a second about 30,000 bytes
    // arrive within its 1,500 ms, so the speed can't be what ends it.
    QTest::addColumn<long>("limit_ms");
    // 50 bytes every 100 ms is below 1 KiB/s: a drip is a stall.
    QTest::newRow("drip below the floor") << QStringLiteral("/drip/50") << 0L;
    // 2,000 bytes every 100 ms never stalls, but a page's overall limit ends it.
    QTest::newRow("steady stream past the overall limit") << QStringLiteral("/drip/2000") << 1500L;
}

void TestHttpEngine::slow_transfers_time_out()
{
    QFETCH(QString, path);
    QFETCH(long, limit_ms);

    TestServer server;
    HttpEngine engine(short_timeouts());
    HttpRequest request = HttpRequest::to_memory(server.url(path), 1 << 20);
    request.timeout_ms = limit_ms;
    const FetchResult result = engine.run(request);
    QCOMPARE(result.status, FetchResult::TimedOut);
    // The error names the address between the colon and the bracket, while the reason checked next
    // has the same words without it, for messages that show the address elsewhere or not at all.
    QVERIFY2(result.error.startsWith(QStringLiteral("连接超时：") + request.url + QStringLiteral("（")), qPrintable(result.error));
    QVERIFY(result.reason.startsWith(QStringLiteral("连接超时（")));
}

void TestHttpEngine::progress_counts_the_body()
{
    TestServer server;
    HttpEngine engine(short_timeouts());
    qint64 total = 0;
    // The engine's signal carries the bytes of one step, so they are added up here; a transfer's
    // own progress signal carries its running total.
    connect(&engine, &HttpEngine::received, this, [&](qint64 bytes) { total += bytes; });

    // A reply that comes in steps reports each step.
    std::unique_ptr<HttpTransfer> drip =
        engine.start(HttpRequest::to_memory(server.url(QStringLiteral("/drip/5000")), 1 << 20));
    QList<qint64> reports;
    connect(drip.get(), &HttpTransfer::progress, this, [&](qint64 received) {
        reports.append(received);
        // Four pieces of 5,000 bytes reach this mark, which is why at least four reports are
        // expected below.
        if (received >= 20000)
            drip->abort();
    });
    HttpEngine::wait_for(*drip);
    QVERIFY(reports.size() >= 4);
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    // The sum of the engine's steps must equal the transfer's last running total, even though the
    // transfer was aborted.
    QCOMPARE(total, reports.last());

    // A whole reply is counted to its last byte.
    total = 0;
    QByteArray body;
    QVERIFY(engine.run(HttpRequest::to_memory(server.url(QStringLiteral("/data")), 1 << 20), &body).ok());
    QCOMPARE(body, server.body());
    QCOMPARE(total, qint64(body.size()));
}

void TestHttpEngine::four_connections_per_host_at_most()
{
    TestServer server;
    // The server holds its replies until four requests are in. Otherwise quick replies could
    // finish before the requests overlap, and the maximum would depend on luck.
    server.hold_until_in_flight(4);
    HttpEngine engine(short_timeouts());
    std::vector<std::unique_ptr<HttpTransfer>> transfers;
    // Eight requests are twice what may run at once, so four of them have to wait for a
    // connection.
    for (int i = 0; i < 8; ++i)
        transfers.push_back(engine.start(HttpRequest::to_memory(server.url(QStringLiteral("/data")), 1 << 20)));
    for (auto &transfer : transfers) {
        HttpEngine::wait_for(*transfer);
        QVERIFY2(transfer->result().ok(), qPrintable(transfer->result().error));
    }
    QCOMPARE(server.max_in_flight(), 4);
    // Every new connection would come from a port of its own, so at most four ports for eight
    // requests means that connections were used again.
    QVERIFY(server.client_ports().size() <= 4);
}

void TestHttpEngine::abort_all_ends_every_transfer()
{
    TestServer server;
    HttpEngine engine(short_timeouts());
    std::vector<std::unique_ptr<HttpTransfer>> transfers;
    int finished = 0;
    for (int i = 0; i < 3; ++i) {
        transfers.push_back(engine.start(HttpRequest::to_memory(server.url(QStringLiteral("/drip/5000")), 1 << 30)));
        connect(transfers.back().get(), &HttpTransfer::finished, this, [&] { ++finished; });
    }
    // Both the first and the last transfer have to be receiving before the abort, so that running
    // transfers are ended and not merely queued ones.
    QTRY_VERIFY(transfers[0]->bytes_received() > 0 && transfers[2]->bytes_received() > 0);
    // No event loop runs between this call and the comparisons, so all three finished signals must
    // have been sent by the time it returns.
    engine.abort_all();

    QCOMPARE(finished, 3);
    for (auto &transfer : transfers)
        QCOMPARE(transfer->result().status, FetchResult::Cancelled);
    QCOMPARE(engine.transfers_in_flight(), 0);
    // The connections were closed, not left to drip.
    QTRY_COMPARE(server.hangups(), 3);
}

// Bodies this large outrun one turn of the event loop many times over, so every transfer
// is held and resumed again and again; no byte may be lost, doubled or reordered on the way,
// and a transfer aborted while it is held ends cleanly.
void TestHttpEngine::large_bodies_arrive_whole_side_by_side()
{
    // 24 MiB is 25,165,824 bytes, against the 100,000 of the other tests.
    TestServer server(24 * 1024 * 1024);
    const QTemporaryDir folder;
    // The tool's own stall rule: on a loaded machine these transfers may crawl for a
    // second, which the tests' short time-outs would take for a stall.
    HttpEngine engine{FetchSettings()};
    const QString data = server.url(QStringLiteral("/data"));
    std::vector<std::unique_ptr<HttpTransfer>> transfers;
    // All four transfers are started before the first wait, so memory and file targets compete for
    // the same event loop.
    transfers.push_back(engine.start(HttpRequest::to_memory(data, 1 << 30)));
    transfers.push_back(engine.start(HttpRequest::to_memory(data, 1 << 30)));
    transfers.push_back(engine.start(HttpRequest::to_file(data, folder.filePath(QStringLiteral("a")), 1 << 30)));
    std::unique_ptr<HttpTransfer> aborted =
        engine.start(HttpRequest::to_file(data, folder.filePath(QStringLiteral("c")), 1 << 30));
    connect(aborted.get(), &HttpTransfer::progress, this, [&](qint64 received) {
        // At 4 MiB the transfer has about a sixth of its body, so it is ended with most of the
        // data still to come.
        if (received >= 4 * 1024 * 1024)
            aborted->abort();
    });

    // The event loop that serves these waits serves the fourth transfer too, so its abort may come
    // while the others are still running.
    for (auto &transfer : transfers) {
        HttpEngine::wait_for(*transfer);
        QVERIFY2(transfer->result().ok(), qPrintable(transfer->result().error));
    }
    QCOMPARE(transfers[0]->take_body(), server.body());
    QCOMPARE(transfers[1]->take_body(), server.body());
    QCOMPARE(read_file(folder.filePath(QStringLiteral("a"))), server.body());
    HttpEngine::wait_for(*aborted);
    QCOMPARE(aborted->result().status, FetchResult::Cancelled);
    // Neither "c" nor its temporary file may remain; the finished "a" is the folder's whole
    // contents.
    QCOMPARE(tree(folder.path()), QStringList({QStringLiteral("a")}));
    QCOMPARE(engine.transfers_in_flight(), 0);
}

QTEST_GUILESS_MAIN(TestHttpEngine)
#include "tst_httpengine.moc"
