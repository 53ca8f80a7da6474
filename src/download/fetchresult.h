#pragma once

#include <QString>

// The outcome of one HTTP transfer. A time-out is kept apart from every other failure
// because only time-outs are worth another attempt.
struct FetchResult {
    enum Status { Ok, TimedOut, Failed };

    Status status = Ok;
    // The cause in words when status is not Ok, naming the address or the file.
    QString error;
    // The address the body finally came from, after redirects.
    QString final_url;
    // The status code of the last reply; 0 when none came.
    long http_status = 0;

    bool ok() const { return status == Ok; }
};
