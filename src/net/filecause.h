#pragma once

#include <QCoreApplication>
#include <QString>

// Why a file or folder could not be used, in the user's words. The system's own text
// (English on most machines) follows in parentheses; a full disk is named as such.
class FileCause {
    Q_DECLARE_TR_FUNCTIONS(FileCause)

public:
    // reason: the system's text, such as QFile::errorString(); may be empty.
    static QString cannot_create(const QString &path, const QString &reason);
    static QString cannot_read(const QString &path, const QString &reason);
    static QString cannot_write(const QString &path, const QString &reason);
    static QString cannot_rename(const QString &from, const QString &to, const QString &reason);
    static QString cannot_create_folder(const QString &path);
    static QString cannot_replace(const QString &path);
    static QString not_utf8(const QString &path, int line);

    // Whether the system's text says the disk is full.
    static bool is_disk_full(const QString &reason);
};
