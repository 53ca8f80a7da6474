#pragma once

#include <QString>

#include <functional>

// Opens folders in the desktop's file manager. `open` does the work and can be replaced
// (tests put a recorder there, so no file manager starts). No shell stands between the
// tool and the file manager: a folder or file name full of quotes, "$( )", back quotes,
// ";", "&", a leading "-" or a line break reaches it as one argument and runs nothing.
class FileManager {
public:
    // Opens folder; when file is given (a file inside folder), shows it selected where the
    // platform's file manager can be asked to, else just opens the folder.
    std::function<void(const QString &folder, const QString &file)> open = &FileManager::open_in_desktop;

    static void open_in_desktop(const QString &folder, const QString &file);

    // Explorer's command line that shows the file (an absolute path) selected:
    // `/select,"<path>"`, the path with "\" and quoted whole, as Explorer splits an unquoted
    // one at its commas. Empty for a path no Windows file can have (a quote or a control
    // character in it), which is then opened as its folder.
    static QString explorer_select_arguments(const QString &absolute_file);
};
