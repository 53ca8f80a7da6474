#pragma once

#include <QString>

// A text file of UTF-8 lines that is only ever appended to: the download record
// ("ydown.txt") and the failure logs. A line goes in whole or not at all, and neither file
// is read or written through a link.
class RecordFile {
public:
    explicit RecordFile(const QString &path);

    struct Lookup {
        bool found = false;
        // Bytes of a torn last line that were cut off (0 when the file was sound).
        qint64 cut_bytes = 0;
    };

    // Whether a line of the file ends with the lesson id; an empty id is never found.
    // A missing file is created empty. A last line without a line end that is not valid
    // UTF-8 was torn by a crash during an append: it is cut off. Any other line that is not
    // valid UTF-8 is an error. Throws DownloadError.
    Lookup find_id(const QString &lesson_id);

    // Appends text and a line end (after a line end of its own when the file's last line
    // lacks one). A write that fails part way is undone. Throws DownloadError.
    void append_line(const QString &text);

    QString path() const { return path_; }

private:
    void refuse_link() const;
    void refuse_opened_link(const class QFile &file) const;

    QString path_;
};
