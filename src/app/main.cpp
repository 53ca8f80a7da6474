#include "console.h"
#include "mainorvanta.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Progress lines are for watching: a closed console must not end a download.
    Console::ignore_broken_pipe();
    QApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANTA_APP_ID));
    MainOrvanta window;
    window.show();
    return app.exec();
}
