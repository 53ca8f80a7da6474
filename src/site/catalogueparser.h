#pragma once

#include "catalogue.h"
#include "htmldocument.h"

// Reads a catalogue page into the week list, or into the catalogue of subjects and lessons.
// Stateless: every parse starts from an empty result.
//
// Each read takes at most max_text_bytes of text from the page (week names, labels and
// headings together) and throws MalformedPage for a page that would give more.
class CatalogueParser {
public:
    static constexpr qint64 max_text_bytes = 4 * 1024 * 1024;

    // Week names of a grade's page for week index 1, in page order.
    static QStringList parse_weeks(const HtmlDocument &document);
    // The one page of a review grade (grades 10 and 12).
    static CataloguePage parse_review_page(const HtmlDocument &document);
    // The page of one week.
    static CataloguePage parse_week_page(const HtmlDocument &document);

    // Adds the lessons of the lesson items to the course list; items that yield no lesson are skipped.
    static void join_dict(const QVector<HtmlElement> &list_obj, CourseList &course_list);
    // Display title of a lesson from its page path and the raw text of its heading.
    static QString title_format(const QString &href, const QString &title);
};
