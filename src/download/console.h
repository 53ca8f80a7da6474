#pragma once

#include <QString>

class QIODevice;

// Standard output as this tool uses it: plain lines, written best-effort, as UTF-8 bytes
// with "\n" into a file or a pipe, as text a Windows console shows in any code page. A
// console that is closed or fails never stops a download.
class Console {
public:
    // Writes the line and its line end in one write, to standard output or to the
    // device of the innermost Redirect alive.
    static void write_line(const QString &line);

    // A console whose reading end is gone (a closed pipe) must not end the process; the
    // lines written to it are then lost. Call once at start-up.
    static void ignore_broken_pipe();

    // A Windows program without a console of its own (a window program) that was started
    // from a console (cmd, PowerShell) writes its lines into that console; output sent to
    // a file or a pipe stays there. Nothing to do elsewhere. Call once at start-up.
    static void attach_parent_console();

    // While it lives, every line goes to device instead (not owned; it must outlive the
    // redirect). Redirects nest: when one ends, the target in place before it is back.
    // Make and end them on the thread that writes the lines, innermost first.
    class Redirect {
    public:
        explicit Redirect(QIODevice *device);
        ~Redirect();
        Redirect(const Redirect &) = delete;
        Redirect &operator=(const Redirect &) = delete;

    private:
        QIODevice *previous_;
    };
};
