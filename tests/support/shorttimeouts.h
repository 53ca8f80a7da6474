#pragma once

#include "fetchsettings.h"

// Time-outs short enough for tests: a refused or stalled transfer fails within about a
// second. Transient faults are not retried, so a test sees each fault as it comes.
inline FetchSettings short_timeouts()
{
    FetchSettings settings;
    settings.connect_timeout_ms = 2000;
    settings.low_speed_time_s = 1;
    settings.retry_budget_ms = 0;
    return settings;
}

// As short_timeouts(), with transient faults retried after waits of a few tens of
// milliseconds (a server's Retry-After shortened alike), the network taken as gone after
// offline_after_ms without a reply and probed every 200 ms.
inline FetchSettings quick_retries(long offline_after_ms = 60000)
{
    FetchSettings settings = short_timeouts();
    settings.retry_base_ms = 20;
    settings.retry_cap_ms = 100;
    settings.retry_after_cap_ms = 150;
    settings.retry_budget_ms = 20000;
    settings.offline_after_ms = offline_after_ms;
    settings.probe_interval_ms = 200;
    return settings;
}
