// Hostile pages and playlists, generated here: each is read or refused with its cause,
// in a process of its own so that a crash or an abort fails the row instead of the
// suite. Then the same refusals as the user meets them in the window: a grade or week
// click leaves the window as it was, a lesson fails with its per-lesson message.
#include "catalogueparser.h"
#include "chooseritems.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "hostileinputs.h"
#include "htmldocument.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "pageshape.h"
#include "playlist.h"
#include "scratchsettings.h"
#include "shorttimeouts.h"
#include "siteclient.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using fixture_pages::Subject;

namespace {

using namespace hostile_inputs;

// Parses a page in a process whose address space is a little larger than it holds now,
// so that gumbo runs out of memory part way.
int out_of_memory_in_the_parser()
{
#ifdef Q_OS_UNIX
    // The page is built before the process size is read, so its own bytes are already part of that
    // size and the extra room is left to the parse.
    const QByteArray page = flat_text_page(PageShape::max_page_bytes);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    QFile status(QStringLiteral("/proc/self/statm"));
    // Without a readable statm the limit can't be worked out. The code 3 then fails the parent's
    // row, which wants 0, instead of passing for a parse that ran.
    if (!status.open(QIODevice::ReadOnly))
        return 3;
    // The first field of statm is the total virtual size in pages, taken here as 4,096 bytes each.
    // A process of 50,000 pages gets a limit of 204,800,000 + 16,777,216 = 221,577,216 bytes.
    const qint64 pages = status.readAll().split(' ').value(0).toLongLong();
    // Only the soft limit is changed. The hard limit stays as getrlimit gave it, so no privilege
    // is needed.
    limit.rlim_cur = rlim_t(pages * 4096 + 16 * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    try {
        // A parse that fits in the limit prints "read", which the parent does not accept, so a
        // limit too loose to bite shows up as a failure.
        const HtmlDocument document(page);
        std::printf("read\n");
    } catch (const std::bad_alloc &) {
        std::printf("bad_alloc\n");
    }
    // The process goes on after the failed parse.
    const HtmlDocument small(page_of("<p>still here</p>"));
    // This parse runs under the same lowered limit, so it also shows that the failed one gave back
    // enough memory to go on with.
    std::printf("%s\n", qPrintable(small.root().text()));
    return 0;
#else
    return 3;
#endif
}

// The exit code is the first thing the parent learns: 0 when an outcome was printed, 2 for a name
// no row has, and 3 when the memory limit could not be set up.
int run_child(const char *what)
{
    if (std::strcmp(what, "out-of-memory") == 0)
        return out_of_memory_in_the_parser();
    // The parent passes only a name, and the child builds the same table again to find it. The
    // first match wins, so two rows of one name would both run the first one's input.
    for (const Row &row : rows()) {
        if (row.name == QString::fromUtf8(what)) {
            // The input is built here and not in the parent, so a page that exhausts memory or
            // crashes the parser takes down this process alone.
            std::printf("%s\n", outcome(row, row.input()).toUtf8().constData());
            return 0;
        }
    }
    return 2;
}

// The defaults describe a crash. A child that never finished keeps them and fails the callers'
// first comparison.
struct ChildResult {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString output;
};

ChildResult run_in_child(const QString &what)
{
    QProcess child;
    // The child's error output goes straight to the parent's, so warnings stay visible without
    // mixing into the standard output that is compared.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same program; main() recognises the two arguments and runs one input
    // instead of the suite.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), what});
    ChildResult result;
    // Four minutes at most. The wait also fails when the child could not be started, and both
    // cases return the crash defaults.
    if (!child.waitForFinished(240000)) {
        child.kill();
        // The second wait lets the killed process end before its QProcess is destroyed.
        child.waitForFinished();
        return result;
    }
    result.status = child.exitStatus();
    result.code = child.exitCode();
    // Trimming drops the newline printed after the last line; newlines between lines stay.
    result.output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return result;
}

// In these paths the first digit is the grade and the second the week: 31 and 32 are two weeks of
// grade 3, and 41 is the first week of grade 4.
const QString kWeek1Grade3 = QStringLiteral("/tbkt/tbktxx31/index.html");
const QString kWeek2Grade3 = QStringLiteral("/tbkt/tbktxx32/index.html");
const QString kWeek1Grade4 = QStringLiteral("/tbkt/tbktxx41/index.html");
const QStringList kWeeks = {QStringLiteral("第一周"), QStringLiteral("第二周")};

} // namespace

// The slots down to the deep-page one need no window. The three refusal slots after them drive a
// real window against a fixture site.
class TestHostile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shape_scan_follows_the_tree_builder_data();
    void shape_scan_follows_the_tree_builder();
    void shape_scan_counts_nodes_and_attributes();
    void each_input_is_read_or_refused_and_the_process_survives_data();
    void each_input_is_read_or_refused_and_the_process_survives();
    void running_out_of_memory_in_the_parser_is_an_exception();
    void deep_pages_are_freed_without_recursion();

    void refused_grade_page_leaves_the_window_as_it_was();
    void refused_week_page_puts_the_chooser_back();
    void refused_lesson_page_and_playlist_fail_their_lessons_only();

private:
    ScratchSettings settings_;
};

void TestHostile::shape_scan_follows_the_tree_builder_data()
{
    // The deepest nesting the scan sees. Elements closed too early would let a deep page
    // through; elements never closed would refuse real pages.
    QTest::addColumn<QByteArray>("body");
    // The depths count the elements of the body alone: two nested divs give 2, so whatever
    // page_of() puts around them adds nothing.
    QTest::addColumn<int>("depth");
    QTest::newRow("closed elements") << QByteArray("<div><div></div></div><div><span></span></div>") << 2;
    // ul, li and div make 3. Were the earlier items left open, the same tags would give 5.
    QTest::newRow("a new item closes the open one") << QByteArray("<ul><li>a<li>b<li><div>") << 3;
    // Each inner ul shields the item around it, so no li closes another and all six elements are
    // open at the end.
    QTest::newRow("items of nested lists stay open") << QByteArray("<ul><li><ul><li><ul><li>") << 6;
    // The second p closes the first and the div closes the second, so only div and span are nested
    // at the end, not four elements.
    QTest::newRow("a block closes an open paragraph") << QByteArray("<p>a<p>b<div><span>") << 2;
    QTest::newRow("a new cell or row closes the open one")
        << QByteArray("<table><tr><td>a<td>b<tr><td><span>") << 4;
    QTest::newRow("a heading closes an open heading") << QByteArray("<h3>a<h3>b<h3><span>") << 2;
    QTest::newRow("an option closes an open option") << QByteArray("<select><option>a<option>b<option><span>") << 3;
    // The table hides the outer div from the end tag, so div, table, div and div are all open: 4.
    // Honouring the end tag would give 2.
    QTest::newRow("an end tag out of scope closes nothing") << QByteArray("<div><table></div><div><div>") << 4;
    // The end tag takes the open span down together with its div, so the last two divs start again
    // from nothing and reach 2.
    QTest::newRow("an end tag closes what lies above its element")
        << QByteArray("<div><span></div><div><div>") << 2;
    // x-a and x-b stay open because nothing named x-c is there to close, and the div on top of
    // them makes 3.
    QTest::newRow("an unknown end tag closes its own element only")
        << QByteArray("<span><x-item></x-item></span><x-a><x-b></x-c><div>") << 3;
    // A new p closes the old one, but each b is opened again inside it. The third paragraph
    // therefore holds three b elements, and with the p that makes 4.
    QTest::newRow("formatting elements stay open until their end tag") << QByteArray("<p><b><p><b><p><b>") << 4;
    QTest::newRow("a new link closes the open one") << QByteArray("<a>1<a>2<a>3</a>") << 1;
    // The expected 0 also shows that the script element itself adds no depth.
    QTest::newRow("script text holds no tags") << QByteArray("<script>" + QByteArray("<div>").repeated(9) + "</script>")
                                               << 0;
    // "</scriptx>" is still script text and so is the div after it. "</SCRIPT >" ends the script
    // despite its case and space, which leaves the last div at 1.
    QTest::newRow("a script ends at its first end tag")
        << QByteArray("<script>a</scriptx><div></SCRIPT ><div>") << 1;
    // "--!>" ends a comment too, and "<!-->" is a complete empty one, so both later divs are real
    // and nested.
    QTest::newRow("comments hold no tags")
        << QByteArray("<!--" + QByteArray("<div>").repeated(9) + "-->x<!-- a --!><div><!--><div>") << 2;
    QTest::newRow("a quoted '>' does not end a tag") << QByteArray("<div a='>' b=\"<div>\"><span>") << 2;
    QTest::newRow("self-closing tags open nothing in svg") << QByteArray("<svg><g/><path/><g></g></svg>") << 2;
    // Two divs, svg, desc and two spans all stay open. Inside desc the HTML rules hold again, so
    // the slash on the spans means nothing.
    QTest::newRow("self-closing tags open elements in HTML") << QByteArray("<div/><div/><svg><desc><span/><span/>")
                                                             << 6;
    // The first div throws svg and g off the stack. The two divs then nest to 2, the depth svg and
    // g had reached.
    QTest::newRow("an HTML tag closes svg, and self-closing means nothing after it")
        << QByteArray("<svg><g><div/><div/>") << 2;
}

void TestHostile::shape_scan_follows_the_tree_builder()
{
    QFETCH(QByteArray, body);
    QFETCH(int, depth);
    QCOMPARE(PageShape::measure(page_of(body)).max_depth, depth);
}

void TestHostile::shape_scan_counts_nodes_and_attributes()
{
    // The '>' inside the quoted data-x value must not end the tag, and the tag inside the script
    // string must add neither a node nor attributes. The two bogus comments are "<?php x ?>" and
    // "</ x>".
    const PageShape::Measure measure = PageShape::measure(
        "<!doctype html><!--a--><?php x ?></ x><div id=a class='b c' data-x=\"1 > 0\" hidden><img src=x></div>"
        "<script>var s = '<div a b c>';</script></p>");
    QCOMPARE(measure.nodes, 7); // doctype, comment, two bogus comments, div, img, script
    // id, class, data-x and hidden on the div, and src on the img; the div's four are the maximum
    // for one element.
    QCOMPARE(measure.attributes, 5);
    QCOMPARE(measure.max_attributes, 4);
    // Text counts only inside open formatting elements, times their depth.
    QCOMPARE(PageShape::measure("<div>0123456789<b>0123456789</b>0123456789</div>").text_work, qint64(20));
}

void TestHostile::each_input_is_read_or_refused_and_the_process_survives_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("expected");
    // Only the name and the expected outcome are used here; no hostile input is built in the
    // process that runs the suite.
    for (const Row &row : rows())
        QTest::newRow(qPrintable(row.name)) << row.name << row.expected;
}

void TestHostile::each_input_is_read_or_refused_and_the_process_survives()
{
    QFETCH(QString, row);
    QFETCH(QString, expected);
    const ChildResult result = run_in_child(row);
    // The exit status is compared first, so a crash is reported as a crash and not as missing
    // output.
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.output, expected);
}

void TestHostile::running_out_of_memory_in_the_parser_is_an_exception()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address sanitizer reserves more address space than the limit allows");
#endif
#ifndef Q_OS_UNIX
    QSKIP("the address-space limit is set with setrlimit");
#endif
    const ChildResult result = run_in_child(QStringLiteral("out-of-memory"));
    QCOMPARE(result.status, QProcess::NormalExit);
    QCOMPARE(result.code, 0);
    // Both lines are needed: the exception was caught, and a later parse in the same process
    // worked.
    QCOMPARE(result.output, QStringLiteral("bad_alloc\nstill here"));
}

void TestHostile::deep_pages_are_freed_without_recursion()
{
    // Just within the bound, over and over: each tree is dropped whole. A recursive
    // clean-up would not overflow at this depth, but the walks for text and queries run
    // here on the deepest tree a page may give.
    const QByteArray page = page_of(QByteArray("<div class=\"ZhouYi_Xia\"><ul><li>周").repeated(PageShape::max_depth / 3 - 2));
    for (int round = 0; round < 20; ++round) {
        HtmlDocument document(page);
        const QStringList weeks = CatalogueParser::parse_weeks(document);
        QCOMPARE(weeks.size(), PageShape::max_depth / 3 - 2);
        QCOMPARE(weeks.last(), QStringLiteral("周"));
        // The tree changes hands before the query, so each round also covers a deep tree whose
        // first owner is gone.
        HtmlDocument moved(std::move(document));
        QCOMPARE(moved.select(QStringLiteral(".ZhouYi_Xia li")).size(), weeks.size());
    }
}

void TestHostile::refused_grade_page_leaves_the_window_as_it_was()
{
    FixtureSite site;
    const Subject yuwen{QStringLiteral("yuwen1"), {fixture_pages::Course{QString(), fixture_pages::lessons("课", 2)}}};
    site.set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, {yuwen}));
    // The 5,000 repeats leave 10,000 elements open inside one another, so the refusal expected is
    // the one for depth.
    site.set_page(kWeek1Grade4, page_of("<div class=\"ZhouYi_Xia\"><ul>" + QByteArray("<li>周<ul>").repeated(5000)));
    MainOrvanta window;
    window.show();
    window.btn_group->button(3)->click();
    const QStringList before = chooser_items(window.combox_date);

    ModalAnswerer answerer;
    window.btn_group->button(4)->click();
    QCOMPARE(answerer.seen.size(), 1);
    // The message gives the address of the page that was refused, then the cause on a line of its
    // own.
    QCOMPARE(answerer.seen[0].text, QStringLiteral("无法读取页面：") + SiteClient::base_address() + kWeek1Grade4 +
                                        QLatin1Char('\n') + depth_refusal());
    QCOMPARE(window.btn_group->checkedId(), 3);
    QCOMPARE(window.grade_id, 3);
    QCOMPARE(window.grade_name, QStringLiteral("三年级"));
    QCOMPARE(chooser_items(window.combox_date), before);
    // No week has been chosen at this point, so the catalogue was empty before the refused click
    // and has to stay empty.
    QCOMPARE(window.subject.size(), 0);
}

void TestHostile::refused_week_page_puts_the_chooser_back()
{
    FixtureSite site;
    const Subject yuwen{QStringLiteral("yuwen1"), {fixture_pages::Course{QString(), fixture_pages::lessons("课", 2)}}};
    site.set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, {yuwen}));
    // Every repeat leaves its ul open, which puts the next item inside the heading before it. The
    // 60 fillers of 40,000 add up to 2,400,000, and the refusal expected is the one for text, not
    // depth.
    site.set_page(kWeek2Grade3, page_of(week_block_start + QByteArray("<li><a href=\"/weike/1.html\"><h3>" +
                                                                         filler_text(40000) + "<ul>")
                                                                  .repeated(60)));
    MainOrvanta window;
    window.show();
    window.btn_group->button(3)->click();
    // Entry 1 of the chooser is the first week, kWeeks.at(0), so chooser positions run one ahead
    // of the list. Entry 2 below is the week whose page is refused.
    window.combox_date->setCurrentIndex(1);
    // This copy is what the window's catalogue is compared with after the refusal.
    const Catalogue catalogue = window.subject;
    QCOMPARE(catalogue.size(), 1);

    ModalAnswerer answerer;
    window.combox_date->setCurrentIndex(2);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("无法读取页面：") + SiteClient::base_address() + kWeek2Grade3 +
                                        QLatin1Char('\n') + text_refusal());
    // The chooser, the remembered index, the week's name and the catalogue must all still speak of
    // the first week; any one of them left on the second would make the window contradict itself.
    QCOMPARE(window.combox_date->currentIndex(), 1);
    QCOMPARE(window.combox_index, 1);
    QCOMPARE(window.week_name, kWeeks.at(0));
    QCOMPARE(window.subject, catalogue);
}

void TestHostile::refused_lesson_page_and_playlist_fail_their_lessons_only()
{
    FixtureSite site;
    QTemporaryDir save_root;
    // Each repeat opens three elements, so 210,000 are open at the end.
    site.set_page(QStringLiteral("/lesson/deep.html"), page_of(QByteArray("<table><tr><td>").repeated(70000)));
    site.set_page(QStringLiteral("/lesson/huge.html"),
                  fixture_pages::lesson_page(SiteClient::base_address() + QStringLiteral("/hls/huge.m3u8")));
    // One entry past the bound is the smallest playlist that has to be refused.
    site.set_page(QStringLiteral("/hls/huge.m3u8"), playlist_of("#EXTINF:1,\n%1.ts\n", Playlist::max_entries + 1),
                  "application/vnd.apple.mpegurl");
    MainOrvanta window(nullptr, short_timeouts());
    window.show();
    // Stands in for the folder dialog. It refers to save_root, which is declared before the window
    // and so outlives it.
    window.folder_chooser = [&save_root](QWidget *, const QString &, const QString &) { return save_root.path(); };
    window.btn_dz->click();
    window.down_subject(QStringLiteral("深"), QStringLiteral("/lesson/deep.html"));
    window.down_subject(QStringLiteral("长"), QStringLiteral("/lesson/huge.html"));

    ModalAnswerer answerer;
    // Nothing waits after this click, so the whole walk over both lessons has to be over when it
    // returns.
    window.btn_down->click();
    // One message after the walk names both lessons; the playlist's address and the line
    // that broke the bound are in its details.
    QCOMPARE(answerer.seen.size(), 1);
    // The playlist's cause is a whole sentence: its address left out, its line kept.
    const QString text = answerer.seen[0].text;
    // The pattern is anchored at both ends, so an address or a third line in the text would fail
    // it. The refusal is escaped because it is plain text, and the line number is left open.
    QVERIFY2(QRegularExpression(QStringLiteral("^2 课下载失败：\n深：") + QRegularExpression::escape(depth_refusal()) +
                                QStringLiteral("\n长：无法读取播放列表第 [0-9]+ 行：条目超过 %1 个$").arg(Playlist::max_entries))
                 .match(text)
                 .hasMatch(),
             qPrintable(text));
    const QString details = answerer.seen[0].detailed_text;
    QVERIFY2(details.contains(QStringLiteral("长：\n无法读取播放列表：") + SiteClient::base_address() + "/hls/huge.m3u8"),
             qPrintable(details));
    // The second lesson comes last in the details, so its cause ends them.
    QVERIFY2(details.endsWith(QStringLiteral("条目超过 %1 个").arg(Playlist::max_entries)), qPrintable(details));
    // A walk in which every lesson failed must still leave the window idle and ready for another
    // try.
    QVERIFY(!window.downloading());
    QVERIFY(window.btn_down->isEnabled());
}

int main(int argc, char **argv)
{
    // Tested before the QApplication is made, so a child needs no display. Other argument lists go
    // on to QtTest.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return run_child(argv[2]);
    }
    QApplication app(argc, argv);
    TestHostile test;
    // QTEST_MAIN would do this itself; the hand-written main() has to.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile.moc"
