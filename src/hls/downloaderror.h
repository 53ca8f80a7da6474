#pragma once

#include <QString>

#include <stdexcept>

// A lesson that could not be downloaded, with the cause in words the user can read.
class DownloadError : public std::runtime_error {
public:
    // retried_ms: for a fault that may pass by itself, how long it was retried before this
    // gave up; -1 for one that will not pass.
    explicit DownloadError(const QString &cause, qint64 retried_ms = -1)
        : std::runtime_error(cause.toStdString()), cause_(cause), retried_ms_(retried_ms)
    {
    }
    const QString &cause() const { return cause_; }
    bool transient() const { return retried_ms_ >= 0; }
    qint64 retried_ms() const { return retried_ms_; }

private:
    QString cause_;
    qint64 retried_ms_;
};
