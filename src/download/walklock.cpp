#include "walklock.h"

WalkLock::WalkLock(const QString &save_root) : lock_(save_root + QLatin1Char('/') + file_name())
{
    // A walk may take hours: only a dead holder makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

WalkLock::Outcome WalkLock::acquire()
{
    if (lock_.tryLock(0))
        return Outcome::Held;
    return lock_.error() == QLockFile::LockFailedError ? Outcome::Busy : Outcome::Unavailable;
}
