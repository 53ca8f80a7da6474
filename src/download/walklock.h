#pragma once

#include <QLockFile>
#include <QString>

// Lets one download walk at a time write into a save folder: a lock file in the save root,
// held from the start of a walk to its end and released with this object. Only a live
// process of ours on this host keeps the folder: the lock of a process that has died is
// taken over, and so, after a short grace, is a lock file that cannot be read, that names
// another host, or that is no plain file (a link; an empty folder).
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

    // Why the lock could not be had, for Blocked.
    QString cause() const { return cause_; }
    QString path() const { return path_; }

    static QString file_name() { return QStringLiteral("ydown.lock"); }

    // How long a lock file nobody can vouch for is left alone: the time another instance
    // needs between creating its lock file and writing who holds it.
    static constexpr int grace_ms = 2000;

private:
    enum class Holder { Live, Unknown, Pending, InTheWay };
    Holder judge_holder();
    bool remove_stale();

    QString path_;
    QLockFile lock_;
    QString cause_;
};
