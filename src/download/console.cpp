#include "console.h"

#include <QIODevice>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {
QIODevice *redirected_to = nullptr; // null: standard output
} // namespace

namespace {
#ifdef Q_OS_WIN
// A Windows console shows bytes in its own code page (936 on a Chinese system), so UTF-8
// would read as garbage there: it is given the text as UTF-16. Standard output that is
// a file or a pipe gets the same bytes as on other systems, without "\r" added.
bool written_to_console(const QString &line)
{
    const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
        _setmode(_fileno(stdout), _O_BINARY);
        return false;
    }
    std::fflush(stdout);
    const QString text = line + QLatin1Char('\n');
    DWORD written = 0;
    WriteConsoleW(out, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()), &written, nullptr);
    return true;
}
#else
bool written_to_console(const QString &)
{
    return false;
}
#endif
} // namespace

void Console::write_line(const QString &line)
{
    // Failures are ignored on purpose: the lines are for watching, the files are the result.
    if (redirected_to) {
        redirected_to->write(line.toUtf8() + '\n');
        return;
    }
    if (written_to_console(line))
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()))
        std::clearerr(stdout);
    if (std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

void Console::ignore_broken_pipe()
{
#ifdef Q_OS_UNIX
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void Console::attach_parent_console()
{
#ifdef Q_OS_WIN
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN)
        return; // a file, a pipe or a console handed over by whoever started the program
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return; // started by a double-click or a shortcut: nobody reads the lines
    FILE *stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) == 0)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    freopen_s(&stream, "CONOUT$", "w", stderr);
#endif
}

Console::Redirect::Redirect(QIODevice *device) : previous_(redirected_to)
{
    redirected_to = device;
}

Console::Redirect::~Redirect()
{
    redirected_to = previous_;
}
