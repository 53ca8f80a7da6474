// One hostile input in its reader, for the hostile-input section of `make bench`:
//
//   orvanta_bench_hostile --list        the row names, one a line
//   orvanta_bench_hostile <row name>    "bytes", "outcome", "expected", "wall_s", "cpu_s",
//                                       "peak_mb" lines
//
// The input is generated first; the peak counter is then reset, so peak_mb is the most
// memory the process held while reading, the input included, as the tool holds the body
// it fetched.

#include "hostileinputs.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

double peak_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0 / 1e6; // kB are KiB
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace hostile_inputs;
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvanta_bench_hostile --list | <row name>\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--list") == 0) {
        for (const Row &row : rows())
            std::printf("%s\n", row.name.toUtf8().constData());
        return 0;
    }
    for (const Row &row : rows()) {
        if (row.name != QString::fromUtf8(argv[1]))
            continue;
        const QByteArray input = row.input();
        if (!reset_peak())
            std::fprintf(stderr, "orvanta_bench_hostile: cannot reset the peak counter\n");
        QElapsedTimer clock;
        clock.start();
        const double cpu_start = cpu_seconds();
        const QString result = outcome(row, input);
        const double cpu = cpu_seconds() - cpu_start;
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        std::printf("bytes %d\noutcome %s\nexpected %s\nwall_s %.3f\ncpu_s %.3f\npeak_mb %.1f\n", int(input.size()),
                    result.toUtf8().constData(), row.expected.toUtf8().constData(), wall, cpu, peak_mb());
        return 0;
    }
    std::fprintf(stderr, "orvanta_bench_hostile: no row %s\n", argv[1]);
    return 2;
}
