#pragma once

#include "curleasy.h"
#include "fetchsettings.h"
#include "htmldocument.h"
#include "pagefetcherror.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The one way to the course site's HTML pages: page addresses and page fetches.
class SiteClient {
public:
    // The course site's scheme and host, fixed when the program is built.
    static QString base_address();
    // The fixed request headers sent with every page fetch, in this order.
    static const QList<QPair<QByteArray, QByteArray>> &header();

    explicit SiteClient(const QString &base = base_address(), const FetchSettings &settings = {});

    QString catalogue_page_url(int grade_id, int index) const;
    QString lesson_page_url(const QString &path) const;

    // Fetches and parses a page, whatever its status. Throws PageFetchError when no
    // response arrives.
    HtmlDocument get_html(const QString &url);

private:
    QString base_;
    FetchSettings settings_;
    CurlEasy curl_;
};
