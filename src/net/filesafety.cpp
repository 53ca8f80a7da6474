/*
 * Checks that a path or an open file is not a link or a special file, and brings written data and
 * renames to the disk. link_problem() and special_file_problem() look at a path before it is
 * opened; opened_link_problem() then compares the open file with what is at the path now.
 * write_all(), write_back() and sync() serve the open file, while replace() and then sync_folder()
 * put a finished one under its final name. The checks answer with an empty string when they find
 * nothing, and no state is kept between calls.
 */
#include "filesafety.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_WIN
#include <io.h>
#include <string>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
// A rename that meets a file another program holds open for a moment (a virus scanner, a
// player) is tried again for this long.
constexpr qint64 rename_patience_ms = 2000;
constexpr unsigned long rename_pause_ms = 50;

QString symbolic_link(const QString &path)
{
    return QStringLiteral("%1 是指向别处的链接，不会通过它读写").arg(path);
}
QString several_names(const QString &path)
{
    return QStringLiteral("%1 有不止一个名称（硬链接），不会通过它读写").arg(path);
}
QString replaced_meanwhile(const QString &path)
{
    return QStringLiteral("%1 在打开时被换成了别的文件，不会通过它读写").arg(path);
}

#ifdef Q_OS_WIN
// The path as Windows' own calls take it also past 260 characters: absolute, with "\"
// and the "\\?\" prefix, as Qt's file classes pass it.
std::wstring native_path(const QString &path)
{
    // Windows does not tidy a path that has the "\\?\" prefix, so "..", "/" and relative parts
    // must be resolved before it is added.
    QString absolute = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.startsWith(QLatin1String("\\\\?\\")) || absolute.startsWith(QLatin1String("\\\\.\\")))
        return absolute.toStdWString();
    // A network path \\server\share becomes \\?\UNC\server\share; mid(2) drops its two leading
    // backslashes.
    if (absolute.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + absolute).toStdWString();
}

// The handle still belongs to the QFile and must not be closed by the caller. For a file that is
// not open the result is invalid, and the calls made with it fail.
HANDLE handle_of(const QFile &file)
{
    const int fd = file.handle();
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The identity and link count of what is at path itself, not of what a link there points to.
bool information_at(const QString &path, BY_HANDLE_FILE_INFORMATION *information)
{
    // Backup semantics let CreateFileW open a folder too. Full sharing matters because
    // opened_link_problem() asks while the file itself is open.
    const HANDLE handle = CreateFileW(native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(handle, information) != 0;
    CloseHandle(handle);
    return ok;
}
#endif
} // namespace

QString FileSafety::link_problem(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction())
        return symbolic_link(path);
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION information;
    if (information_at(path, &information) && !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        && information.nNumberOfLinks > 1)
        return several_names(path);
#else
    struct stat status;
    // Folders often count more than one link through their "." and ".." entries, so the count
    // matters for regular files alone. Where nothing is at the path, lstat fails and no problem is
    // reported.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1)
        return several_names(path);
#endif
    return QString();
}

QString FileSafety::special_file_problem(const QString &path)
{
    const QFileInfo info(path);
    // A link is let through here even when it leads to a device; link_problem() is the check that
    // names it.
    if (info.exists() && !info.isFile() && !info.isDir() && !info.isSymLink())
        return QStringLiteral("%1 不是普通文件（而是命名管道、设备之类），不会读写它").arg(path);
    return QString();
}

QString FileSafety::opened_link_problem(const QFile &file)
{
    const QString path = file.fileName();
#ifdef Q_OS_WIN
    BY_HANDLE_FILE_INFORMATION opened;
    BY_HANDLE_FILE_INFORMATION there;
    // If the open file cannot be examined, nothing can be compared, and that counts as a problem.
    if (!GetFileInformationByHandle(handle_of(file), &opened))
        return replaced_meanwhile(path);
    if (opened.nNumberOfLinks > 1)
        return several_names(path);
    // Volume serial number and both halves of the file index together identify a file. A link now
    // at the path shows its own identity, not its target's, and so differs.
    if (!information_at(path, &there) || there.dwVolumeSerialNumber != opened.dwVolumeSerialNumber
        || there.nFileIndexHigh != opened.nFileIndexHigh || there.nFileIndexLow != opened.nFileIndexLow)
        return replaced_meanwhile(path);
#else
    struct stat opened;
    struct stat there;
    if (::fstat(file.handle(), &opened) != 0)
        return replaced_meanwhile(path);
    if (opened.st_nlink > 1)
        return several_names(path);
    // Device and inode number together identify a file; lstat does not follow a link put at the
    // path, so such a link fails the test.
    if (::lstat(QFile::encodeName(path).constData(), &there) != 0 || !S_ISREG(there.st_mode)
        || there.st_dev != opened.st_dev || there.st_ino != opened.st_ino)
        return replaced_meanwhile(path);
#endif
    return QString();
}

bool FileSafety::write_all(QFile &file, const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // A short write is continued with the rest, but 0 bytes counts as failure, or the loop
        // might never end.
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool FileSafety::sync(const QFile &file)
{
#ifdef Q_OS_WIN
    return FlushFileBuffers(handle_of(file)) != 0;
#else
    // Covers what the system has received: bytes still in a buffered QFile need a flush() first.
    return ::fsync(file.handle()) == 0;
#endif
}

void FileSafety::write_back(const QFile &file, qint64 offset, qint64 length, qint64 settled_end)
{
#ifdef Q_OS_LINUX
    // A length of 0 would mean "up to the end of the file" to this call, hence the test. It does
    // not write the file's metadata, so sync() is still needed for durability.
    if (settled_end > 0)
        ::sync_file_range(file.handle(), 0, settled_end, SYNC_FILE_RANGE_WAIT_BEFORE);
    ::sync_file_range(file.handle(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
    Q_UNUSED(settled_end);
#endif
}

void FileSafety::sync_folder(const QString &folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
#else
    // A rename changes the folder's own data, so it is the folder that needs the fsync.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
#endif
}

bool FileSafety::replace(const QString &from, const QString &to, QString *error)
{
    // One deadline covers all tries, with the calling thread asleep in between; the first try is
    // made in any case.
    const QDeadlineTimer patience(rename_patience_ms);
    for (;;) {
#ifdef Q_OS_WIN
        // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a
        // copy, which would not be one step.
        if (MoveFileExW(native_path(from).c_str(), native_path(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        // Read at once, because GetFileAttributesW below may overwrite it.
        const DWORD code = GetLastError();
        // A folder or a read-only file at to is refused as "access denied" too, and waiting
        // changes nothing there.
        const DWORD at_to = GetFileAttributesW(native_path(to).c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing target
        // would pass for a read-only folder.
        const bool never_replaced =
            at_to != INVALID_FILE_ATTRIBUTES && (at_to & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
        const bool held_elsewhere = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                                    (code == ERROR_ACCESS_DENIED && !never_replaced);
#else
        if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
            return true;
        const int code = errno;
        // A file open elsewhere never stands in the way of a rename here.
        const bool held_elsewhere = false;
#endif
        if (!held_elsewhere || patience.hasExpired()) {
            if (error)
                *error = qt_error_string(int(code));
            return false;
        }
        QThread::msleep(rename_pause_ms);
    }
}
