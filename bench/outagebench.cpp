// Headless walk of several lessons on one HTTP engine with the program's own retry
// settings, for the outage benchmark: the site goes away while it runs.
//
//   orvanta_bench_outage <save-root> <playlist-url with %1 for the lesson number> <lessons>
//
// Prints, each line flushed at once, with the seconds since the start:
//   "started <k> <t>" as lesson k (from 1) begins, "done <k> <t>" or "failed <k> <t> <cause>"
//   as it ends, "waiting <t>" and "answered <t>" as the engine takes the network as gone
//   and back, "tries <t> <n>" whenever the number of requests sent so far changes, and
//   "total <t>" at the end.

#include "console.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "httpengine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>

#include <cstdio>

namespace {
class Silence : public QIODevice {
public:
    Silence() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override { return length; }
};
} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool number = false;
    const int lessons = args.size() == 4 ? args.at(3).toInt(&number) : 0;
    if (!number || lessons < 1) {
        std::fprintf(stderr, "usage: orvanta_bench_outage <save-root> <playlist-url with %%1> <lessons>\n");
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const auto now = [&clock] { return clock.nsecsElapsed() / 1e9; };
    Silence silence;
    const Console::Redirect quiet(&silence);
    HttpEngine engine;
    QObject::connect(&engine, &HttpEngine::network_wait_changed, [&](bool waiting) {
        std::printf("%s %.3f\n", waiting ? "waiting" : "answered", now());
        std::fflush(stdout);
    });
    qint64 tries = -1;
    QTimer count;
    QObject::connect(&count, &QTimer::timeout, [&] {
        if (engine.tries_sent() == tries)
            return;
        tries = engine.tries_sent();
        std::printf("tries %.3f %lld\n", now(), static_cast<long long>(tries));
        std::fflush(stdout);
    });
    count.start(20);

    DownM3u8 downloader(args.at(1), nullptr, engine);
    for (int k = 1; k <= lessons; ++k) {
        std::printf("started %d %.3f\n", k, now());
        std::fflush(stdout);
        const QString id = QStringLiteral("%1").arg(k, 2, 10, QLatin1Char('0'));
        try {
            downloader.down_message_box(nullptr, args.at(2).arg(id), id, QStringLiteral("lesson-") + id,
                                        QStringLiteral("lesson"));
            std::printf("done %d %.3f\n", k, now());
        } catch (const DownloadError &error) {
            std::printf("failed %d %.3f %s\n", k, now(), error.cause().toUtf8().constData());
        }
        std::fflush(stdout);
    }
    count.stop();
    std::printf("tries %.3f %lld\ntotal %.3f\n", now(), static_cast<long long>(engine.tries_sent()), now());
    return 0;
}
