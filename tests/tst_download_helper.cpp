// Downloads one lesson in a process of its own, printing to the real standard output, so a
// test can read that output or kill the download part way:
//   tst_download_helper [--hold-in-merge] <save root> <playlist address> <lesson id> <lesson file name> <grade folder>
// With --hold-in-merge it stops for good when the merge first syncs its output to the
// disk, after saying "holding in the merge" on standard error.
//   tst_download_helper --hold-lock <save root>
// takes the save folder's walk lock, says "holding the lock" on standard error and waits.
// Standard output is treated as the program's entry treats it.
#include "console.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "outputfile.h"
#include "shorttimeouts.h"
#include "walklock.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    Console::ignore_broken_pipe();
    QCoreApplication app(argc, argv);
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
