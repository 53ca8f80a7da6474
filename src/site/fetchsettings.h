#pragma once

// Time-outs of every HTTP transfer the tool makes. Tests shorten them.
struct FetchSettings {
    // Give up when no connection is made within this time.
    long connect_timeout_ms = 10000;
    // A transfer that receives less than low_speed_limit bytes per second
    // for low_speed_time_s seconds has timed out (a stall).
    long low_speed_limit = 1;
    long low_speed_time_s = 20;
};
