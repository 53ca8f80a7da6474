// Downloads one lesson in a process of its own, printing to the real standard output, so a
// test can read that output or kill the download part way:
//   tst_download_helper [--hold-in-merge] <save root> <playlist address> <lesson id> <lesson file name> <grade folder>
// With --hold-in-merge it stops for good when the merge first syncs its output to the
// disk, after saying "holding in the merge" on standard error.
//   tst_download_helper --hold-lock <save root>
// takes the save folder's walk lock, says "holding the lock" on standard error and waits.
//   tst_download_helper --race-lock <save root> <meeting folder> <instances> <moment>
// says "ready" on standard error, waits for a line on standard input, tries to take the
// walk lock, says how that went ("Held", "Busy", "Blocked" or "Unavailable") and keeps
// what it got until standard input ends. At the take-over's moment ("judged": the lock
// found stale, the guard not yet taken; "under-guard": the judgement made again, the lock
// not yet removed) the instance leaves a file in the meeting folder and waits (a quarter
// of a second at most) until every instance has come there, then 60 ms for each that came
// before it: instances that judged the same lock stale at once go on one after the other,
// each after the one before has made its own lock.
// Standard output is treated as the program's entry treats it.
#include "console.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "opaquesegments.h"
#include "outputfile.h"
#include "shorttimeouts.h"
#include "walklock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    Console::ignore_broken_pipe();
    QCoreApplication app(argc, argv);
    serve_opaque_segments();
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.first() == QLatin1String("--hold-lock")) {
        WalkLock lock(args.at(1));
        if (lock.acquire() != WalkLock::Outcome::Held)
            return 3;
        std::fprintf(stderr, "holding the lock\n");
        std::fflush(stderr);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (args.size() == 5 && args.first() == QLatin1String("--race-lock")) {
        const QString meeting = args.at(2);
        const int instances = args.at(3).toInt();
        const WalkLock::TakeOverMoment moment = args.at(4) == QLatin1String("judged")
                                                    ? WalkLock::TakeOverMoment::Judged
                                                    : WalkLock::TakeOverMoment::UnderGuard;
        WalkLock::set_take_over_hook(moment, [meeting, instances] {
            const int arrival = QDir(meeting).entryList(QDir::Files).size();
            QFile(meeting + QStringLiteral("/%1").arg(QCoreApplication::applicationPid())).open(QIODevice::WriteOnly);
            for (int wait = 0; wait < 50; ++wait) {
                if (QDir(meeting).entryList(QDir::Files).size() >= instances)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Then one after the other, each well after the one before has taken the folder.
            std::this_thread::sleep_for(std::chrono::milliseconds(60 * arrival));
        });
        WalkLock lock(args.at(1));
        std::fprintf(stderr, "ready\n");
        std::fflush(stderr);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
        const char *said[] = {"Held", "Busy", "Unavailable", "Blocked"};
        std::fprintf(stderr, "%s\n", said[int(lock.acquire())]);
        std::fflush(stderr);
        while (std::fgets(line, sizeof line, stdin)) {
        }
        return 0;
    }
    const bool hold = !args.isEmpty() && args.first() == QLatin1String("--hold-in-merge");
    if (hold)
        args.removeFirst();
    if (args.size() != 5)
        return 2;
    if (hold) {
        OutputFile::set_sync_hook([] {
            std::fprintf(stderr, "holding in the merge\n");
            std::fflush(stderr);
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
    }

    DownM3u8 down(args.at(0), nullptr, short_timeouts());
    try {
        down.down_message_box(nullptr, args.at(1), args.at(2), args.at(3), args.at(4));
    } catch (const DownloadError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
