#include "windowicon.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>

namespace {
// A window icon needs no more; a larger file or picture would only cost start-up time and
// memory (a small file can hold an image of gigabytes).
constexpr qint64 max_icon_file_bytes = 1024 * 1024;
constexpr int max_icon_side = 1024;

QIcon icon_from_file(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > max_icon_file_bytes)
        return QIcon();
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > max_icon_side || size.height() > max_icon_side)
        return QIcon();
    const QImage image = reader.read();
    if (image.isNull())
        return QIcon();
    return QIcon(QPixmap::fromImage(image));
}
} // namespace

QIcon orvanta_window_icon()
{
    const QIcon from_file = icon_from_file(QString::fromUtf8("orvanta.png"));
    if (!from_file.isNull())
        return from_file;

    // The resource lives in a static library: register it before the first lookup.
    Q_INIT_RESOURCE(orvanta_icons);
    QIcon own;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        own.addFile(QString::fromUtf8(":/orvanta/icons/%1.png").arg(size), QSize(size, size));
    return own;
}
