#pragma once

#include "curleasy.h"
#include "fetchresult.h"
#include "httprequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <memory>

class HttpEngine;

// One GET run by an HttpEngine, from HttpEngine::start to finished(). Whoever started
// it owns it; destroying it while it runs aborts it.
class HttpTransfer : public QObject {
    Q_OBJECT

public:
    ~HttpTransfer() override;

    const HttpRequest &request() const { return request_; }
    bool is_finished() const { return finished_; }
    // Valid once finished.
    const FetchResult &result() const { return result_; }
    // The body of a memory target.
    QByteArray take_body() { return std::move(body_); }
    // Body bytes received so far (for a file target, only those of a 2xx reply).
    qint64 bytes_received() const { return received_; }
    // The receive rate this transfer is held to now, in bytes per second: its share of the
    // engine's limit while in flight, 0 for none.
    qint64 receive_limit() const { return receive_limit_; }

    // Stops the transfer at once: the result is Cancelled, a file target is left as it
    // was and finished() is emitted before this returns. Nothing happens once finished.
    void abort();

Q_SIGNALS:
    // Body bytes received so far; emitted from the event loop, never from inside libcurl.
    void progress(qint64 bytes_received);
    // Emitted once; a receiver may destroy the transfer.
    void finished();

private:
    friend class HttpEngine;
    HttpTransfer(HttpEngine *engine, const HttpRequest &request);

    // Forgets the last try, so that the transfer can run again from its first byte.
    void reset_for_retry();
    // The retry budget is spent: a transient status of a request that keeps any reply's
    // body becomes a failure all the same.
    void give_up_retrying();
    // Sets up the easy handle; false (with the result set) when the request cannot run.
    bool prepare(std::unique_ptr<CurlEasy> curl);
    // Sorts libcurl's outcome into the result and settles the file target.
    void complete(CURLcode code);
    void end_at_once(FetchResult::Status status, const QString &error);
    // Writes the empty file of an empty range and ends as end_at_once does.
    void finish_empty_range();
    QString range_text() const;
    // The value of a header of the last reply, empty when it was not sent.
    QByteArray header(const char *name) const;
    // Whether the reply's headers promise the bytes asked for: no Content-Encoding that was
    // not asked for, and for a part, the range asked. Otherwise header_fault_ says why.
    bool headers_fit();
    void note_resource();
    void set_receive_limit(qint64 bytes_per_second);

    static size_t write_callback(char *data, size_t size, size_t count, void *self);
    size_t write(const char *data, size_t length);
    long http_status() const;
    bool open_part_file();
    void drop_part_file();
    // Renames the finished temporary file over the target; false (with write_error_) when that fails.
    bool put_in_place();
    QString part_path() const;

    HttpEngine *engine_;
    HttpRequest request_;
    std::unique_ptr<CurlEasy> curl_;
    QByteArray url_bytes_;
    QByteArray range_;
    QByteArray body_;
    QFile part_;
    QString write_error_;
    bool too_large_ = false;
    bool range_ignored_ = false;
    bool headers_checked_ = false;
    QString header_fault_;
    QByteArray first_bytes_; // for request_.check_body
    qint64 received_ = 0;
    qint64 reported_ = 0;
    qint64 receive_limit_ = 0;
    bool finished_ = false;
    FetchResult result_;

    // Retrying: since the first transient fault, the time spent waiting for the network
    // (which does not count against the budget), and what the last reply's Retry-After said.
    QElapsedTimer retry_clock_;
    QElapsedTimer parked_clock_;
    qint64 parked_ms_ = 0;
    qint64 retry_after_ms_ = -1;
    QTimer retry_timer_;
};
