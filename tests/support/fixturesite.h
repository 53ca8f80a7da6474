#pragma once

#include "localhttpserver.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

// A small course site on 127.0.0.1 that answers for any host: the program reaches it
// through the standard http_proxy variable, so its built-in site address stays untouched.
// Serves the pages set with set_page (404 otherwise) and counts every request by path.
class FixtureSite {
public:
    FixtureSite();
    // Ends the delays still running, so the server stops at once.
    ~FixtureSite();

    void set_page(const QString &path, const QByteArray &body, const QByteArray &content_type = "text/html");
    void remove_page(const QString &path);
    // Answers the path with the status and a short error page, in place of its page;
    // 0 serves the page again.
    void set_status(const QString &path, int status);
    // Answers the path only after the delay: a stalled server for shortened time-outs.
    void set_delay(const QString &path, int milliseconds);

    // Answers the path with a body that never ends: 10 bytes every 100 ms until the
    // client hangs up, which hangups() counts.
    void set_drip(const QString &path);
    int hangups() const { return hangups_; }

    // Paths asked for with GET so far, in order, without scheme and host (HEAD requests
    // are answered alike but not counted).
    QStringList requests() const;
    int hits(const QString &path) const;
    void clear_requests();

    QString base_url() const { return server_.base_url(); }
    LocalHttpServer &server() { return server_; }

private:
    struct Page {
        QByteArray body;
        QByteArray content_type;
    };
    mutable std::mutex mutex_;
    QMap<QString, Page> pages_;
    QMap<QString, int> delays_;
    QMap<QString, int> statuses_;
    QSet<QString> drips_;
    std::atomic<int> hangups_{0};
    std::atomic<bool> stopping_{false};
    std::condition_variable stopping_changed_;
    QStringList requests_;
    LocalHttpServer server_;
};
