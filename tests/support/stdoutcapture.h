#pragma once

#include <QStringList>
#include <QTemporaryFile>

// Sends the process's standard output into a temporary file while the object lives,
// so a test can read the console lines the code under test printed.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // The lines printed so far, decoded as UTF-8.
    QStringList lines();

private:
    QTemporaryFile file_;
    int saved_fd_ = -1;
};
