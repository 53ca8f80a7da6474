// Headless driver of the downloader for the benchmarks: one lesson, one fresh save root.
//
//   orvanta_bench_download <save-root> <playlist-url> <lesson-id> <lesson-name>
//
// Writes "<save-root>/lesson/<lesson-name>.mp4" the way the window's download does, and
// prints on stdout the seconds spent in the whole lesson and in its merge, the latter
// taken from the console lines that open and close the merge, each as elapsed time and as
// processor time of the process (the merge's own thread included), and the longest time
// the event loop went without serving a 5 ms heartbeat timer during the lesson. The
// lesson's row, the status line and the title are kept up to date as in the window, by the
// window's own progress classes on a window that is not shown.

#include "console.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "duplicateprompt.h"
#include "selectionlist.h"
#include "statusline.h"
#include "walkprogress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

qint64 process_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Instant {
    qint64 elapsed_ns = 0;
    qint64 cpu_ns = 0;
};

// The save root is fresh, so the record never holds the lesson and nobody is asked.
class UnaskedPrompt : public DuplicatePrompt {
public:
    DuplicateAnswer ask(QWidget *, const QString &) override
    {
        std::fprintf(stderr, "orvanta_bench_download: unexpected duplicate prompt\n");
        return DuplicateAnswer::No;
    }
};

// Swallows the console lines, noting when the merge starts and ends.
class MergeClock : public QIODevice {
public:
    explicit MergeClock(const QElapsedTimer &clock) : clock_(clock) { open(QIODevice::WriteOnly); }

    double merge_seconds() const { return span(&Instant::elapsed_ns); }
    double merge_cpu_seconds() const { return span(&Instant::cpu_ns); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        static const QByteArray merge_start = QStringLiteral("开始合并文件").toUtf8();
        static const QByteArray merge_end = QStringLiteral("合并文件完毕...").toUtf8();
        const QByteArray line = QByteArray::fromRawData(data, int(length)).trimmed();
        if (line == merge_start)
            start_ = {clock_.nsecsElapsed(), process_cpu_ns()};
        else if (line == merge_end)
            end_ = {clock_.nsecsElapsed(), process_cpu_ns()};
        return length;
    }

private:
    double span(qint64 Instant::*field) const
    {
        return end_.elapsed_ns > start_.elapsed_ns ? (end_.*field - start_.*field) / 1e9 : -1;
    }

    const QElapsedTimer &clock_;
    Instant start_;
    Instant end_;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: orvanta_bench_download <save-root> <playlist-url> <lesson-id> <lesson-name>\n");
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    const qint64 cpu_start_ns = process_cpu_ns();
    UnaskedPrompt prompt;
    MergeClock console(clock);
    const Console::Redirect to_clock(&console);
    DownM3u8 downloader(args.at(1), &prompt);

    QWidget window;
    QTableWidget table(0, SelectionList::ColumnCount, &window);
    QLabel label(&window);
    StatusLine status(&label);
    Selection selection;
    SelectionList list(&table, selection);
    list.add(args.at(4), args.at(3), QStringLiteral("lesson"), QString(), QString());
    WalkProgress progress(&window, list, {args.at(4)}, &status);
    downloader.set_observer(&progress);
    progress.begin_lesson(0);
    QTimer each_second;
    QObject::connect(&each_second, &QTimer::timeout, [&] { progress.tick(); });
    each_second.start(1000);

    // What a window would feel: the longest stretch in which the thread served no timer.
    qint64 last_tick_ns = clock.nsecsElapsed();
    qint64 longest_gap_ns = 0;
    qint64 longest_gap_end_ns = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (now - last_tick_ns > longest_gap_ns) {
            longest_gap_ns = now - last_tick_ns;
            longest_gap_end_ns = now;
        }
        last_tick_ns = now;
    });
    heartbeat.start(5);
    try {
        downloader.down_message_box(nullptr, args.at(2), args.at(3), args.at(4), QStringLiteral("lesson"));
    } catch (const DownloadError &error) {
        std::fprintf(stderr, "orvanta_bench_download: %s\n", error.cause().toUtf8().constData());
        return 1;
    }
    heartbeat.stop();
    const double total = clock.nsecsElapsed() / 1e9;
    const double total_cpu = (process_cpu_ns() - cpu_start_ns) / 1e9;
    if (clock.nsecsElapsed() - last_tick_ns > longest_gap_ns) {
        longest_gap_ns = clock.nsecsElapsed() - last_tick_ns;
        longest_gap_end_ns = clock.nsecsElapsed();
    }
    std::printf("lesson_seconds %.6f\nlesson_cpu_seconds %.6f\nmerge_seconds %.6f\nmerge_cpu_seconds %.6f\n"
                "longest_gap_seconds %.6f\nlongest_gap_end_seconds %.6f\n",
                total, total_cpu, console.merge_seconds(), console.merge_cpu_seconds(), longest_gap_ns / 1e9,
                longest_gap_end_ns / 1e9);
    return 0;
}
