#pragma once

#include "fetchsettings.h"
#include "httprequest.h"
#include "htmldocument.h"
#include "pagefetchcancelled.h"
#include "pagefetcherror.h"

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class HttpEngine;

// The one way to the course site's HTML pages: page addresses and page fetches.
class SiteClient {
public:
    // The course site's scheme and host, fixed when the program is built.
    static QString base_address();
    // The fixed request headers sent with every page fetch, in this order.
    static const QList<QPair<QByteArray, QByteArray>> &header();

    // With an engine of its own.
    explicit SiteClient(const QString &base = base_address(), const FetchSettings &settings = {});
    // On a shared engine, which must outlive the client.
    SiteClient(const QString &base, HttpEngine &engine);
    ~SiteClient();
    SiteClient(const SiteClient &) = delete;
    SiteClient &operator=(const SiteClient &) = delete;

    QString catalogue_page_url(int grade_id, int index) const;
    QString lesson_page_url(const QString &path) const;

    // Fetches and parses a page, whatever its status, and returns when it has arrived.
    // Meanwhile the event loop runs without user input, so no handler is entered again.
    // Throws PageFetchError when no response arrives (also for a page above the size
    // cap or beyond the overall time limit), PageFetchCancelled when the engine's
    // transfers are aborted meanwhile.
    HtmlDocument get_html(const QString &url);
    // A lesson page, fetched for a download walk: a transient fault (see RetryPolicy) is
    // tried again within the engine's retry budget, and a status that says to come back
    // later is a PageFetchError once the budget is spent, never a page to read. The event
    // loop takes user input meanwhile, so that the walk can be stopped while it waits.
    HtmlDocument get_lesson_html(const QString &url);
    // The HTTP status of the last page that arrived (200 for a page found, 404 for none).
    long last_status() const { return last_status_; }

private:
    HtmlDocument fetch(HttpRequest request, QEventLoop::ProcessEventsFlags flags);

    QString base_;
    std::unique_ptr<HttpEngine> own_engine_;
    HttpEngine *engine_;
    long last_status_ = 0;
};
