#include "filemanager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

QString FileManager::explorer_select_arguments(const QString &absolute_file)
{
    for (const QChar c : absolute_file) {
        if (c == QLatin1Char('"') || c.unicode() < 0x20)
            return QString();
    }
    return QStringLiteral("/select,\"") + QString(absolute_file).replace(QLatin1Char('/'), QLatin1Char('\\')) +
           QLatin1Char('"');
}

void FileManager::open_in_desktop(const QString &folder, const QString &file)
{
#if defined(Q_OS_WIN)
    // Explorer reads its command line itself, so it is given as Explorer wants it.
    const QString arguments = file.isEmpty() ? QString() : explorer_select_arguments(QFileInfo(file).absoluteFilePath());
    if (!arguments.isEmpty() && QFileInfo::exists(file)) {
        QProcess explorer;
        explorer.setProgram(QStringLiteral("explorer.exe"));
        explorer.setNativeArguments(arguments);
        if (explorer.startDetached())
            return;
    }
#elif defined(Q_OS_MACOS)
    if (!file.isEmpty() && QFileInfo::exists(file) &&
        QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), QFileInfo(file).absoluteFilePath()}))
        return;
#else
    Q_UNUSED(file)
#endif
    // A file address: "#", "?", "%" and spaces of the name are escaped in it, and it never
    // begins with "-".
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}
