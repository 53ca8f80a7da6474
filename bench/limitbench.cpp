// Transfers on one HTTP engine held to a receive limit, for the speed-limit benchmark.
//
//   orvanta_bench_limit <url> <bytes-per-second> <seconds> <transfers> <scratch-folder>
//
// Starts the transfers of url side by side (each into a file of its own below the scratch
// folder), lets them run for the given seconds and aborts them. Prints "second <t> <bytes>"
// once a second with the body bytes received over all transfers so far, then
// "transfer <k> <bytes>" for each, and "total <seconds> <bytes>". A transfer that ends
// before the time is up is reported as "ended <k> <cause>": the file was too small.

#include "httpengine.h"
#include "httptransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok[3] = {false, false, false};
    const qint64 limit = args.size() == 6 ? args.at(2).toLongLong(&ok[0]) : 0;
    const double seconds = args.size() == 6 ? args.at(3).toDouble(&ok[1]) : 0;
    const int count = args.size() == 6 ? args.at(4).toInt(&ok[2]) : 0;
    if (!ok[0] || !ok[1] || !ok[2] || count < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: orvanta_bench_limit <url> <bytes-per-second> <seconds> <transfers> <scratch>\n");
        return 2;
    }
    const QString scratch = args.at(5);
    QDir().mkpath(scratch);

    HttpEngine engine;
    engine.set_receive_limit(limit);
    qint64 total = 0;
    QObject::connect(&engine, &HttpEngine::received, [&total](qint64 bytes) { total += bytes; });

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<HttpTransfer>> transfers;
    for (int k = 0; k < count; ++k) {
        const QString file = scratch + QStringLiteral("/transfer-%1").arg(k);
        transfers.push_back(engine.start(HttpRequest::to_file(args.at(1), file)));
        QObject::connect(transfers.back().get(), &HttpTransfer::finished, [&transfers, k] {
            std::printf("ended %d %s\n", k, qPrintable(transfers.at(size_t(k))->result().error));
            std::fflush(stdout);
        });
    }

    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        std::printf("second %.3f %lld\n", clock.nsecsElapsed() / 1e9, static_cast<long long>(total));
        std::fflush(stdout);
        if (ticks >= seconds)
            app.quit();
    });
    tick.start(1000);
    app.exec();
    const double elapsed = clock.nsecsElapsed() / 1e9;

    for (int k = 0; k < count; ++k)
        std::printf("transfer %d %lld\n", k, static_cast<long long>(transfers.at(size_t(k))->bytes_received()));
    std::printf("total %.3f %lld\n", elapsed, static_cast<long long>(total));
    std::fflush(stdout);
    // Signals of the aborts would print "ended" lines after the totals.
    for (auto &transfer : transfers)
        transfer->disconnect();
    engine.abort_all();
    QDir(scratch).removeRecursively();
    return 0;
}
