#pragma once

#include "fetchsettings.h"

#include <QByteArray>
#include <QDateTime>

#include <curl/curl.h>

// Which faults of a transfer may pass by themselves, and how long to wait before the next
// try. Transient: no connection (refused, no such name, no connection made in time), a
// connection reset or closed before the body was whole, a TLS handshake cut off, and the
// statuses 408, 425, 429, 500, 502, 503 and 504. Everything else fails at once.
class RetryPolicy {
public:
    static bool is_transient_status(long status);
    // connected: a connection to the server was made (libcurl's connect time is known).
    static bool is_transient(CURLcode code, bool connected);
    // Whether the fault reached no server at all, what a network that is down looks like:
    // answered tells whether any reply (a status line) came.
    static bool is_connection_level(CURLcode code, bool answered);

    // The wait before the retry-th retry (from 1): retry_base_ms doubled each time up to
    // retry_cap_ms, spread by jitter (from -1 to 1) over ±20 %, so transfers that failed
    // together do not come back together.
    static qint64 backoff_ms(int retry, const FetchSettings &settings, double jitter);
    // A random jitter for backoff_ms.
    static double random_jitter();

    // What a Retry-After header asks for, in milliseconds from now: seconds, or an HTTP
    // date. -1 when there is none or it cannot be read; a date in the past is 0.
    static qint64 retry_after_ms(const QByteArray &value, const QDateTime &now = QDateTime::currentDateTimeUtc());
};
