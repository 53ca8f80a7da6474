// How fast "停止下载" ends a walk: the real main window, offscreen, walks one lesson from a
// local course site whose second segment drips forever; the stop button is pressed the
// moment that segment is asked for. Each round prints
//   round <ms from the press to the walk's end> <ms from the press to the server seeing the hang-up>
// The server writes every 100 ms and notices a closed connection only at its next write,
// so the second figure includes up to 100 ms of its own.
// usage: orvanta_bench_stop ROUNDS

#include "console.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "mainorvanta.h"
#include "siteclient.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());

    FixtureSite site;
    qputenv("http_proxy", site.base_url().toUtf8());
    const QString playlist = QStringLiteral("/hls/1/index.m3u8");
    site.set_page(QStringLiteral("/lesson/1.html"), fixture_pages::lesson_page(SiteClient::base_address() + playlist));
    site.set_page(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg1.ts\n#EXTINF:2.0,\nseg2.ts\n"
                            "#EXT-X-ENDLIST\n",
                  "application/vnd.apple.mpegurl");
    site.set_page(QStringLiteral("/hls/1/seg1.ts"), QByteArray(188 * 1000, 'G'), "video/mp2t");
    const QString slow = QStringLiteral("/hls/1/seg2.ts");
    site.set_drip(slow);
    // The walk's console lines are not the benchmark's output.
    QBuffer console_lines;
    console_lines.open(QIODevice::WriteOnly);
    const Console::Redirect quiet(&console_lines);

    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir save_root;
        MainOrvanta window;
        window.download_path = save_root.path();
        window.grade_name = QStringLiteral("三年级");
        window.down_subject(QStringLiteral("一师一优-1"), QStringLiteral("/lesson/1.html"));

        const int hits_before = site.hits(slow);
        const int hangups_before = site.hangups();
        QElapsedTimer since_stop;
        QTimer stopper;
        QObject::connect(&stopper, &QTimer::timeout, &window, [&] {
            if (window.downloading() && site.hits(slow) > hits_before) {
                stopper.stop();
                since_stop.start();
                window.btn_down->click();
            }
        });
        stopper.start(1);
        window.btn_down->click();
        const double to_end = since_stop.nsecsElapsed() / 1e6;
        while (site.hangups() == hangups_before && since_stop.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::printf("round %.1f %.1f\n", to_end, since_stop.nsecsElapsed() / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
