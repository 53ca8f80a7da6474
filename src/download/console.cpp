#include "console.h"

#include <QIODevice>

#include <csignal>
#include <cstdio>

namespace {
QIODevice *redirected_to = nullptr; // null: standard output
} // namespace

void Console::write_line(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // Failures are ignored on purpose: the lines are for watching, the files are the result.
    if (redirected_to) {
        redirected_to->write(bytes);
        return;
    }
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

Console::Redirect::Redirect(QIODevice *device) : previous_(redirected_to)
{
    redirected_to = device;
}

Console::Redirect::~Redirect()
{
    redirected_to = previous_;
}
