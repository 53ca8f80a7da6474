#pragma once

#include <exception>

// The downloader was cancelled (the window is closing): the lesson in progress stopped
// without a record, and every later lesson is refused at once. Not a DownloadError: a
// cancelled lesson has no cause to report, whatever order callers catch in.
class DownloadCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "download cancelled"; }
};
