#pragma once

#include <QString>

// The outcome of one HTTP transfer. A time-out is kept apart from every other failure
// because only time-outs are worth another attempt; a transfer stopped by its owner is
// Cancelled.
struct FetchResult {
    enum Status { Ok, TimedOut, Failed, Cancelled };

    Status status = Ok;
    // The cause in words when status is not Ok, naming the address or the file.
    QString error;
    // The same cause without the address.
    QString reason;
    // The address the body finally came from, after redirects.
    QString final_url;
    // The status code of the last reply, 0 when none arrived.
    long http_status = 0;

    // What the last reply said of its resource: its validators (empty when not sent), its
    // Content-Type, and the resource's whole length (from Content-Range for a part, else
    // from Content-Length; -1 when not told).
    QByteArray etag;
    QByteArray last_modified;
    QString content_type;
    qint64 resource_length = -1;
    // The reply told neither its length nor its end (no Content-Length, no chunks): only
    // the server closing the connection ended the body, so a body cut short looks whole.
    bool ended_by_close = false;

    // The fault may pass by itself (see RetryPolicy); connection_level: no server was
    // reached at all (refused, reset before a reply, no such name, no connection made).
    bool transient = false;
    bool connection_level = false;
    // For a request that retries transient faults: how many retries it took, and how long
    // it went on retrying (waits for the network left out).
    int retries = 0;
    qint64 retried_ms = 0;

    bool ok() const { return status == Ok; }
    // How long a transient fault was retried before the transfer gave up; -1 for a fault
    // that is not transient.
    qint64 transient_retried_ms() const { return transient ? retried_ms : -1; }
};
