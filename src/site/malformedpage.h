#pragma once

#include <QString>

#include <stdexcept>

// A page that was fetched but is refused unread: its shape would cost more time or
// memory than any real page of the site does. The reason is shown to the user as is.
class MalformedPage : public std::runtime_error {
public:
    explicit MalformedPage(const QString &reason) : std::runtime_error(reason.toStdString()), reason_(reason) {}
    const QString &reason() const { return reason_; }

private:
    QString reason_;
};
