/*
 * Keeps the save folder under one settings key; while SettingsFile::usable() is false, load gives
 * an empty string and store writes nothing.
 */
#include "rememberedfolder.h"

#include "settingsfile.h"

#include <QSettings>

namespace {
const QString kKey = QStringLiteral("save_folder");
}

QString RememberedFolder::load()
{
    if (!SettingsFile::usable())
        return QString();
    return QSettings().value(kKey).toString();
}

void RememberedFolder::store(const QString &folder)
{
    if (SettingsFile::usable())
        QSettings().setValue(kKey, folder);
}
