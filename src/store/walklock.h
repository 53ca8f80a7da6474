#pragma once

#include <QLockFile>
#include <QString>

#include <functional>

// Lets one download walk at a time write into a save folder: a lock file in the save root,
// held from the start of a walk to its end and released with this object. Only a live
// process of ours on this host keeps the folder: the lock of a process that has died is
// taken over, and so, after a short grace, is a lock file that cannot be read (too long to
// be a lock, or junk), that names another host, or that is no plain file (a link, a named
// pipe, an empty folder). A take-over is made by one instance at a time, so of several that
// find the same stale lock together exactly one holds the folder.
class WalkLock {
public:
    enum class Outcome {
        Held,        // this walk has the folder to itself
        Busy,        // another running walk holds it
        Unavailable, // no lock file can be made there (no such folder, no write access)
        Blocked,     // something that cannot be taken away stands at the lock's name: see cause()
    };

    explicit WalkLock(const QString &save_root);

    Outcome acquire();
    // Gives the folder back before this object ends (nothing when it is not held).
    void release();

    // Why the lock could not be had, for Blocked.
    QString cause() const { return cause_; }
    QString path() const { return path_; }

    static QString file_name() { return QStringLiteral("ydown.lock"); }

    // How long a lock file nobody can vouch for is left alone: the time another instance
    // needs between creating its lock file and writing who holds it.
    static constexpr int grace_ms = 2000;

    // A lock file holds a few short lines; a longer file at its name is no lock of ours.
    static constexpr qint64 max_lock_bytes = 4096;

    // The moments of a take-over that tests widen, to show that instances taking the same
    // lock over never both hold the folder. Judged: the lock was found stale and the
    // take-over guard is not yet held, so another instance may take the lock over meanwhile.
    // UnderGuard: between the judgement made again under the guard and the lock's removal.
    enum class TakeOverMoment { Judged, UnderGuard };
    static void set_take_over_hook(TakeOverMoment moment, std::function<void()> hook);

private:
    enum class Holder { Live, Unknown, Pending, InTheWay, Gone };
    // What stands at the lock's name now. Pending: a lock nobody vouches for yet, within
    // its grace (pending_ms_ left).
    Holder judge_holder();
    // Whether QLockFile may read what stands at the lock's name: nothing, or a plain file
    // short enough to be a lock. It reads whatever it finds, and a named pipe's open or a
    // long file's first line would never end.
    bool safe_to_read() const;
    // Removes a lock judged stale and takes the folder, with the take-over guard held, so
    // no other instance removes the lock made here in its place.
    enum class TakeOver { Held, LookAgain, Failed };
    TakeOver take_over();

    QString path_;
    QLockFile lock_;
    QString cause_;
    int pending_ms_ = 0;
};
