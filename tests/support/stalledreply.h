#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

// The body of a stalled reply: a byte every 100 ms, far below any time-out's floor, so the
// client gives up however slow the machine; the first bytes after it has hung up fail, and
// the server's thread is free again. Ends early once released is set (under mutex). Returns
// false, which closes the connection.
inline bool drip_until_hung_up(httplib::DataSink &sink, std::mutex &mutex, std::condition_variable &released_signal,
                               const bool &released)
{
    for (int tick = 0; tick < 300; ++tick) {
        {
            std::unique_lock<std::mutex> wait(mutex);
            if (released_signal.wait_for(wait, std::chrono::milliseconds(100), [&released] { return released; }))
                return false;
        }
        if (!sink.write("s", 1))
            return false;
    }
    return false;
}
