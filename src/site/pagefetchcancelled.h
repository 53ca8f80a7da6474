#pragma once

#include "pagefetcherror.h"

// A page fetch that was aborted before its reply was in (the window is closing). Callers
// leave quietly: there is nobody left to tell.
class PageFetchCancelled : public PageFetchError {
public:
    explicit PageFetchCancelled(const QString &url) : PageFetchError(url, QStringLiteral("cancelled")) {}
};
