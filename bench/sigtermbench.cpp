// How fast SIGTERM ends the program in the middle of a download: the program's own main
// window and end handling (ProgramEnd::run, as the entry uses them) run in a child process,
// offscreen, walking one lesson from a local course site whose second segment drips
// forever; the parent sends SIGTERM the moment that segment is asked for and waits for the
// child to exit. Each round prints
//   round <ms from SIGTERM to the child's exit> <exit status> <files left in the save folder>
// where the files left are those that must not be there: partial files and the lock.
// usage: orvanta_bench_sigterm ROUNDS

#include "console.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "mainorvanta.h"
#include "programend.h"
#include "siteclient.h"

#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// The child: the program's window walking one lesson into save_root.
int walk_until_ended(int argc, char *argv[], const QString &save_root)
{
    QApplication app(argc, argv);
    QBuffer console_lines;
    console_lines.open(QIODevice::WriteOnly);
    const Console::Redirect quiet(&console_lines);
    MainOrvanta window;
    window.download_path = save_root;
    window.grade_name = QStringLiteral("三年级");
    window.down_subject(QStringLiteral("一师一优-1"), QStringLiteral("/lesson/1.html"));
    QTimer::singleShot(0, window.btn_down, &QPushButton::click);
    return ProgramEnd::run(app, window);
}

int left_behind(const QString &save_root)
{
    int count = 0;
    QDirIterator files(save_root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString name = files.next();
        if (name.endsWith(QStringLiteral(".part")) || name.endsWith(QStringLiteral(".part~")) ||
            name.endsWith(QStringLiteral("ydown.lock")))
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0)
        return walk_until_ended(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());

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

    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir save_root;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int hits_before = site.hits(slow);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), save_root.path()});
        if (!child.waitForStarted())
            return 1;
        QElapsedTimer waited;
        waited.start();
        while (site.hits(slow) == hits_before && waited.elapsed() < 30000)
            QThread::usleep(200);
        if (site.hits(slow) == hits_before) {
            std::fprintf(stderr, "the child never asked for the dripping segment\n");
            child.kill();
            child.waitForFinished();
            return 1;
        }
        QElapsedTimer since_signal;
        since_signal.start();
        ::kill(pid_t(child.processId()), SIGTERM);
        child.waitForFinished(10000);
        const double to_exit = since_signal.nsecsElapsed() / 1e6;
        const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 128 + SIGTERM;
        std::printf("round %.1f %d %d\n", to_exit, status, left_behind(save_root.path()));
        std::fflush(stdout);
    }
    return 0;
}
