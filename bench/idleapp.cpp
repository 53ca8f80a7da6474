// A bare offscreen application: the memory floor the download driver is measured against.
// It starts the same way the driver does, lets pending events run once and leaves.

#include <QApplication>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::processEvents();
    return 0;
}
