/*
 * Checks that a document built from raw bytes gives the right elements, text and attributes, and
 * that its elements stay usable after the document is moved. Most tests are tables: a _data slot
 * lists small pages with the expected answer, and the slot of the same name parses the page and
 * compares. Elements are told apart by their id attributes, which by_id() and ids() read, since
 * the selectors under test have no id form. Pages are written as QString and turned into UTF-8 by
 * document_of(), except where the bytes themselves are the subject.
 */
#include "htmldocument.h"

#include <QtTest>

#include <stdexcept>
#include <utility>

namespace {

// The element with the id among the kinds of element these pages use; null when there is none.
HtmlElement by_id(const HtmlDocument &document, const QString &id)
{
    // An id on another kind of element, such as a span, is not found until its tag is added here.
    // The search goes tag by tag, so if two elements shared an id, the order of this list would
    // decide and not the order of the page.
    for (const char *tag : {"div", "section", "ul", "li", "p", "h3", "script"}) {
        const QVector<HtmlElement> candidates = document.select(QString::fromLatin1(tag));
        for (const HtmlElement &candidate : candidates) {
            if (candidate.attribute(QStringLiteral("id")) == id)
                return candidate;
        }
    }
    // The null element answers queries with empty results, so callers that expect a match test
    // is_null() to tell a missing element from an empty one.
    return {};
}

QStringList ids(const QVector<HtmlElement> &elements)
{
    QStringList result;
    // An element without an id adds an empty string, so an unexpected match still makes the list
    // differ.
    for (const HtmlElement &element : elements)
        result.append(element.attribute(QStringLiteral("id")));
    return result;
}

HtmlDocument document_of(const QString &html)
{
    return HtmlDocument(html.toUtf8());
}

} // namespace

class TestHtmlDocument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void select_data();
    void select();
    void select_rejects_selectors_outside_the_subset_data();
    void select_rejects_selectors_outside_the_subset();
    void class_names_data();
    void class_names();
    void attributes();
    void text_data();
    void text();
    void find_first_by_text();
    void invalid_utf8_becomes_replacement_characters();
    void declared_charset_is_ignored_data();
    void declared_charset_is_ignored();
    void elements_outlive_a_move_of_their_document();
};

void TestHtmlDocument::select_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("scope"); // id of the element queried from; empty: the document
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QStringList>("expected");

    // Item b is an item within an item, and d sits in a div with no list around it; a search for
    // li has to reach both.
    const QString nested_lists = QStringLiteral(
        "<ul id=u><li id=a><ul id=inner><li id=b></li></ul></li><li id=c></li></ul>"
        "<div id=p><li id=d></li></div>");
    QTest::newRow("type selector, document order, nested items too")
        << nested_lists << QString() << "li" << QStringList{"a", "b", "c", "d"};
    QTest::newRow("type selector is case-insensitive")
        << nested_lists << QString() << "LI" << QStringList{"a", "b", "c", "d"};
    // Item a matches li as well, but it is where the query starts and must not be in its own
    // result.
    QTest::newRow("query from an element: its descendants only, never itself")
        << nested_lists << "a" << "li" << QStringList{"b"};
    QTest::newRow("query from an element of the same class: never itself")
        << "<div id=s class=box><div id=x class=box><div id=y class=box></div></div></div>"
        << "s" << ".box" << QStringList{"x", "y"};

    // Each element probes one mistake: d has tabs, newlines and a name between the two wanted
    // ones, e is not a div, f contains both names as part of one longer name, and g differs only
    // in case.
    const QString classes = QStringLiteral(
        "<div id=a class=\"one\"></div><div id=b class=\"two\"></div>"
        "<div id=c class=\"one two\"></div><div id=d class=\"two\t\n three  one\"></div>"
        "<span id=e class=\"one two\"></span><div id=f class=\"onetwo\"></div>"
        "<div id=g class=\"One\"></div>");
    QTest::newRow("class among several names") << classes << QString() << ".two" << QStringList{"b", "c", "d", "e"};
    QTest::newRow("class names are whole and case-sensitive") << classes << QString() << ".one" << QStringList{"a", "c", "d", "e"};
    // d carries the names as "two three one", so neither their order nor the name between them may
    // matter.
    QTest::newRow("several classes: all required, any order")
        << classes << QString() << ".one.two" << QStringList{"c", "d", "e"};
    // The same classes as the row above; the type alone drops the span e.
    QTest::newRow("type and classes") << classes << QString() << "div.one.two" << QStringList{"c", "d"};
    QTest::newRow("no match") << classes << QString() << "div.four" << QStringList{};

    // w3 lies under two matching ancestors and could be reported twice, w4 is two divs below its
    // ancestor, and the two out items have no such ancestor.
    const QString weeks = QStringLiteral(
        "<li id=out1></li>"
        "<div id=box1 class=ZhouYi_Xia><ul><li id=w1></li><li id=w2><ul class=ZhouYi_Xia><li id=w3></li></ul></li></ul></div>"
        "<li id=out2></li>"
        "<section class=\"nav ZhouYi_Xia\"><div><div><li id=w4></li></div></div></section>");
    QTest::newRow("descendant combinator: at any depth, each once, outside items left out")
        << weeks << QString() << ".ZhouYi_Xia li" << QStringList{"w1", "w2", "w3", "w4"};
    // box1 is itself the only matching ancestor of w1 and w2, so they are found only if the scope
    // counts for the left part of the selector. w4 lies outside box1 and is left out.
    QTest::newRow("from a scope: ancestors above the scope count for the combinator")
        << weeks << "box1" << ".ZhouYi_Xia li" << QStringList{"w1", "w2", "w3"};
    // y has both ancestors but in the wrong order, with .b outside div.a. For z the nearest div.a
    // is inside .b, so the search has to go on upwards to the outer one.
    QTest::newRow("three compounds")
        << "<div class=a><section><div class=b><li id=x></li></div></section></div>"
           "<div class=b><div class=a><li id=y></li></div></div>"
           "<div class=a><div class=b><div class=a><li id=z></li></div></div></div>"
        << QString() << "div.a .b li" << QStringList{"x", "z"};
    // The hyphen belongs to the name. m1 has neither the class nor a div above it, so m2 is the
    // only match.
    QTest::newRow("custom element names")
        << "<my-item id=m1></my-item><div><my-item id=m2 class=k></my-item></div>"
        << QString() << "div my-item.k" << QStringList{"m2"};
}

void TestHtmlDocument::select()
{
    QFETCH(QString, html);
    QFETCH(QString, scope);
    QFETCH(QString, selector);
    QFETCH(QStringList, expected);

    const HtmlDocument document = document_of(html);
    HtmlElement from = document.root();
    if (!scope.isEmpty()) {
        from = by_id(document, scope);
        // Without this check a misspelt scope would query a null element, and its empty list would
        // look like a selector fault.
        QVERIFY(!from.is_null());
    }
    QCOMPARE(ids(from.select(selector)), expected);
}

void TestHtmlDocument::select_rejects_selectors_outside_the_subset_data()
{
    // Except for the empty string these are valid CSS, and some would match the page used below.
    // They have to throw, because an empty result would pass for a page without such elements.
    QTest::addColumn<QString>("selector");
    QTest::newRow("empty") << "";
    QTest::newRow("child combinator") << "div > li";
    QTest::newRow("id") << "#main";
    QTest::newRow("attribute") << "a[href]";
    QTest::newRow("pseudo-class") << "li:first-child";
    QTest::newRow("group") << "li, p";
}

void TestHtmlDocument::select_rejects_selectors_outside_the_subset()
{
    QFETCH(QString, selector);
    const HtmlDocument document = document_of(QStringLiteral("<div><li></li></div>"));
    QVERIFY_EXCEPTION_THROWN(document.select(selector), std::invalid_argument);
}

void TestHtmlDocument::class_names_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("written order") << "<div class=\"b a c\">" << QStringList{"b", "a", "c"};
    // Space, tab, newline, form feed and carriage return all separate, and runs of them or blanks
    // at the ends give no empty names.
    QTest::newRow("every kind of HTML whitespace separates")
        << "<div class=\" \tb\n\na\f c\r\n\">" << QStringList{"b", "a", "c"};
    QTest::newRow("non-ASCII names") << "<div class=\"语文1 x\">" << QStringList{"语文1", "x"};
    // An empty attribute and a missing one both give an empty list.
    QTest::newRow("empty attribute") << "<div class=\"\">" << QStringList{};
    QTest::newRow("no attribute") << "<div>" << QStringList{};
}

void TestHtmlDocument::class_names()
{
    QFETCH(QString, html);
    QFETCH(QStringList, expected);
    const HtmlDocument document = document_of(html);
    // value(0) gives a null element when nothing matched, where an index would run past the end;
    // the next line turns that into a failure.
    const HtmlElement div = document.select(QStringLiteral("div")).value(0);
    QVERIFY(!div.is_null());
    QCOMPARE(div.class_names(), expected);
}

void TestHtmlDocument::attributes()
{
    // The upper-case HREF must be found under its lower-case name, with &amp; already decoded to a
    // plain ampersand.
    const HtmlDocument document = document_of(QStringLiteral(
        "<a id=one HREF=\"/a/b.html?x=1&amp;y=2\"></a><a id=two href></a><a id=three></a>"));
    const QVector<HtmlElement> links = document.select(QStringLiteral("a"));
    QCOMPARE(links.size(), 3);

    QCOMPARE(links[0].attribute(QStringLiteral("href")), QStringLiteral("/a/b.html?x=1&y=2"));
    // An href without a value and no href at all both read as the empty string, so a caller can't
    // tell them apart by this method.
    QCOMPARE(links[1].attribute(QStringLiteral("href")), QString());
    QCOMPARE(links[2].attribute(QStringLiteral("href")), QString());
    QCOMPARE(links[0].tag_name(), QStringLiteral("a"));

    // A default-made element belongs to no document, yet reading and querying it must give empty
    // results.
    const HtmlElement null_element;
    QCOMPARE(null_element.text(), QString());
    QVERIFY(null_element.select(QStringLiteral("a")).isEmpty());
}

void TestHtmlDocument::text_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");
    // The pieces are "  A", "\nB", a tab, "C", "D" and a closing space, put together without
    // trimming or added separators.
    QTest::newRow("nested elements joined in order, whitespace kept")
        << "<h3 id=t>  A<span>\nB</span>\t<b>C<i>D</i></b> </h3>" << "  A\nB\tCD ";
    // &nbsp; has to come out as U+00A0 and not as a plain space, so code that splits or compares
    // on spaces must allow for it.
    QTest::newRow("entities decoded") << "<p id=t>a&amp;b&lt;c&nbsp;d&#x4e00;</p>" << "a&b<c\u00a0d\u4e00";
    QTest::newRow("comments are not text") << "<p id=t>a<!-- hidden -->b</p>" << "ab";
    QTest::newRow("only whitespace") << "<li id=t>\n   \n</li>" << "\n   \n";
    QTest::newRow("empty") << "<li id=t></li>" << "";
    // The text after the nested elements belongs to the outer div, so the walk has to come back up
    // and go on.
    QTest::newRow("text of descendants at depth")
        << "<div id=t><div><div><div><p>deep</p></div></div></div>tail</div>" << "deeptail";
}

void TestHtmlDocument::text()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const HtmlDocument document = document_of(html);
    const HtmlElement element = by_id(document, QStringLiteral("t"));
    QVERIFY(!element.is_null());
    QCOMPARE(element.text(), expected);
}

void TestHtmlDocument::find_first_by_text()
{
    // s1 is a script without the word, s2 and s3 both have it, and p1 has it only when the text
    // around its b element is joined.
    const HtmlDocument document = document_of(QStringLiteral(
        "<script id=s1>var a = 1;</script>"
        "<div><script id=s2>var url = 'http://x/a.m3u8';</script></div>"
        "<script id=s3>var url = 'http://x/b.m3u8';</script>"
        "<p id=p1>m3<b>u</b>8</p>"));
    const QRegularExpression m3u8(QStringLiteral("m3u8"));

    // s2 is nested deeper than s3 but stands earlier in the page, and the page's order decides.
    QCOMPARE(document.find_first_by_text(QStringLiteral("script"), m3u8).attribute(QStringLiteral("id")),
             QStringLiteral("s2"));
    // The pattern is held against the joined text; no single piece of "m3", "u" and "8" would
    // match.
    QCOMPARE(document.find_first_by_text(QStringLiteral("p"), m3u8).attribute(QStringLiteral("id")),
             QStringLiteral("p1"));
    QVERIFY(document.find_first_by_text(QStringLiteral("script"), QRegularExpression(QStringLiteral("mp4"))).is_null());
}

void TestHtmlDocument::invalid_utf8_becomes_replacement_characters()
{
    // The literal is split before "cd" because c and d are hex digits and would be taken into the
    // \xfe escape. Neither 0xff nor 0xfe can occur in UTF-8, and paragraph b ends after two bytes
    // of a three-byte character.
    const HtmlDocument document(QByteArray("<p id=a>ab\xff\xfe" "cd</p><p id=b>\xe7\xac\xac\xe4\xb8"));
    const QString broken = by_id(document, QStringLiteral("a")).text();
    QVERIFY2(broken.startsWith(QStringLiteral("ab")) && broken.endsWith(QStringLiteral("cd")), qPrintable(broken));
    // Removes "ab" and "cd", two characters at each end. How many replacement characters stand for
    // the bad bytes is left open; there must be at least one, and nothing else.
    const QString middle = broken.mid(2, broken.size() - 4);
    QVERIFY(!middle.isEmpty());
    QCOMPARE(middle, QString(middle.size(), QChar(0xfffd)));

    // A sequence cut off at the end of the page.
    const QString cut = by_id(document, QStringLiteral("b")).text();
    QVERIFY2(cut.startsWith(QStringLiteral("第")) && cut.size() > 1, qPrintable(cut));
    // Everything after the whole first character must be replacement characters, so no stray byte
    // is passed on as text.
    QCOMPARE(cut.mid(1), QString(cut.size() - 1, QChar(0xfffd)));
}

void TestHtmlDocument::declared_charset_is_ignored_data()
{
    // Each head claims an encoding or marks one, while the body that follows is UTF-8 in every
    // row. A parser that believed the gbk or gb2312 claim would garble the Chinese text.
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("meta charset") << QByteArray("<meta charset=\"gbk\">");
    QTest::newRow("meta http-equiv")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf");
}

void TestHtmlDocument::declared_charset_is_ignored()
{
    QFETCH(QByteArray, head);
    // The head is joined as bytes, so the byte order mark stands at the very start of the page,
    // where it counts as one.
    const QByteArray page = head + QStringLiteral("<title>课程</title><p id=t>第一周 语文</p>").toUtf8();
    const HtmlDocument document(page);
    QCOMPARE(by_id(document, QStringLiteral("t")).text(), QStringLiteral("第一周 语文"));
    QCOMPARE(document.select(QStringLiteral("title")).value(0).text(), QStringLiteral("课程"));
}

void TestHtmlDocument::elements_outlive_a_move_of_their_document()
{
    HtmlDocument first = document_of(QStringLiteral("<p>one</p>"));
    // Taken before either move, this element is checked after each of them, so it must not depend
    // on the address of the HtmlDocument it came from.
    const HtmlElement paragraph = first.select(QStringLiteral("p")).value(0);
    HtmlDocument second(std::move(first));
    QCOMPARE(paragraph.text(), QStringLiteral("one"));

    HtmlDocument third = document_of(QStringLiteral("<p>three</p>"));
    // Move assignment goes over a document that already has a tree. The old tree is dropped, and
    // the one that paragraph belongs to must survive.
    third = std::move(second);
    QCOMPARE(paragraph.text(), QStringLiteral("one"));
    // A fresh query gives an element equal to the old one, so equality means the same place in the
    // same tree and not the same handle.
    QCOMPARE(third.select(QStringLiteral("p")).value(0), paragraph);
}

// These tests open no window, so this main makes a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestHtmlDocument)
#include "tst_htmldocument.moc"
