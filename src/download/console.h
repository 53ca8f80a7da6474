#pragma once

#include <QString>

// Standard output as this tool uses it: plain UTF-8 lines, written best-effort. A console
// that is closed or fails never stops a download.
class Console {
public:
    static void write_line(const QString &line);

    // A console whose reading end is gone (a closed pipe) must not end the process; the
    // lines written to it are then lost. Call once at start-up.
    static void ignore_broken_pipe();
};
