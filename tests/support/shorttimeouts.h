#pragma once

#include "fetchsettings.h"

// Time-outs short enough for tests: a refused or stalled transfer fails within about a second.
inline FetchSettings short_timeouts()
{
    FetchSettings settings;
    settings.connect_timeout_ms = 2000;
    settings.low_speed_time_s = 1;
    return settings;
}
