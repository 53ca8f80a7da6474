#include "filemanager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

void FileManager::open_in_desktop(const QString &folder, const QString &file)
{
#if defined(Q_OS_WIN)
    // Explorer opens the folder with the file selected.
    if (!file.isEmpty() && QFileInfo::exists(file) &&
        QProcess::startDetached(QStringLiteral("explorer.exe"),
                                {QStringLiteral("/select,"), QDir::toNativeSeparators(file)}))
        return;
#elif defined(Q_OS_MACOS)
    if (!file.isEmpty() && QFileInfo::exists(file) &&
        QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), file}))
        return;
#else
    Q_UNUSED(file)
#endif
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}
