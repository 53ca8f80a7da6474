/*
 * Makes hard links, symbolic links and named pipes through the system's own calls, and tells a
 * test why a kind is not to be had. Paths go to Windows in their long form and elsewhere in the
 * file system's encoding.
 */
#include "filelinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#ifdef Q_OS_WIN
#include <windows.h>
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
namespace {
// The prefix lifts the usual path length limit but also turns off path clean-up, so the path must
// already be absolute and use backslashes.
std::wstring long_form(const QString &path)
{
    return (QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())).toStdWString();
}
} // namespace
#endif

bool make_hard_link(const QString &existing, const QString &link)
{
#ifdef Q_OS_WIN
    return CreateHardLinkW(long_form(link).c_str(), long_form(existing).c_str(), nullptr) != 0;
#else
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

bool make_symbolic_link(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut here, which the file system does not follow.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows tells links to folders from links to files when they are made; a target that does
    // not exist gets a file link.
    if (QFileInfo(target).isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(long_form(link).c_str(), QDir::toNativeSeparators(target).toStdWString().c_str(), flags))
        return false;
    // Wine says yes and makes nothing.
    const DWORD attributes = GetFileAttributesW(long_form(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, link);
#endif
}

QString symbolic_links_missing()
{
    // Tried once per process and then remembered. The target is never created, as a link that
    // leads nowhere is proof enough.
    static const QString reason = [] {
        QTemporaryDir dir;
        if (make_symbolic_link(dir.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("link"))))
            return QString();
        return QStringLiteral("this system makes no symbolic links (Windows without the privilege or developer "
                              "mode, or Wine, which accepts them and makes none)");
    }();
    return reason;
}

bool make_named_pipe(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return false;
#else
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

QString named_pipes_missing()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows keeps no named pipes in its file system");
#else
    return QString();
#endif
}
