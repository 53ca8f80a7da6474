/*
 * Holds the two choices and signals their changes; the speed limit also passes through QSettings,
 * which is read and written only while SettingsFile::usable() holds.
 */
#include "walkoptions.h"

#include "settingsfile.h"

#include <QSettings>

#include <algorithm>

namespace {
const QString kSpeedLimitKey = QStringLiteral("speed_limit");
constexpr qint64 kKilobyte = 1024;
constexpr qint64 kMegabyte = 1024 * kKilobyte;
} // namespace

WalkOptions::WalkOptions(QObject *parent) : QObject(parent)
{
    if (!SettingsFile::usable())
        return;
    bool number = false;
    const qint64 remembered = QSettings().value(kSpeedLimitKey).toString().toLongLong(&number);
    // A missing key, a text that is no number, zero and a negative value all leave the limit at 0.
    if (number && remembered > 0)
        speed_limit_ = remembered;
}

void WalkOptions::set_after_walk(AfterWalk action)
{
    if (action == after_walk_)
        return;
    after_walk_ = action;
    Q_EMIT after_walk_changed(action);
}

void WalkOptions::set_speed_limit(qint64 bytes_per_second)
{
    bytes_per_second = std::max<qint64>(bytes_per_second, 0);
    // Stored before the comparison below, so choosing the limit already in force still writes it.
    if (SettingsFile::usable())
        QSettings().setValue(kSpeedLimitKey, QString::number(bytes_per_second));
    if (bytes_per_second == speed_limit_)
        return;
    speed_limit_ = bytes_per_second;
    Q_EMIT speed_limit_changed(bytes_per_second);
}

QVector<qint64> WalkOptions::preset_limits()
{
    return {512 * kKilobyte, kMegabyte, 2 * kMegabyte, 5 * kMegabyte};
}

QString WalkOptions::limit_text(qint64 bytes_per_second)
{
    // 2097152 gives "2 MB/s"; 1572864 is no whole number of megabytes and gives "1536 KB/s".
    if (bytes_per_second >= kMegabyte && bytes_per_second % kMegabyte == 0)
        return QStringLiteral("%1 MB/s").arg(bytes_per_second / kMegabyte);
    return QStringLiteral("%1 KB/s").arg(QString::number(double(bytes_per_second) / kKilobyte, 'g', 12));
}
