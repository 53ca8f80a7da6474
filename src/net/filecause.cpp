/*
 * Builds the translated messages for failed file operations, with the system's reason in
 * parentheses when there is one. cannot_create() and cannot_write() first ask is_disk_full() and
 * then name the full disk in place of the failed step.
 */
#include "filecause.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#endif

namespace {
QString with_reason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QStringLiteral("（") + reason + QStringLiteral("）");
}
} // namespace

bool FileCause::is_disk_full(const QString &reason)
{
    if (reason.isEmpty())
        return false;
#ifdef Q_OS_WIN
    // The reason arrives as text, not as an error number, so it must equal the system's message
    // exactly; a reason with anything added is not recognised.
    return reason == qt_error_string(ERROR_DISK_FULL) || reason == qt_error_string(ERROR_HANDLE_DISK_FULL);
#else
    return reason == qt_error_string(ENOSPC);
#endif
}

QString FileCause::cannot_create(const QString &path, const QString &reason)
{
    if (is_disk_full(reason))
        return with_reason(tr("磁盘空间不足：%1").arg(path), reason);
    return with_reason(tr("无法创建 %1").arg(path), reason);
}

QString FileCause::cannot_read(const QString &path, const QString &reason)
{
    return with_reason(tr("无法读取 %1").arg(path), reason);
}

QString FileCause::cannot_write(const QString &path, const QString &reason)
{
    if (is_disk_full(reason))
        return with_reason(tr("磁盘空间不足：%1").arg(path), reason);
    return with_reason(tr("无法写入 %1").arg(path), reason);
}

QString FileCause::cannot_rename(const QString &from, const QString &to, const QString &reason)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside from stays as it is.
    return with_reason(tr("无法把 %1 改名为 %2").arg(from, to), reason);
}

QString FileCause::cannot_create_folder(const QString &path)
{
    return tr("无法创建文件夹 %1").arg(path);
}

QString FileCause::cannot_replace(const QString &path)
{
    return tr("无法删除 %1，因此不能重新写入").arg(path);
}

QString FileCause::not_utf8(const QString &path, int line)
{
    return tr("%1 不是有效的 UTF-8 文本（第 %2 行）").arg(path).arg(line);
}
