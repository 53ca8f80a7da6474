/*
 * Checks how CatalogueParser turns course pages into week names, tags and course lists. Most cases
 * are rows of one table: small helpers assemble a page, parse() reads it through HtmlDocument with
 * the entry point its row names, and render() flattens the catalogue into lines that compare as
 * plain strings. Title cleaning and the joining of lessons into a list are also called directly,
 * and a last test repeats one title 300 times. The parser is used through static calls and each
 * test builds its own document, so the tests may run in any order.
 */
#include "catalogueparser.h"

#include <QtTest>

namespace {

// Selects which of the three page parsers a row of parse_data goes through.
enum class Form { weeks, review, week };

// Page fragments in the course site's shape.
QString tag_div(const QString &classes)
{
    return QStringLiteral("<div class=\"%1\"><a href=\"#\">subject</a></div>").arg(classes);
}

// Both values go into the markup unescaped, so a row that wants an ampersand in a path has to
// write the entity itself. The two-argument arg() fills both places in one pass, so a percent sign
// in the path is not taken for a place marker.
QString lesson(const QString &path, const QString &heading)
{
    return QStringLiteral("<li><a href=\"%1\"><img src=\"x.jpg\"><h3>%2</h3></a></li>").arg(path, heading);
}

// Each heading doubles as its file name, so "A" links to /tbkt/A.html. Such a path holds neither
// weike nor cetv, which is why these lessons are expected under the 一师一优- prefix.
QString lessons(const QStringList &headings)
{
    QString html = QStringLiteral("<ul>");
    for (const QString &heading : headings)
        html += lesson(QStringLiteral("/tbkt/%1.html").arg(heading), heading);
    return html + QStringLiteral("</ul>");
}

// Gives the same markup as branch(). In the review form this class marks a whole block to be
// paired with a tag; in the week form it marks a branch inside a ShengWu block.
QString review_block(const QString &content)
{
    return QStringLiteral("<div class=\"XueZhong\">%1</div>").arg(content);
}

QString week_block(const QString &content)
{
    return QStringLiteral("<div class=\"ShengWu\">%1</div>").arg(content);
}

QString branch(const QString &content)
{
    return QStringLiteral("<div class=\"XueZhong\">%1</div>").arg(content);
}

// Its text becomes the type of the course list it is paired with. A lone branch without a label
// gets 课程名 instead.
QString label(const QString &text)
{
    return QStringLiteral("<span class=\"BiYi\">%1</span>").arg(text);
}

// The charset matches the UTF-8 bytes that the tests hand to HtmlDocument.
QString page(const QString &body)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>同步课堂</title></head>"
                          "<body>%1</body></html>")
        .arg(body);
}

// A catalogue written one entry a line: "tag: type{title=path, ...}" for a course list,
// "tag: [type{...}; type{...}]" for a sequence of them.
QString render(const CourseList &course_list)
{
    // Nothing is escaped here, so a path that itself ends in "; " shows up in the expected lines
    // just before the separating comma.
    QStringList entries;
    for (const Lesson &each : course_list.lessons)
        entries.append(each.title + QLatin1Char('=') + each.path);
    return course_list.type + QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Lines follow the catalogue's own order, not the page's. The expected rows are therefore sorted
// by tag: shuxue1 stands before yuwen1 even where yuwen1 comes first on the page.
QStringList render(const Catalogue &catalogue)
{
    QStringList lines;
    for (auto it = catalogue.cbegin(); it != catalogue.cend(); ++it) {
        QString line = it.key() + QStringLiteral(": ");
        // An entry holds either one course list or a sequence of them, and the brackets keep the
        // two apart: an empty list renders as "课程名{}", an empty sequence as "[]".
        if (const auto *course_list = std::get_if<CourseList>(&it.value())) {
            line += render(*course_list);
        } else {
            QStringList lists;
            for (const CourseList &each : std::get<QVector<CourseList>>(it.value()))
                lists.append(render(each));
            line += QLatin1Char('[') + lists.join(QStringLiteral("; ")) + QLatin1Char(']');
        }
        lines.append(line);
    }
    return lines;
}

} // namespace

// Has to stand at global scope, outside the unnamed namespace, because the macro specializes a Qt
// template.
Q_DECLARE_METATYPE(Form)

class TestCatalogueParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void title_format_data();
    void title_format();
    void join_dict_adds_to_a_filled_list();
    void many_lessons_of_one_title_all_kept();
};

// Qt Test calls this once and then runs parse() for each row. A row gives the form, the page, the
// expected names or tags in page order, and the expected catalogue lines sorted by tag.
void TestCatalogueParser::parse_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("html");
    // Week names for the week list, the tag list for the two catalogue forms.
    QTest::addColumn<QStringList>("list");
    // Left empty in the week-list rows, where parse() does not compare it.
    QTest::addColumn<QStringList>("catalogue");

    // The prefix title_format gives when the link has neither weike nor cetv in it.
    const QString yw = QStringLiteral("一师一优-");

    // Week list.
    QTest::newRow("weeks: names in page order")
        << Form::weeks
        << page("<div class=\"ZhouYi_Xia\"><ul><li><a href=\"#\">第一周</a></li><li>第二周</li><li>第三周</li></ul></div>")
        << QStringList{"第一周", "第二周", "第三周"} << QStringList{};
    // The text of nested elements is joined in: "  第<b>二</b>周\n" gives "  第二周\n". An empty item
    // must stay, or the names after it would move up one position.
    QTest::newRow("weeks: whitespace and line breaks kept, empty items kept")
        << Form::weeks
        << page("<div class=\"ZhouYi_Xia\"><ul><li>\n\t第一周 \n</li><li></li><li>  第<b>二</b>周\n</li></ul></div>")
        << QStringList{"\n\t第一周 \n", "", "  第二周\n"} << QStringList{};
    // The second week lies inside two containers, one nested in the other, and must still come out
    // once. The class is also found among several names, as in "box ZhouYi_Xia".
    QTest::newRow("weeks: items inside containers only, each once")
        << Form::weeks
        << page("<ul><li>导航</li></ul>"
                "<div class=\"box ZhouYi_Xia\"><ul><li>第一周</li></ul>"
                "<div class=\"ZhouYi_Xia\"><ul><li>第二周</li></ul></div></div>"
                "<ul><li>页脚</li></ul><div class=\"ZhouYi_Xia\"><div><ol><li>第三周</li></ol></div></div>")
        << QStringList{"第一周", "第二周", "第三周"} << QStringList{};
    // An item's text includes that of the items within it, so the outer one reads "上AB" before A
    // and B follow on their own.
    QTest::newRow("weeks: an item holding items comes ahead of them")
        << Form::weeks << page("<div class=\"ZhouYi_Xia\"><ul><li>上<ul><li>A</li><li>B</li></ul></li></ul></div>")
        << QStringList{"上AB", "A", "B"} << QStringList{};
    // A page without the expected elements gives empty results in each of the three forms, not a
    // failure.
    QTest::newRow("weeks: error page") << Form::weeks << page("<h1>404 Not Found</h1>") << QStringList{}
                                       << QStringList{};

    // Review form.
    QTest::newRow("review: tags paired with blocks, lessons at any depth")
        << Form::review
        << page(tag_div("yuwen1") + tag_div("shuxue1")
                + review_block(lessons({"古诗", "作文"}))
                + review_block("<div><div><ul>" + lesson("/cetv/1.html", "函数") + "</ul></div></div>"))
        << QStringList{"yuwen1", "shuxue1"}
        << QStringList{"shuxue1: 课程名{CETV-函数=/cetv/1.html}",
                       "yuwen1: 课程名{" + yw + "古诗=/tbkt/古诗.html, " + yw + "作文=/tbkt/作文.html}"};
    // Tags and blocks are paired up to the shorter count. d1 and e1 have no block, so they are
    // missing from the tag list as well as from the catalogue.
    QTest::newRow("review: five tag divs, three blocks")
        << Form::review
        << page(tag_div("a1") + tag_div("b1") + tag_div("c1") + tag_div("d1") + tag_div("e1")
                + review_block(lessons({"A"})) + review_block(lessons({"B"})) + review_block(lessons({"C"})))
        << QStringList{"a1", "b1", "c1"}
        << QStringList{"a1: 课程名{" + yw + "A=/tbkt/A.html}", "b1: 课程名{" + yw + "B=/tbkt/B.html}",
                       "c1: 课程名{" + yw + "C=/tbkt/C.html}"};
    // The same limit from the other side: blocks D and E have no tag and are dropped.
    QTest::newRow("review: three tag divs, five blocks")
        << Form::review
        << page(tag_div("a1") + tag_div("b1") + tag_div("c1") + review_block(lessons({"A"}))
                + review_block(lessons({"B"})) + review_block(lessons({"C"})) + review_block(lessons({"D"}))
                + review_block(lessons({"E"})))
        << QStringList{"a1", "b1", "c1"}
        << QStringList{"a1: 课程名{" + yw + "A=/tbkt/A.html}", "b1: 课程名{" + yw + "B=/tbkt/B.html}",
                       "c1: 课程名{" + yw + "C=/tbkt/C.html}"};
    // Both divs yield yuwen1, as just the first class name is used. The second pair replaces A
    // with B in the catalogue while the tag list keeps both, so the list can be longer than the
    // catalogue.
    QTest::newRow("review: a tag twice keeps the later block and is listed twice")
        << Form::review
        << page(tag_div("yuwen1") + tag_div("yuwen1 extra2") + review_block(lessons({"A"}))
                + review_block(lessons({"B"})))
        << QStringList{"yuwen1", "yuwen1"} << QStringList{"yuwen1: 课程名{" + yw + "B=/tbkt/B.html}"};
    // The tag keeps its entry even with nothing to list, so a caller can tell an empty block from
    // a missing one.
    QTest::newRow("review: block without lessons") << Form::review << page(tag_div("yuwen1") + review_block("<p>暂无</p>"))
                                                   << QStringList{"yuwen1"} << QStringList{"yuwen1: 课程名{}"};
    QTest::newRow("review: error page") << Form::review << page("<h1>404 Not Found</h1>") << QStringList{}
                                        << QStringList{};

    // Tag divs and pairing, week form.
    QTest::newRow("pairing: five tag divs, three blocks")
        << Form::week
        << page(tag_div("a1") + tag_div("b1") + tag_div("c1") + tag_div("d1") + tag_div("e1")
                + week_block(branch(lessons({"A"}))) + week_block(branch(lessons({"B"})))
                + week_block(branch(lessons({"C"}))))
        << QStringList{"a1", "b1", "c1"}
        << QStringList{"a1: 课程名{" + yw + "A=/tbkt/A.html}", "b1: 课程名{" + yw + "B=/tbkt/B.html}",
                       "c1: 课程名{" + yw + "C=/tbkt/C.html}"};
    QTest::newRow("pairing: three tag divs, five blocks")
        << Form::week
        << page(tag_div("a1") + tag_div("b1") + tag_div("c1") + week_block(branch(lessons({"A"})))
                + week_block(branch(lessons({"B"}))) + week_block(branch(lessons({"C"})))
                + week_block(branch(lessons({"D"}))) + week_block(branch(lessons({"E"}))))
        << QStringList{"a1", "b1", "c1"}
        << QStringList{"a1: 课程名{" + yw + "A=/tbkt/A.html}", "b1: 课程名{" + yw + "B=/tbkt/B.html}",
                       "c1: 课程名{" + yw + "C=/tbkt/C.html}"};
    // Block A stands before any tag div, yet goes to yuwen1: the first block is matched with the
    // first tag div and the second with the second, wherever they stand.
    QTest::newRow("pairing: by position only, blocks before their tag divs")
        << Form::week
        << page(week_block(branch(lessons({"A"}))) + tag_div("yuwen1") + week_block(branch(lessons({"B"})))
                + tag_div("shuxue1"))
        << QStringList{"yuwen1", "shuxue1"}
        << QStringList{"shuxue1: 课程名{" + yw + "B=/tbkt/B.html}", "yuwen1: 课程名{" + yw + "A=/tbkt/A.html}"};
    // yuwen1 is what makes this div count as a tag div, but the tag is taken from the front of the
    // class attribute, here "nav".
    QTest::newRow("tag: the first class name, even when a later one matched")
        << Form::week << page(tag_div("nav yuwen1") + week_block(branch(lessons({"A"}))))
        << QStringList{"nav"} << QStringList{"nav: 课程名{" + yw + "A=/tbkt/A.html}"};
    // The attribute is split at whitespace, so the leading line break and tab yield no empty first
    // name. The tag itself may be a name that would not have matched, such as 语文.
    QTest::newRow("tag: the first class name as written, whitespace around it dropped")
        << Form::week << page(tag_div("\n\t语文 yuwen1  ") + week_block(branch(lessons({"A"}))))
        << QStringList{"语文"} << QStringList{"语文: 课程名{" + yw + "A=/tbkt/A.html}"};
    // There is one block, and it goes to the first tag div found. If a single one of these near
    // misses were accepted, it would take the block and wuli1 would vanish from the result. They
    // cover a capital first letter, no digit, a digit only in front, letters or digits outside
    // ASCII, and elements other than div.
    QTest::newRow("tag: site class names and near misses are not tags")
        << Form::week
        << page("<div class=\"ShengWu2\"></div><div class=\"XueZhong1\"></div><div class=\"BiYi3\"></div>"
                "<div class=\"Yuwen1\"></div><div class=\"yuwen\"></div><div class=\"1yuwen\"></div>"
                "<div class=\"语文1\"></div><div class=\"yuwen\u0661\"></div><div class=\"yuwen\uff11\"></div>"
                "<span class=\"yingyu1\"></span><p class=\"yingyu2\"></p>"
                + tag_div("wuli1") + week_block(label("物理") + branch(lessons({"A"}))))
        << QStringList{"wuli1"} << QStringList{"wuli1: 物理{" + yw + "A=/tbkt/A.html}"};
    // The name starts with a lower-case letter and has a digit somewhere after it. In "b-x_9y"
    // other characters stand between the two and a letter follows the digit.
    QTest::newRow("tag: one letter and one digit is enough, wherever the digit stands")
        << Form::week
        << page(tag_div("a1") + tag_div("b-x_9y") + week_block(branch(lessons({"A"})))
                + week_block(branch(lessons({"B"}))))
        << QStringList{"a1", "b-x_9y"}
        << QStringList{"a1: 课程名{" + yw + "A=/tbkt/A.html}", "b-x_9y: 课程名{" + yw + "B=/tbkt/B.html}"};
    // Tag divs are counted in document order, nested ones included: yuwen1, icon2, shuxue1. With
    // two blocks, icon2 takes B and shuxue1 is left out.
    QTest::newRow("tag: a stray lower-case div with a digit shifts the pairing")
        << Form::week
        << page("<div class=\"yuwen1\"><div class=\"icon2\"></div></div>" + tag_div("shuxue1")
                + week_block(branch(lessons({"A"}))) + week_block(branch(lessons({"B"}))))
        << QStringList{"yuwen1", "icon2"}
        << QStringList{"icon2: 课程名{" + yw + "B=/tbkt/B.html}", "yuwen1: 课程名{" + yw + "A=/tbkt/A.html}"};
    // box3 sits within the first block but is the second tag div on the page, so it gets the
    // second block and shuxue1 gets none.
    QTest::newRow("tag: a tag div inside a block counts too")
        << Form::week
        << page(tag_div("yuwen1") + week_block("<div class=\"box3\"></div>" + branch(lessons({"A"})))
                + tag_div("shuxue1") + week_block(branch(lessons({"B"}))))
        << QStringList{"yuwen1", "box3"}
        << QStringList{"box3: 课程名{" + yw + "B=/tbkt/B.html}", "yuwen1: 课程名{" + yw + "A=/tbkt/A.html}"};

    // Branches and labels of a week-form block.
    QTest::newRow("week: one branch, no label")
        << Form::week << page(tag_div("yuwen1") + week_block(branch(lessons({"A", "B"}))))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{" + yw + "A=/tbkt/A.html, " + yw + "B=/tbkt/B.html}"};
    // With a single branch the result is a plain course list, not a sequence of one. The first
    // label names it, spaces and line break included, and 拓展 is ignored.
    QTest::newRow("week: one branch, two labels: the first, untrimmed")
        << Form::week
        << page(tag_div("yuwen1") + week_block(label(" 同步\n课 ") + branch(lessons({"A"})) + label("拓展")))
        << QStringList{"yuwen1"} << QStringList{"yuwen1:  同步\n课 {" + yw + "A=/tbkt/A.html}"};
    // The lessons here lie directly in the block. Without a branch they are not collected, and the
    // entry becomes a sequence with nothing in it.
    QTest::newRow("week: no branch: empty sequence, tag still listed")
        << Form::week << page(tag_div("yuwen1") + week_block(label("同步") + lessons({"A"})))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: []"};
    // From two branches on, labels and branches are paired by position up to the shorter count, so
    // B, which has no label, is lost.
    QTest::newRow("week: two branches, one label")
        << Form::week
        << page(tag_div("yuwen1") + week_block(label("同步") + branch(lessons({"A"})) + branch(lessons({"B"}))))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: [同步{" + yw + "A=/tbkt/A.html}]"};
    // The fallback name 课程名 applies to a lone branch only; several branches without labels leave
    // nothing to pair.
    QTest::newRow("week: two branches, no label")
        << Form::week << page(tag_div("yuwen1") + week_block(branch(lessons({"A"})) + branch(lessons({"B"}))))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: []"};
    QTest::newRow("week: one label, no branch")
        << Form::week << page(tag_div("yuwen1") + week_block(label("同步")))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: []"};
    // Labels are found at any depth, here inside a tabs div, and keep their spaces. The third
    // branch has no lessons but still yields an entry, "三{}".
    QTest::newRow("week: three branches, three labels")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block("<div class=\"tabs\">" + label("一") + label(" 二 ") + label("三") + "</div>"
                             + branch(lessons({"A"})) + branch(lessons({"B", "C"})) + branch("")))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: [一{" + yw + "A=/tbkt/A.html};  二 {" + yw + "B=/tbkt/B.html, " + yw
                       + "C=/tbkt/C.html}; 三{}]"};
    // The label's text is that of the whole element, so the lesson heading inside it joins in: 同步
    // and A make 同步A.
    QTest::newRow("week: an element of both classes is a branch and a label")
        << Form::week << page(tag_div("yuwen1") + week_block("<div class=\"BiYi XueZhong\">同步" + lessons({"A"}) + "</div>"))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: 同步A{" + yw + "A=/tbkt/A.html}"};
    QTest::newRow("week: lessons outside the branch are not read")
        << Form::week << page(tag_div("yuwen1") + week_block(lessons({"X"}) + branch(lessons({"A"}))))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: 课程名{" + yw + "A=/tbkt/A.html}"};
    // The second pair stores a sequence and the third a single list under the same key. The later
    // one replaces the earlier outright; nothing is merged.
    QTest::newRow("week: a tag twice keeps the later entry, whatever its kind")
        << Form::week
        << page(tag_div("yuwen1") + tag_div("yuwen1") + tag_div("yuwen1") + week_block(branch(lessons({"A"})))
                + week_block(label("L") + branch(lessons({"B"})) + branch(lessons({"C"})))
                + week_block(branch(lessons({"D"}))))
        << QStringList{"yuwen1", "yuwen1", "yuwen1"} << QStringList{"yuwen1: 课程名{" + yw + "D=/tbkt/D.html}"};
    QTest::newRow("week: tags that name no subject button are kept")
        << Form::week << page(tag_div("yingyux3") + week_block(branch(lessons({"A"}))))
        << QStringList{"yingyux3"} << QStringList{"yingyux3: 课程名{" + yw + "A=/tbkt/A.html}"};
    QTest::newRow("week: error page") << Form::week << page("<h1>404 Not Found</h1>") << QStringList{}
                                      << QStringList{};
    // The page has a tag div but no ShengWu block. Zero blocks make zero pairs, so the tag list is
    // empty too.
    QTest::newRow("week: review-form page gives nothing")
        << Form::week << page(tag_div("yuwen1") + review_block(lessons({"A"}))) << QStringList{}
        << QStringList{};

    // Lesson items.
    QTest::newRow("items: unreadable items skipped without a gap")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("/a.html", "A")
                                    + lesson("javascript:void(0);", "void")
                                    + "<li><h3>no link</h3></li>"
                                    + "<li><a name=\"x\"><h3>no href</h3></a></li>"
                                    + "<li><a href=\"/c.html\">no heading</a><h4>h4</h4></li>"
                                    + "<li><a href=\"/d.html\"></a><h3>B</h3></li>"
                                    + "</ul>")))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: 课程名{" + yw + "A=/a.html, " + yw + "B=/d.html}"};
    // The comparison is by exact text: a missing semicolon, a trailing space or a capital letter
    // makes it an ordinary path. An empty href counts as a link too, unlike a missing one, and
    // gives "D=".
    QTest::newRow("items: only the exact void link is skipped")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("javascript:void(0)", "A") + lesson("javascript:void(0); ", "B")
                                    + lesson("JavaScript:void(0);", "C") + "<li><a href=\"\"><h3>D</h3></a></li>"
                                    + "</ul>")))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{" + yw + "A=javascript:void(0), " + yw + "B=javascript:void(0); , " + yw
                       + "C=JavaScript:void(0);, " + yw + "D=}"};
    // Link and heading are looked up separately within the item, so they need not be nested in one
    // another. The first link, /weike/1.html, also decides the prefix; /2.html and "second" are
    // passed over.
    QTest::newRow("items: the first link and the first heading, at any depth")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul><li><div><div><a href=\"/weike/1.html\">img</a></div></div>"
                                    "<div><h3>第<b>一</b>课</h3><a href=\"/2.html\"><h3>second</h3></a></div></li>"
                                    "</ul>")))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: 课程名{微课-第一课=/weike/1.html}"};
    // Decoding the entity to a plain ampersand is part of reading HTML. Beyond that the path stays
    // relative, with its space, query and fragment.
    QTest::newRow("items: path kept as written")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("tbkt/rel ative.html?a=1&amp;b=2#x", "A") + "</ul>")))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: 课程名{" + yw + "A=tbkt/rel ative.html?a=1&b=2#x}"};
    // Line breaks, tabs and the ASCII asterisk go, while spaces and the full-width question mark
    // stay. The prefix is put in front of the kept spaces, hence "微课-  词语理解".
    QTest::newRow("items: heading cleaned and prefixed")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("/weike/7.html", "  词语\n\t理解") + lesson("/cetv/8.html", "为什么？*")
                                    + lesson("/x/9.html", "\r\n 古诗 ") + "</ul>")))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{微课-  词语理解=/weike/7.html, CETV-为什么？=/cetv/8.html, " + yw
                       + " 古诗 =/x/9.html}"};
    // The first link and heading inside the outer item are those of A, so A is read twice: first
    // for the outer item, then for its own, which gets the mark. B is never the outer item's
    // lesson.
    QTest::newRow("items: an item holding items is read ahead of them")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul><li><ul>" + lesson("/a.html", "A") + lesson("/b.html", "B")
                                    + "</ul></li>" + lesson("/c.html", "C") + "</ul>")))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{" + yw + "A=/a.html, " + yw + "A(同名)=/a.html, " + yw + "B=/b.html, " + yw
                       + "C=/c.html}"};

    // Titles repeated within one course list.
    QTest::newRow("duplicates: second, third and fourth get their own marks")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("/1.html", "A") + lesson("/2.html", "B") + lesson("/3.html", "A")
                                    + lesson("/4.html", "A") + lesson("/5.html", "A") + "</ul>")))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{" + yw + "A=/1.html, " + yw + "B=/2.html, " + yw + "A(同名)=/3.html, " + yw
                       + "A(同名2)=/4.html, " + yw + "A(同名3)=/5.html}"};
    // Duplicates are looked for after cleaning: "A?", "*A" and "A\n" all become A, so the second
    // and third are marked. "A " keeps its space and is a title of its own.
    QTest::newRow("duplicates: titles equal after cleanup")
        << Form::review
        << page(tag_div("yuwen1")
                + review_block("<ul>" + lesson("/1.html", "A?") + lesson("/2.html", "*A") + lesson("/3.html", "A\n")
                               + lesson("/4.html", "A ") + "</ul>"))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{" + yw + "A=/1.html, " + yw + "A(同名)=/2.html, " + yw + "A(同名2)=/3.html, "
                       + yw + "A =/4.html}"};
    // A mark is tried until the title is free. The third lesson finds A and A(同名) taken and
    // becomes A(同名2). The fourth starts from A(同名), which is taken, and gets the mark added to
    // that whole title.
    QTest::newRow("duplicates: the page already has the marked title")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("/1.html", "A(同名)") + lesson("/2.html", "A")
                                    + lesson("/3.html", "A") + lesson("/4.html", "A(同名)") + "</ul>")))
        << QStringList{"yuwen1"}
        << QStringList{"yuwen1: 课程名{" + yw + "A(同名)=/1.html, " + yw + "A=/2.html, " + yw + "A(同名2)=/3.html, "
                       + yw + "A(同名)(同名)=/4.html}"};
    // A appears in L1, in L2 and under shuxue1, without a mark in any of them, since titles need
    // to differ only within one list.
    QTest::newRow("duplicates: counted per course list")
        << Form::week
        << page(tag_div("yuwen1") + tag_div("shuxue1")
                + week_block(label("L1") + label("L2") + branch(lessons({"A"})) + branch(lessons({"A"})))
                + week_block(branch(lessons({"A"}))))
        << QStringList{"yuwen1", "shuxue1"}
        << QStringList{"shuxue1: 课程名{" + yw + "A=/tbkt/A.html}",
                       "yuwen1: [L1{" + yw + "A=/tbkt/A.html}; L2{" + yw + "A=/tbkt/A.html}]"};
    // The prefix is part of the title being compared, so 微课-A and 一师一优-A do not clash.
    QTest::newRow("duplicates: another source prefix is another title")
        << Form::week
        << page(tag_div("yuwen1")
                + week_block(branch("<ul>" + lesson("/weike/1.html", "A") + lesson("/2.html", "A") + "</ul>")))
        << QStringList{"yuwen1"} << QStringList{"yuwen1: 课程名{微课-A=/weike/1.html, " + yw + "A=/2.html}"};
}

void TestCatalogueParser::parse()
{
    QFETCH(Form, form);
    QFETCH(QString, html);
    QFETCH(QStringList, list);
    QFETCH(QStringList, catalogue);

    const HtmlDocument document(html.toUtf8());
    switch (form) {
    case Form::weeks:
        // Week names are all this form yields, so the row's catalogue column plays no part.
        QCOMPARE(CatalogueParser::parse_weeks(document), list);
        break;
    case Form::review: {
        const CataloguePage parsed = CatalogueParser::parse_review_page(document);
        QCOMPARE(parsed.tags, list);
        // Compared as rendered lines, so a mismatch prints readable text instead of nested
        // containers.
        QCOMPARE(render(parsed.catalogue), catalogue);
        break;
    }
    case Form::week: {
        const CataloguePage parsed = CatalogueParser::parse_week_page(document);
        QCOMPARE(parsed.tags, list);
        QCOMPARE(render(parsed.catalogue), catalogue);
        break;
    }
    }
}

void TestCatalogueParser::title_format_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");

    QTest::newRow("weike") << "/tbkt/weike/1.html" << "古诗" << "微课-古诗";
    QTest::newRow("cetv") << "/cetv/2021/1.html" << "古诗" << "CETV-古诗";
    QTest::newRow("neither") << "/tbkt/1.html" << "古诗" << "一师一优-古诗";
    // cetv comes first in the path, yet the result is 微课-: the choice depends on which word is
    // looked for first, not on its position.
    QTest::newRow("both: weike wins, wherever it stands") << "/cetv/x/weike.html" << "A" << "微课-A";
    QTest::newRow("capitals do not count") << "/CETV/Weike/1.html" << "A" << "一师一优-A";
    QTest::newRow("test strings inside longer words") << "/xcetvx.html" << "A" << "CETV-A";
    // The characters are deleted, not replaced by spaces, and runs of them vanish too, so the
    // letters close up to "abcde".
    QTest::newRow("every ? * tab LF CR deleted")
        << "/1.html" << "?a*b\tc\nd\re??**\r\n" << "一师一优-abcde";
    QTest::newRow("spaces and full-width punctuation stay")
        << "/1.html" << "  为什么？＊ 「诗」\u3000 " << "一师一优-  为什么？＊ 「诗」\u3000 ";
    // The last character takes two UTF-16 units in a QString; cleaning must not split or drop
    // them.
    QTest::newRow("other control and non-BMP characters stay")
        << "/1.html" << "a\vb\fc\U0001F600" << "一师一优-a\vb\fc\U0001F600";
    // The prefix is added whatever is left of the heading, so a title is not empty even when its
    // heading is.
    QTest::newRow("empty heading") << "/weike/1.html" << "" << "微课-";
    QTest::newRow("only characters that are deleted") << "/cetv/1.html" << "?*\t\n\r" << "CETV-";
}

void TestCatalogueParser::title_format()
{
    QFETCH(QString, href);
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    QCOMPARE(CatalogueParser::title_format(href, raw), expected);
}

// join_dict appends to the list it is given and counts the titles already there. The new A meets
// both A and A(同名) and so becomes A(同名2), while the type and the earlier lessons stay as they
// were.
void TestCatalogueParser::join_dict_adds_to_a_filled_list()
{
    const HtmlDocument document(page("<ul>" + lesson("/3.html", "A") + lesson("/4.html", "B") + "</ul>").toUtf8());
    CourseList course_list;
    course_list.type = QStringLiteral("同步");
    course_list.lessons = {{QStringLiteral("一师一优-A"), QStringLiteral("/1.html")},
                           {QStringLiteral("一师一优-A(同名)"), QStringLiteral("/2.html")}};

    CatalogueParser::join_dict(document.select(QStringLiteral("li")), course_list);
    QCOMPARE(render(course_list),
             QStringLiteral("同步{一师一优-A=/1.html, 一师一优-A(同名)=/2.html, 一师一优-A(同名2)=/3.html, "
                            "一师一优-B=/4.html}"));

    // An empty selection adds nothing: two lessons from before and two joined make four.
    CatalogueParser::join_dict({}, course_list);
    QCOMPARE(course_list.lessons.size(), 4);
}

// Guards against a limit on marks: a long run of equal titles must neither lose a lesson nor give
// two of them the same title.
void TestCatalogueParser::many_lessons_of_one_title_all_kept()
{
    const int count = 300;
    QString items;
    for (int i = 0; i < count; ++i)
        items += lesson(QStringLiteral("/%1.html").arg(i), QStringLiteral("A"));
    const HtmlDocument document(page(tag_div("yuwen1") + week_block(branch("<ul>" + items + "</ul>"))).toUtf8());

    const CataloguePage parsed = CatalogueParser::parse_week_page(document);
    // Held in a local because the pointer from get_if leads into it and is used until the end of
    // the test.
    const CatalogueEntry entry = parsed.catalogue.value(QStringLiteral("yuwen1"));
    const auto *course_list = std::get_if<CourseList>(&entry);
    QVERIFY(course_list);
    QCOMPARE(course_list->lessons.size(), count);
    QSet<QString> titles;
    for (int i = 0; i < count; ++i) {
        const Lesson &each = course_list->lessons[i];
        // Lesson i must still be the i-th link, so the marks follow page order.
        QCOMPARE(each.path, QStringLiteral("/%1.html").arg(i));
        titles.insert(each.title);
    }
    // A set drops repeats, so it reaches the full count only if all titles differ.
    QCOMPARE(titles.size(), count);
    // The first lesson has no mark, the second has 同名 and the third 同名2, so lesson number n
    // carries n - 1: the 300th ends in 同名299.
    QCOMPARE(course_list->lessons.last().title, QStringLiteral("一师一优-A(同名%1)").arg(count - 1));
}

// Parsing needs no windows, so the tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestCatalogueParser)
#include "tst_catalogueparser.moc"
