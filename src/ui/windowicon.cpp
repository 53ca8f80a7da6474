#include "windowicon.h"

#include <QtCore/QSize>
#include <QtCore/QString>

QIcon orvanta_window_icon()
{
    QIcon from_file;
    from_file.addFile(QString::fromUtf8("orvanta.png"), QSize(), QIcon::Normal, QIcon::Off);
    if (!from_file.availableSizes().isEmpty())
        return from_file;

    // The resource lives in a static library: register it before the first lookup.
    Q_INIT_RESOURCE(orvanta_icons);
    QIcon own;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        own.addFile(QString::fromUtf8(":/orvanta/icons/%1.png").arg(size), QSize(size, size));
    return own;
}
