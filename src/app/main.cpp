#include "console.h"
#include "displayscaling.h"
#include "mainorvanta.h"
#include "programend.h"
#include "qttranslation.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Progress lines are for watching: a closed console must not end a download.
    Console::ignore_broken_pipe();
    Console::attach_parent_console();
    DisplayScaling::prepare();

    QApplication app(argc, argv);
    DisplayScaling::settle();
    // The offscreen and minimal platforms have no desktop: their font is Qt's own default.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        DisplayScaling::follow_desktop_font(QApplication::font());
    // Where the settings live: HKCU\Software\Velmora\orvanta on Windows,
    // ~/.config/Velmora/orvanta.conf on Linux.
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("orvanta"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANTA_APP_ID));
    install_qt_chinese(app);
    MainOrvanta window;
    // Ctrl+C, SIGTERM, a console closed, a session ending: the program ends as a window
    // close does, and the next start finds the unfinished lessons waiting.
    return ProgramEnd::run(app, window);
}
