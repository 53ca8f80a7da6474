#include "catalogueparser.h"

#include "gumbonodes.h"
#include "malformedpage.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>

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

// The text taken from one page for week names, labels and headings. Nested items hold
// the text of every item inside them, so a page of deeply nested items would expand to
// many times its own size; past the bound it is refused instead.
class TextBudget {
public:
    // The text of node and everything inside it, charged to the budget.
    QString text_of(const GumboNode *node)
    {
        QByteArray utf8;
        gumbo_nodes::for_each_text(node, [&](const char *text) {
            const qint64 length = qint64(std::strlen(text));
            if (length > left_)
                throw MalformedPage(QStringLiteral("页面结构异常：提取的文字超过 %1 MB")
                                        .arg(CatalogueParser::max_text_bytes / (1024 * 1024)));
            left_ -= length;
            utf8.append(text, int(length));
            return true;
        });
        return QString::fromUtf8(utf8);
    }

private:
    qint64 left_ = CatalogueParser::max_text_bytes;
};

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

// The page walks below run on the raw parse tree: a 2 MB week page holds tens of
// thousands of elements, and building class name lists or tag names for each of them
// would cost more than parsing the page.

bool has_class(const char *classes, QLatin1String wanted)
{
    return gumbo_nodes::any_class_name(classes, [wanted](QLatin1String name) { return name == wanted; });
}

bool is_tag_name(QLatin1String name)
{
    // A name that cannot match is turned away before a string is built for the pattern.
    if (name.isEmpty() || name.at(0) < QLatin1Char('a') || name.at(0) > QLatin1Char('z'))
        return false;
    return tag_pattern().match(QString::fromUtf8(name.data(), name.size())).hasMatch();
}

bool is_tag_div(const GumboNode *element, const char *classes)
{
    return element->v.element.tag == GUMBO_TAG_DIV && gumbo_nodes::any_class_name(classes, is_tag_name);
}

QString subject_tag(const GumboNode *tag_div)
{
    return HtmlElement(tag_div).class_names().value(0);
}

// Tag divs and subject blocks of the whole page, each in document order.
struct PageParts {
    QVector<const GumboNode *> tag_divs;
    QVector<const GumboNode *> blocks;

    int pairs() const { return std::min(tag_divs.size(), blocks.size()); }
};

PageParts page_parts(const HtmlDocument &document, QLatin1String block_class)
{
    PageParts parts;
    gumbo_nodes::for_each_descendant(document.root().node(), [&](const GumboNode *element) {
        const char *classes = gumbo_nodes::class_attribute(element);
        if (!classes)
            return true;
        if (is_tag_div(element, classes))
            parts.tag_divs.append(element);
        if (has_class(classes, block_class))
            parts.blocks.append(element);
        return true;
    });
    return parts;
}

QVector<HtmlElement> lesson_items(const GumboNode *branch)
{
    QVector<HtmlElement> items;
    gumbo_nodes::for_each_descendant(branch, [&](const GumboNode *element) {
        if (element->v.element.tag == GUMBO_TAG_LI)
            items.append(HtmlElement(element));
        return true;
    });
    return items;
}

// The first a and the first h3 element inside an item, either null when there is none.
struct ItemParts {
    const GumboNode *link = nullptr;
    const GumboNode *heading = nullptr;
};

ItemParts item_parts(const GumboNode *item)
{
    ItemParts parts;
    gumbo_nodes::for_each_descendant(item, [&](const GumboNode *element) {
        if (!parts.link && element->v.element.tag == GUMBO_TAG_A)
            parts.link = element;
        else if (!parts.heading && element->v.element.tag == GUMBO_TAG_H3)
            parts.heading = element;
        return !(parts.link && parts.heading);
    });
    return parts;
}

void join_items(const QVector<HtmlElement> &list_obj, CourseList &course_list, TextBudget &budget)
{
    static const char void_link[] = "javascript:void(0);";

    TitleRegistry titles(course_list);
    course_list.lessons.reserve(course_list.lessons.size() + list_obj.size());
    for (const HtmlElement &item : list_obj) {
        if (item.is_null() || !gumbo_nodes::is_element(item.node()))
            continue;
        const ItemParts parts = item_parts(item.node());
        if (!parts.link || !parts.heading)
            continue;
        const GumboAttribute *href = gumbo_get_attribute(&parts.link->v.element.attributes, "href");
        if (!href || std::strcmp(href->value, void_link) == 0)
            continue;
        const QString path = QString::fromUtf8(href->value);
        const QString title = titles.claim(CatalogueParser::title_format(path, budget.text_of(parts.heading)));
        course_list.lessons.append(Lesson{title, path});
    }
}

CourseList course_list_from(const GumboNode *branch, const QString &type, TextBudget &budget)
{
    CourseList course_list;
    course_list.type = type;
    join_items(lesson_items(branch), course_list, budget);
    return course_list;
}

} // namespace

QStringList CatalogueParser::parse_weeks(const HtmlDocument &document)
{
    QStringList weeks;
    TextBudget budget;
    const QVector<HtmlElement> items = document.select(QStringLiteral(".ZhouYi_Xia li"));
    weeks.reserve(items.size());
    for (const HtmlElement &item : items)
        weeks.append(budget.text_of(item.node()));
    return weeks;
}

CataloguePage CatalogueParser::parse_review_page(const HtmlDocument &document)
{
    const PageParts parts = page_parts(document, QLatin1String("XueZhong"));
    TextBudget budget;
    CataloguePage page;
    for (int i = 0; i < parts.pairs(); ++i) {
        const QString tag = subject_tag(parts.tag_divs[i]);
        page.tags.append(tag);
        page.catalogue.insert(tag, course_list_from(parts.blocks[i], CourseList::default_type(), budget));
    }
    return page;
}

CataloguePage CatalogueParser::parse_week_page(const HtmlDocument &document)
{
    const PageParts parts = page_parts(document, QLatin1String("ShengWu"));
    TextBudget budget;
    CataloguePage page;
    for (int i = 0; i < parts.pairs(); ++i) {
        const QString tag = subject_tag(parts.tag_divs[i]);
        QVector<const GumboNode *> branches;
        QVector<HtmlElement> labels;
        gumbo_nodes::for_each_descendant(parts.blocks[i], [&](const GumboNode *element) {
            bool branch = false;
            bool label = false;
            gumbo_nodes::any_class_name(gumbo_nodes::class_attribute(element), [&](QLatin1String name) {
                branch = branch || name == QLatin1String("XueZhong");
                label = label || name == QLatin1String("BiYi");
                return branch && label;
            });
            if (branch)
                branches.append(element);
            if (label)
                labels.append(HtmlElement(element));
            return true;
        });
        page.tags.append(tag);

        if (branches.size() == 1) {
            const QString type =
                labels.isEmpty() ? CourseList::default_type() : budget.text_of(labels.first().node());
            page.catalogue.insert(tag, course_list_from(branches.first(), type, budget));
            continue;
        }
        // No branch or several: one course list per labelled branch; a branch or label
        // left without a partner is dropped.
        QVector<CourseList> sequence;
        const int labelled = std::min(branches.size(), labels.size());
        sequence.reserve(labelled);
        for (int b = 0; b < labelled; ++b)
            sequence.append(course_list_from(branches[b], budget.text_of(labels[b].node()), budget));
        page.catalogue.insert(tag, sequence);
    }
    return page;
}

void CatalogueParser::join_dict(const QVector<HtmlElement> &list_obj, CourseList &course_list)
{
    TextBudget budget;
    join_items(list_obj, course_list, budget);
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
