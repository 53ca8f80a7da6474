#pragma once

#include <QString>

#include <stdexcept>

// A page fetch that got no response at all (refused, no such host, time-out), or, for a
// lesson page, an answer that says to come back later after every retry.
class PageFetchError : public std::runtime_error {
public:
    // retried_ms: for a fault that may pass by itself, how long it was retried; -1 otherwise.
    PageFetchError(const QString &url, const QString &reason, qint64 retried_ms = -1)
        : std::runtime_error((url + QStringLiteral(": ") + reason).toStdString()), url_(url), reason_(reason),
          retried_ms_(retried_ms)
    {
    }
    const QString &url() const { return url_; }
    const QString &reason() const { return reason_; }
    bool transient() const { return retried_ms_ >= 0; }
    qint64 retried_ms() const { return retried_ms_; }

private:
    QString url_;
    QString reason_;
    qint64 retried_ms_;
};
