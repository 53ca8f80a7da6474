#include "filemanager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

FileManager::FileManager(QObject *parent) : QObject(parent)
{
    open = [this](const QString &folder, const QString &file) { open_in_desktop(folder, file, this); };
}

QString FileManager::explorer_select_arguments(const QString &absolute_file)
{
    for (const QChar c : absolute_file) {
        if (c == QLatin1Char('"') || c.unicode() < 0x20)
            return QString();
    }
    return QStringLiteral("/select,\"") + QString(absolute_file).replace(QLatin1Char('/'), QLatin1Char('\\')) +
           QLatin1Char('"');
}

void FileManager::open_in_desktop(const QString &folder, const QString &file, FileManager *reporter)
{
    const QPointer<FileManager> to_tell(reporter);
    const auto cannot_open = [to_tell, folder] {
        if (to_tell)
            Q_EMIT to_tell->cannot_open(folder);
    };
    // A file address: "#", "?", "%" and spaces of the name are escaped in it, and it never
    // begins with "-".
    const QUrl address = QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath());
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
    // xdg-open, which the desktop services would start detached, tells by its exit status
    // whether any file manager took the folder: it is watched to the end. It lives as long
    // as the program at most; a file manager it started stays when the program ends.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty()) {
        auto *process = new QProcess(QCoreApplication::instance());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        QObject::connect(process, &QProcess::errorOccurred, process, [process, cannot_open](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            cannot_open();
            process->deleteLater();
        });
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                         [process, cannot_open](int code, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || code != 0)
                                 cannot_open();
                             process->deleteLater();
                         });
        process->start(opener, {address.toString(QUrl::FullyEncoded)});
        process->closeWriteChannel();
        return;
    }
#endif
    if (!QDesktopServices::openUrl(address))
        cannot_open();
}
