#pragma once

#include <QString>

#include <functional>

// Opens folders in the desktop's file manager. `open` does the work and can be replaced
// (tests put a recorder there, so no file manager starts).
class FileManager {
public:
    // Opens folder; when file is given (a file inside folder), shows it selected where the
    // platform's file manager can be asked to, else just opens the folder.
    std::function<void(const QString &folder, const QString &file)> open = &FileManager::open_in_desktop;

    static void open_in_desktop(const QString &folder, const QString &file);
};
