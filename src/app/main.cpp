#include "console.h"
#include "mainorvanta.h"
#include "qttranslation.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Progress lines are for watching: a closed console must not end a download.
    Console::ignore_broken_pipe();
    // The window is laid out in fixed pixels: on a 150% or 200% display Qt scales it as a
    // whole, by the exact factor, instead of drawing it small. Must precede the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    QApplication app(argc, argv);
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVANTA_APP_ID));
    install_qt_chinese(app);
    MainOrvanta window;
    window.show();
    return app.exec();
}
