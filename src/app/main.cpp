#include "mainorvanta.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainOrvanta window;
    window.show();
    return app.exec();
}
