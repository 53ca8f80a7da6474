/*
 * Builds HTML pages as strings from subjects, courses and lessons. The week and review pages share
 * the tag divs and the lesson lists, and write their subject blocks in the same order as the tags,
 * so that a tag and its block match by position. Headings, link targets, weeks and labels are
 * escaped; tags and the playlist address go in as given.
 */
#include "fixturepages.h"

namespace fixture_pages {

namespace {
QString items(const Course &course)
{
    QString html = QStringLiteral("<ul>");
    for (const auto &lesson : course.lessons) {
        // Passing both texts to one arg() call fills both places in a single pass, so a link
        // target that itself holds %2 is left alone.
        html += QStringLiteral("<li><a href=\"%1\"><img src=\"x.png\"><h3>%2</h3></a></li>")
                    .arg(lesson.second.toHtmlEscaped(), lesson.first.toHtmlEscaped());
    }
    return html + QStringLiteral("</ul>");
}

QString tag_divs(const QVector<Subject> &subjects)
{
    QString html = QStringLiteral("<div class=\"tabs\">");
    for (const Subject &subject : subjects)
        html += QStringLiteral("<div class=\"%1 tab\">%1</div>").arg(subject.tag);
    return html + QStringLiteral("</div>");
}
} // namespace

QVector<QPair<QString, QString>> lessons(const QString &prefix, int count, const QString &dir)
{
    QVector<QPair<QString, QString>> list;
    // The prefix is part of the path too: prefix a, count 2 and dir c give /c/a1.html and
    // /c/a2.html. The first arg() call fills %1 and %2, the second the remaining %3.
    for (int i = 1; i <= count; ++i)
        list.append({prefix + QString::number(i), QStringLiteral("/%1/%2%3.html").arg(dir, prefix).arg(i)});
    return list;
}

QByteArray week_page(const QStringList &weeks, const QVector<Subject> &subjects)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><title>week</title></head><body>"
                                  "<div class=\"ZhouYi_Xia\"><ul>");
    for (const QString &week : weeks)
        html += QStringLiteral("<li>") + week.toHtmlEscaped() + QStringLiteral("</li>");
    html += QStringLiteral("</ul></div>") + tag_divs(subjects);
    for (const Subject &subject : subjects) {
        html += QStringLiteral("<div class=\"ShengWu\">");
        // All labels come before the first course block, hence two loops. A course with an empty
        // label still gets its block, so there can be fewer labels than blocks.
        for (const Course &course : subject.courses) {
            if (!course.label.isEmpty())
                html += QStringLiteral("<div class=\"BiYi\">") + course.label.toHtmlEscaped() + QStringLiteral("</div>");
        }
        for (const Course &course : subject.courses)
            html += QStringLiteral("<div class=\"XueZhong\">") + items(course) + QStringLiteral("</div>");
        html += QStringLiteral("</div>");
    }
    return (html + QStringLiteral("</body></html>")).toUtf8();
}

QByteArray review_page(const QVector<Subject> &subjects)
{
    QString html = QStringLiteral("<!DOCTYPE html><html><body>") + tag_divs(subjects);
    for (const Subject &subject : subjects) {
        html += QStringLiteral("<div class=\"XueZhong\">");
        // A subject without courses keeps an empty block, or the later blocks would slip against
        // their tags.
        if (!subject.courses.isEmpty())
            html += items(subject.courses.first());
        html += QStringLiteral("</div>");
    }
    return (html + QStringLiteral("</body></html>")).toUtf8();
}

QByteArray lesson_page(const QString &playlist_address)
{
    return QStringLiteral("<!DOCTYPE html><html><head><script>var a = 1;</script></head><body>"
                          "<div id=\"player\"></div><script type=\"text/javascript\">\n"
                          "var player = new Player({\n  file: \"%1\", type: \"hls\",\n  autostart: false\n});\n"
                          "</script></body></html>")
        .arg(playlist_address)
        .toUtf8();
}

} // namespace fixture_pages
