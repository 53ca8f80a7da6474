#pragma once

#include <QString>

// The save folder chosen last, kept in the user's settings (the registry on Windows, a
// file under ~/.config on Linux) so the next start of the program begins with it.
class RememberedFolder {
public:
    // Empty when no folder was chosen yet.
    static QString load();
    static void store(const QString &folder);
};
