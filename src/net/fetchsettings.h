#pragma once

#include <QtGlobal>

// Limits of every HTTP transfer the tool makes. Tests shorten the time-outs.
struct FetchSettings {
    // Give up when no connection is made within this time.
    long connect_timeout_ms = 10000;
    // A transfer that receives less than low_speed_limit bytes per second for
    // low_speed_time_s seconds has timed out: a stall, and a drip is a stall too.
    long low_speed_limit = 1024;
    long low_speed_time_s = 20;
    // A page fetch ends after this long whatever its rate.
    long page_timeout_ms = 60000;

    // Bodies larger than these are failures.
    qint64 page_max_bytes = qint64(32) * 1024 * 1024;
    qint64 playlist_max_bytes = qint64(16) * 1024 * 1024;
    qint64 segment_max_bytes = qint64(2) * 1024 * 1024 * 1024;

    // A request that asks for it (HttpRequest::retry_transient) tries a transient fault
    // again after retry_base_ms, doubling up to retry_cap_ms (each wait ±20 %), and a
    // server's Retry-After up to retry_after_cap_ms, for retry_budget_ms of retrying in
    // all; 0 tries nothing again. Time spent waiting for the network does not count.
    long retry_base_ms = 1000;
    long retry_cap_ms = 60000;
    long retry_after_cap_ms = 10 * 60 * 1000;
    long retry_budget_ms = 10 * 60 * 1000;
    // When every request for this long failed without reaching a server, the network is
    // taken as gone: retries wait, and one of them goes out every probe_interval_ms to
    // find out whether it is back.
    long offline_after_ms = 30000;
    long probe_interval_ms = 15000;

    // Segment transfers of one lesson in flight at once, and connections per host.
    static constexpr int segments_in_flight = 4;
    static constexpr long max_host_connections = 4;
};
