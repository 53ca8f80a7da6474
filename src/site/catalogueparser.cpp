#include "catalogueparser.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

// A class name that marks a tag div: a lower-case ASCII letter first, an ASCII digit
// somewhere after it.
const QRegularExpression &tag_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z].*[0-9]"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

QString mark_of_duplicate(int occurrence)
{
    // The second lesson of a title is marked "(同名)", the third "(同名2)", and so on.
    if (occurrence <= 1)
        return QStringLiteral("(同名)");
    return QStringLiteral("(同名%1)").arg(occurrence);
}

// Titles taken in one course list, with the next duplicate mark worth trying per title,
// so that many lessons of one title cost no rescan of the marks already handed out.
class TitleRegistry {
public:
    explicit TitleRegistry(const CourseList &course_list)
    {
        taken_.reserve(course_list.lessons.size());
        for (const Lesson &lesson : course_list.lessons)
            taken_.insert(lesson.title);
    }

    // The title itself when it is free, else the first marked form of it not yet taken.
    QString claim(const QString &title)
    {
        if (!taken_.contains(title)) {
            taken_.insert(title);
            return title;
        }
        int &occurrence = next_mark_[title];
        if (occurrence == 0)
            occurrence = 1;
        QString candidate = title + mark_of_duplicate(occurrence);
        while (taken_.contains(candidate))
            candidate = title + mark_of_duplicate(++occurrence);
        ++occurrence;
        taken_.insert(candidate);
        return candidate;
    }

private:
    QSet<QString> taken_;
    QHash<QString, int> next_mark_;
};

QString subject_tag(const HtmlElement &tag_div)
{
    return tag_div.class_names().value(0);
}

CourseList course_list_from(const HtmlElement &branch, const QString &type)
{
    CourseList course_list;
    course_list.type = type;
    CatalogueParser::join_dict(branch.select(QStringLiteral("li")), course_list);
    return course_list;
}

} // namespace

QStringList CatalogueParser::parse_weeks(const HtmlDocument &document)
{
    QStringList weeks;
    const QVector<HtmlElement> items = document.select(QStringLiteral(".ZhouYi_Xia li"));
    weeks.reserve(items.size());
    for (const HtmlElement &item : items)
        weeks.append(item.text());
    return weeks;
}

CataloguePage CatalogueParser::parse_review_page(const HtmlDocument &document)
{
    const QVector<HtmlElement> tag_divs = document.find_all_by_class(QStringLiteral("div"), tag_pattern());
    const QVector<HtmlElement> blocks = document.select(QStringLiteral(".XueZhong"));
    const int pairs = std::min(tag_divs.size(), blocks.size());

    CataloguePage page;
    for (int i = 0; i < pairs; ++i) {
        const QString tag = subject_tag(tag_divs[i]);
        page.tags.append(tag);
        page.catalogue.insert(tag, course_list_from(blocks[i], CourseList::default_type()));
    }
    return page;
}

CataloguePage CatalogueParser::parse_week_page(const HtmlDocument &document)
{
    const QVector<HtmlElement> tag_divs = document.find_all_by_class(QStringLiteral("div"), tag_pattern());
    const QVector<HtmlElement> blocks = document.select(QStringLiteral(".ShengWu"));
    const int pairs = std::min(tag_divs.size(), blocks.size());

    CataloguePage page;
    for (int i = 0; i < pairs; ++i) {
        const QString tag = subject_tag(tag_divs[i]);
        const QVector<HtmlElement> branches = blocks[i].select(QStringLiteral(".XueZhong"));
        const QVector<HtmlElement> labels = blocks[i].select(QStringLiteral(".BiYi"));
        page.tags.append(tag);

        if (branches.size() == 1) {
            const QString type = labels.isEmpty() ? CourseList::default_type() : labels.first().text();
            page.catalogue.insert(tag, course_list_from(branches.first(), type));
            continue;
        }
        // No branch or several: one course list per labelled branch; a branch or label
        // left without a partner is dropped.
        QVector<CourseList> sequence;
        const int labelled = std::min(branches.size(), labels.size());
        sequence.reserve(labelled);
        for (int b = 0; b < labelled; ++b)
            sequence.append(course_list_from(branches[b], labels[b].text()));
        page.catalogue.insert(tag, sequence);
    }
    return page;
}

void CatalogueParser::join_dict(const QVector<HtmlElement> &list_obj, CourseList &course_list)
{
    static const QString void_link = QStringLiteral("javascript:void(0);");
    const QString href = QStringLiteral("href");
    const QString anchor = QStringLiteral("a");
    const QString heading_tag = QStringLiteral("h3");

    TitleRegistry titles(course_list);
    course_list.lessons.reserve(course_list.lessons.size() + list_obj.size());
    for (const HtmlElement &item : list_obj) {
        const HtmlElement link = item.first_descendant(anchor);
        if (link.is_null() || !link.has_attribute(href))
            continue;
        const QString path = link.attribute(href);
        if (path == void_link)
            continue;
        const HtmlElement heading = item.first_descendant(heading_tag);
        if (heading.is_null())
            continue;
        const QString title = titles.claim(title_format(path, heading.text()));
        course_list.lessons.append(Lesson{title, path});
    }
}

QString CatalogueParser::title_format(const QString &href, const QString &title)
{
    QString cleaned;
    cleaned.reserve(title.size());
    for (const QChar c : title) {
        if (c != QLatin1Char('?') && c != QLatin1Char('*') && c != QLatin1Char('\t') && c != QLatin1Char('\n')
            && c != QLatin1Char('\r'))
            cleaned.append(c);
    }

    if (href.contains(QLatin1String("weike")))
        return QStringLiteral("微课-") + cleaned;
    if (href.contains(QLatin1String("cetv")))
        return QStringLiteral("CETV-") + cleaned;
    return QStringLiteral("一师一优-") + cleaned;
}
