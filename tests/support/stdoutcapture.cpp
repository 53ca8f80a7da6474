/*
 * Swaps the descriptor beneath stdout for a temporary file's, flushing stdio's buffer before each
 * swap so text lands on the side where it was printed.
 */
#include "stdoutcapture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    file_.open();
    std::fflush(stdout);
    saved_fd_ = dup(STDOUT_FILENO);
    dup2(file_.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
}

QStringList StdoutCapture::lines()
{
    std::fflush(stdout);
    // A handle of its own, since file_ shares its offset with standard output and reading through
    // it would move the next write.
    QFile reader(file_.fileName());
    reader.open(QIODevice::ReadOnly);
    QString text = QString::fromUtf8(reader.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}
