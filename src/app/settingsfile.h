#pragma once

#include <QString>
#include <QStringList>

// The user's settings file, looked at before QSettings reads it: QSettings reads a whole
// file when made, blocks on a named pipe, reads a device without end and turns a value
// written as "@Variant(…)" into whatever it holds, an image of any size included. A file
// that is no regular file, larger than max_size, or holding such a value is set aside as
// "<name>.unreadable" with one console line, and the program starts without it. The Windows
// registry has no file: nothing to look at there.
class SettingsFile {
public:
    static constexpr qint64 max_size = 4 * 1024 * 1024;

    // Call before anything makes a QSettings of the program.
    static void guard();
    // False when a file could not be set aside: the settings are then neither read nor
    // written in this run.
    static bool usable();

    // The files QSettings() reads first: the program's own and its maker's, in the user's
    // settings folder; empty where the settings are kept in the registry.
    static QStringList paths();
    // What makes the text of a settings file unfit for QSettings; empty when it is fit.
    static QString unfit_text(const QByteArray &text);
};
