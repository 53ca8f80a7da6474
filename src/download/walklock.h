#pragma once

#include <QLockFile>
#include <QString>

// Lets one download walk at a time write into a save folder: a lock file in the save root,
// held from the start of a walk to its end and released with this object. The lock of a
// process that has died is taken over.
class WalkLock {
public:
    enum class Outcome {
        Held,        // this walk has the folder to itself
        Busy,        // another running walk holds it
        Unavailable, // no lock file can be made there (no such folder, no write access)
    };

    explicit WalkLock(const QString &save_root);

    Outcome acquire();

    static QString file_name() { return QStringLiteral("ydown.lock"); }

private:
    QLockFile lock_;
};
