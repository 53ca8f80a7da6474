#include "walklock.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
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

bool is_link(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// How long to wait before looking again while another instance takes a lock over.
constexpr unsigned long take_over_pause_ms = 20;
// How long a stale lock that will not go is tried again before the walk is refused.
constexpr qint64 remove_patience_ms = 2000;

std::function<void()> &take_over_hook(WalkLock::TakeOverMoment moment)
{
    static std::function<void()> hooks[2];
    return hooks[int(moment)];
}

void run_take_over_hook(WalkLock::TakeOverMoment moment)
{
    if (const std::function<void()> &hook = take_over_hook(moment))
        hook();
}
} // namespace

void WalkLock::set_take_over_hook(TakeOverMoment moment, std::function<void()> hook)
{
    take_over_hook(moment) = std::move(hook);
}

WalkLock::WalkLock(const QString &save_root)
    : path_(save_root + QLatin1Char('/') + file_name()), lock_(path_)
{
    // A walk may take hours: only a dead holder makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

void WalkLock::release()
{
    lock_.unlock();
}

WalkLock::Outcome WalkLock::acquire()
{
    cause_.clear();
    // Each round takes a stale lock away; another instance may take the folder meanwhile.
    for (int round = 0; round < 40; ++round) {
        if (safe_to_read()) {
            if (lock_.tryLock(0))
                return Outcome::Held;
            if (lock_.error() != QLockFile::LockFailedError)
                return Outcome::Unavailable;
        }
        switch (judge_holder()) {
        case Holder::Live:
            return Outcome::Busy;
        case Holder::InTheWay:
            return Outcome::Blocked;
        case Holder::Gone:
            break;
        case Holder::Pending:
            QThread::msleep(ulong(pending_ms_));
            break;
        case Holder::Unknown:
            run_take_over_hook(TakeOverMoment::Judged);
            switch (take_over()) {
            case TakeOver::Held:
                return Outcome::Held;
            case TakeOver::Failed:
                return Outcome::Blocked;
            case TakeOver::LookAgain:
                break;
            }
            break;
        }
    }
    return Outcome::Busy;
}

bool WalkLock::safe_to_read() const
{
    const QFileInfo info(path_);
    if (is_link(info))
        return false;
    if (!info.exists())
        return true;
    return info.isFile() && info.size() <= max_lock_bytes;
}

WalkLock::Holder WalkLock::judge_holder()
{
    const QFileInfo info(path_);
    if (is_link(info))
        return Holder::Unknown;
    if (!info.exists())
        return Holder::Gone;
    if (info.isDir()) {
        if (QDir(path_).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            return Holder::Unknown;
        cause_ = QStringLiteral("%1 是一个不空的文件夹，无法用来锁定保存文件夹。请移走它再开始下载。").arg(path_);
        return Holder::InTheWay;
    }
    if (!info.isFile())
        return Holder::Unknown; // a named pipe, a device: no instance of ours made it

    // QLockFile has already found the process named in a readable lock of this host
    // alive; a lock whose holder cannot be told is waited on for the grace only, counted
    // from the file's last change, as its writer may still be filling it in.
    qint64 pid = 0;
    QString host;
    QString application;
    if (info.size() <= max_lock_bytes && lock_.getLockInfo(&pid, &host, &application)
        && (host.isEmpty() || is_this_host(host)))
        return Holder::Live;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age >= 0 && age < grace_ms) {
        pending_ms_ = int(grace_ms - age);
        return Holder::Pending;
    }
    return Holder::Unknown;
}

WalkLock::TakeOver WalkLock::take_over()
{
    // The name QLockFile itself holds while it removes a stale lock, so a take-over here
    // and one inside QLockFile never overlap either.
    QLockFile guard(path_ + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0)) {
        QThread::msleep(take_over_pause_ms);
        return TakeOver::LookAgain;
    }
    // Judged again under the guard: another instance may have taken the lock over since.
    if (judge_holder() != Holder::Unknown)
        return TakeOver::LookAgain;
    run_take_over_hook(TakeOverMoment::UnderGuard);
    const QFileInfo info(path_);
    const auto remove = [&] { return info.isDir() && !is_link(info) ? QDir().rmdir(path_) : QFile::remove(path_); };
    // Windows removes no file that is open, and another instance may be reading this lock
    // at the moment: tried again for a while.
    const QDeadlineTimer patience(remove_patience_ms);
    bool removed = remove();
    while (!removed && QFileInfo::exists(path_) && !patience.hasExpired()) {
        QThread::msleep(take_over_pause_ms);
        removed = remove();
    }
    if (!removed && (QFileInfo::exists(path_) || QFileInfo(path_).isSymLink())) {
        cause_ = QStringLiteral("无法移走过时的锁文件 %1").arg(path_);
        return TakeOver::Failed;
    }
    // Made before the guard goes: an instance that judged the old lock stale judges this
    // one, once it has the guard, and finds it live.
    if (lock_.tryLock(0))
        return TakeOver::Held;
    return TakeOver::LookAgain;
}
