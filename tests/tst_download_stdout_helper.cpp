// Runs one lesson through a downloader that prints to the real standard output:
// <save root> <playlist address> <lesson id> <lesson file name> <grade folder>
#include "downm3u8.h"
#include "downloaderror.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    FetchSettings settings;
    settings.connect_timeout_ms = 2000;
    settings.low_speed_time_s = 1;
    DownM3u8 down(args.at(1), nullptr, settings);
    try {
        down.down_message_box(nullptr, args.at(2), args.at(3), args.at(4), args.at(5));
    } catch (const DownloadError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
