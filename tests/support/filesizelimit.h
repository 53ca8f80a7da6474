#pragma once

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/resource.h>
#endif

// While it lives, files of this process cannot grow past the limit: a write that crosses
// it is cut short, as on a disk that fills up. Windows has no such limit.
class FileSizeLimit {
public:
#ifdef Q_OS_WIN
    static constexpr bool available = false;
    explicit FileSizeLimit(qint64) {}
#else
    static constexpr bool available = true;
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_signal_);
    }

private:
    rlimit saved_{};
    void (*saved_signal_)(int) = nullptr;
#endif
public:
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};
