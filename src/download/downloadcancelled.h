#pragma once

#include "downloaderror.h"

// The downloader was cancelled (the window is closing): the lesson in progress stopped
// without a record, and every later lesson is refused at once.
class DownloadCancelled : public DownloadError {
public:
    DownloadCancelled() : DownloadError(QStringLiteral("下载已取消")) {}
};
