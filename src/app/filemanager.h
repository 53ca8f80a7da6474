#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Opens folders in the desktop's file manager. `open` does the work and can be replaced
// (tests put a recorder there, so no file manager starts). No shell stands between the
// tool and the file manager: a folder or file name full of quotes, "$( )", back quotes,
// ";", "&", a leading "-" or a line break reaches it as one argument and runs nothing.
// When no file manager can be started for a folder, cannot_open() names it.
class FileManager : public QObject {
    Q_OBJECT

public:
    explicit FileManager(QObject *parent = nullptr);

    // Opens folder; when file is given (a file inside folder), shows it selected where the
    // platform's file manager can be asked to, else just opens the folder.
    std::function<void(const QString &folder, const QString &file)> open;

    // As open() does by default. When no file manager can be started (none is installed,
    // the desktop's opener gives up, Explorer does not start), reporter, if given, emits
    // cannot_open(folder): at once, or when the desktop's opener has ended.
    static void open_in_desktop(const QString &folder, const QString &file, FileManager *reporter = nullptr);

    // Explorer's command line that shows the file (an absolute path) selected:
    // `/select,"<path>"`, the path with "\" and quoted whole, as Explorer splits an unquoted
    // one at its commas. Empty for a path no Windows file can have (a quote or a control
    // character in it), which is then opened as its folder.
    static QString explorer_select_arguments(const QString &absolute_file);

Q_SIGNALS:
    void cannot_open(const QString &folder);
};
