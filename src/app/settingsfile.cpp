#include "settingsfile.h"

#include "console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

bool usable_settings = true;

// Why the file cannot be handed to QSettings; empty when it can.
QString unfit_file(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("不是普通文件");
    if (info.size() > SettingsFile::max_size)
        return QStringLiteral("大于 %1 MiB").arg(SettingsFile::max_size / (1024 * 1024));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString(); // QSettings cannot read it either, and starts without it
    return SettingsFile::unfit_text(file.read(SettingsFile::max_size + 1));
}

} // namespace

QString SettingsFile::unfit_text(const QByteArray &text)
{
    // QSettings decodes a value that reads "@Type(…)" once unescaped (a plain text starting
    // with "@" is written "@@…"); an escape or a quote can spell the "@". The values this
    // program writes (JSON, absolute folder paths) start with neither "@" nor "\".
    for (const QByteArray &line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals < 0)
            continue;
        int start = equals + 1;
        while (start < line.size() && (line.at(start) == ' ' || line.at(start) == '\t' || line.at(start) == '"'))
            ++start;
        const QByteArray value = line.mid(start);
        if ((value.startsWith('@') && !value.startsWith("@@")) || value.startsWith('\\'))
            return QStringLiteral("含有不是文字的值");
    }
    return QString();
}

QStringList SettingsFile::paths()
{
#ifdef Q_OS_WIN
    if (QSettings::defaultFormat() == QSettings::NativeFormat)
        return {};
#endif
    // QSettings tells its file only once made, and reads its files when made: one made for
    // a maker nobody uses tells the folder and the extension without reading ours. The
    // names below are those QSettings() takes.
    const QSettings probe(QSettings::defaultFormat(), QSettings::UserScope,
                          QStringLiteral("orvanta-settings-probe"));
    const QFileInfo probe_file(probe.fileName());
    if (!probe_file.isAbsolute())
        return {};
    QString maker = QCoreApplication::organizationName();
    if (maker.isEmpty())
        maker = QCoreApplication::organizationDomain();
    if (maker.isEmpty())
        maker = QStringLiteral("Unknown Organization");
    const QString folder = probe_file.path() + QLatin1Char('/');
    const QString extension = QLatin1Char('.') + probe_file.suffix();
    return {folder + maker + QLatin1Char('/') + QCoreApplication::applicationName() + extension,
            folder + maker + extension};
}

void SettingsFile::guard()
{
    usable_settings = true;
    for (const QString &path : paths()) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString cause = unfit_file(path);
        if (cause.isEmpty())
            continue;
        // Renaming opens nothing, whatever the file is.
        const QString aside = path + QStringLiteral(".unreadable");
        if (QFileInfo(aside).isFile() || QFileInfo(aside).isSymLink())
            QFile::remove(aside);
        if (QDir().rename(path, aside)) {
            Console::write_line(QStringLiteral("设置文件无法读取（%1），已移到 %2").arg(cause, aside));
        } else {
            usable_settings = false;
            Console::write_line(QStringLiteral("设置文件无法读取（%1），本次不读取也不保存设置：%2").arg(cause, path));
        }
    }
}

bool SettingsFile::usable()
{
    return usable_settings;
}
