#include "rememberedfolder.h"

#include <QSettings>

namespace {
const QString kKey = QStringLiteral("save_folder");
}

QString RememberedFolder::load()
{
    return QSettings().value(kKey).toString();
}

void RememberedFolder::store(const QString &folder)
{
    QSettings().setValue(kKey, folder);
}
