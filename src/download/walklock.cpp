#include "walklock.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

namespace {
// Whether a lock file's host is this one, named as QLockFile names it: by the computer
// name on Windows (which has no case; the DNS host name may be spelt otherwise).
bool is_this_host(const QString &host)
{
#ifdef Q_OS_WIN
    return host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
#else
    return host == QSysInfo::machineHostName();
#endif
}
} // namespace

WalkLock::WalkLock(const QString &save_root)
    : path_(save_root + QLatin1Char('/') + file_name()), lock_(path_)
{
    // A walk may take hours: only a dead holder makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

WalkLock::Outcome WalkLock::acquire()
{
    cause_.clear();
    // Each round takes a stale lock away; another instance may take the folder meanwhile.
    for (int round = 0; round < 20; ++round) {
        if (lock_.tryLock(0))
            return Outcome::Held;
        if (lock_.error() != QLockFile::LockFailedError)
            return Outcome::Unavailable;
        switch (judge_holder()) {
        case Holder::Live:
            return Outcome::Busy;
        case Holder::InTheWay:
            return Outcome::Blocked;
        case Holder::Pending:
            break;
        case Holder::Unknown:
            if (!remove_stale())
                return Outcome::Blocked;
            break;
        }
    }
    return Outcome::Busy;
}

WalkLock::Holder WalkLock::judge_holder()
{
    const QFileInfo info(path_);
    if (info.isSymLink() || info.isJunction())
        return Holder::Unknown;
    if (info.isDir()) {
        if (QDir(path_).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            return Holder::Unknown;
        cause_ = QStringLiteral("%1 是一个不空的文件夹，无法用来锁定保存文件夹。请移走它再开始下载。").arg(path_);
        return Holder::InTheWay;
    }
    if (!info.isFile())
        return Holder::Unknown; // whatever it is, no instance of ours made it

    // QLockFile has already found the process named in a readable lock of this host
    // alive; a lock whose holder cannot be told is waited on for the grace only, counted
    // from the file's last change, as its writer may still be filling it in.
    qint64 pid = 0;
    QString host;
    QString application;
    if (lock_.getLockInfo(&pid, &host, &application)
        && (host.isEmpty() || is_this_host(host)))
        return Holder::Live;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age >= 0 && age < grace_ms) {
        QThread::msleep(ulong(grace_ms - age));
        return Holder::Pending;
    }
    return Holder::Unknown;
}

bool WalkLock::remove_stale()
{
    const QFileInfo info(path_);
    if (info.isDir() && !info.isSymLink() && !info.isJunction()) {
        if (QDir().rmdir(path_))
            return true;
    } else if (QFile::remove(path_) || !QFileInfo(path_).exists()) {
        return true;
    }
    cause_ = QStringLiteral("无法移走过时的锁文件 %1").arg(path_);
    return false;
}
