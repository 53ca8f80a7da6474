#pragma once

#include <QString>

#include <stdexcept>

// A lesson that could not be downloaded, with the cause in words the user can read.
class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString &cause) : std::runtime_error(cause.toStdString()), cause_(cause) {}
    const QString &cause() const { return cause_; }

private:
    QString cause_;
};
