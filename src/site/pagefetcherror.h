#pragma once

#include <QString>

#include <stdexcept>

// A page fetch that got no response at all: refused, no such host, time-out.
class PageFetchError : public std::runtime_error {
public:
    PageFetchError(const QString &url, const QString &reason)
        : std::runtime_error((url + QStringLiteral(": ") + reason).toStdString()), url_(url), reason_(reason)
    {
    }
    const QString &url() const { return url_; }
    const QString &reason() const { return reason_; }

private:
    QString url_;
    QString reason_;
};
