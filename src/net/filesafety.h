#pragma once

#include <QString>

class QFile;

// Checks and steps that keep the files this tool writes its own and whole on the disk.
class FileSafety {
public:
    // Why the file at path must not be read or written through: it is a symbolic link (or a
    // junction), or a file with more than one name (a hard link). Empty when it is a plain
    // file, a folder, or nothing is there.
    static QString link_problem(const QString &path);

    // The same for a file just opened: it has more than one name, or it is no longer the
    // plain file at its path (a link was put there between the check and the open).
    static QString opened_link_problem(const QFile &file);

    // Why nothing may be read from or written to path: something is there that is neither a
    // file, a folder nor a link (a named pipe, a device, a socket), whose open or read could
    // wait for ever. Empty otherwise.
    static QString special_file_problem(const QString &path);

    // Writes every byte or fails (the file's errorString() then tells why); on an unbuffered
    // file a full disk is reported by the write that meets it.
    static bool write_all(QFile &file, const char *data, qint64 size);

    // Pushes what was written to the open file down to the disk.
    static bool sync(const QFile &file);
    // Starts writing the given bytes of the file to the disk, and waits until the bytes
    // before settled_end whose writing started earlier are on it, so that the data not yet
    // on the disk stays bounded and a later sync has little left to do. Does nothing where
    // the system offers no such call.
    static void write_back(const QFile &file, qint64 offset, qint64 length, qint64 settled_end);

    // Makes renames inside the folder durable. Windows needs nothing: its rename writes through.
    static void sync_folder(const QString &folder);

    // Renames from over to in one step, replacing what is at to (a link there is replaced,
    // never followed). Where another program holds to open so that it cannot be replaced
    // (Windows), the rename is tried again for up to 2 s. On failure error holds the
    // system's reason.
    static bool replace(const QString &from, const QString &to, QString *error);
};
