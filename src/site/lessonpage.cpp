/*
 * Finds the playlist address in a lesson page's scripts and derives a lesson id from a page path.
 * Finding the address takes two patterns: a loose one picks the script, and a strict one then
 * reads the address from it.
 */
#include "lessonpage.h"

#include <QRegularExpression>

LessonPage::PlaylistAddress LessonPage::find_playlist_address(const HtmlDocument &document)
{
    // The dot also matches line breaks here, so a quote on a later line is enough to pick the
    // script.
    static const QRegularExpression qualifies(QStringLiteral("file: \"(.*)\""),
                                              QRegularExpression::MultilineOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
    // The capture ends at the first quote after the opener on the same line.
    static const QRegularExpression same_line(QStringLiteral("file: \"([^\"\\n]*)\""));

    const HtmlElement script = document.find_first_by_text(QStringLiteral("script"), qualifies);
    if (script.is_null())
        return {false, QString(), no_address_cause()};
    const QRegularExpressionMatch match = same_line.match(script.text());
    if (!match.hasMatch())
        return {false, QString(), open_quote_cause()};
    return {true, match.captured(1), QString()};
}

QString LessonPage::lesson_id(const QString &path)
{
    // A path ending in "lessons/12.html" gives "12"; a path without a slash is taken whole.
    QString last = path.section(QLatin1Char('/'), -1);
    return last.remove(QStringLiteral(".html"));
}
