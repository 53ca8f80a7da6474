// Hostile pages and playlists, generated here: each is read or refused with its cause,
// in a process of its own so that a crash or an abort fails the row instead of the
// suite. Then the same refusals as the user meets them in the window: a grade or week
// click leaves the window as it was, a lesson fails with its per-lesson message.
#include "catalogueparser.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "htmldocument.h"
#include "lessonpage.h"
#include "mainorvanta.h"
#include "malformedpage.h"
#include "modalanswerer.h"
#include "pageshape.h"
#include "playlist.h"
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
#include <functional>
#include <memory>
#include <new>
#include <variant>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using fixture_pages::Subject;

namespace {

constexpr int page_cap = 32 * 1024 * 1024;

const QString kDepthRefusal = QStringLiteral("refused 页面结构异常：元素嵌套超过 %1 层").arg(PageShape::max_depth);
const QString kTextRefusal = QStringLiteral("refused 页面结构异常：提取的文字超过 4 MB");

QByteArray page_of(const QByteArray &body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

QByteArray repeated(const QByteArray &piece, int times)
{
    return piece.repeated(times);
}

// Pieces numbered 0..times-1: "%1" in the piece becomes the number.
QByteArray numbered(const QByteArray &piece, int times)
{
    QByteArray out;
    out.reserve(times * (piece.size() + 6));
    const int at = piece.indexOf("%1");
    for (int i = 0; i < times; ++i)
        out += piece.left(at) + QByteArray::number(i) + piece.mid(at + 2);
    return out;
}

const QByteArray kLessonItem = "<li><a href=\"/weike/%1.html\"><img src=\"/i.jpg\"><h3>第%1课 认识身边的世界</h3></a></li>\n";
const QByteArray kWeekBlockStart = "<div class=\"yuwen1 tab\">语文</div><div class=\"ShengWu\"><div class=\"XueZhong\"><ul>";
const QByteArray kWeekBlockEnd = "</ul></div></div>";

QByteArray filler_text(int bytes)
{
    return QByteArray("lorem ipsum dolor sit amet ").repeated(bytes / 27 + 1).left(bytes);
}

// A flat week page of real lesson items, grown to the page cap.
QByteArray flat_lessons_at_cap()
{
    QByteArray page = page_of(kWeekBlockStart + "%ITEMS%" + kWeekBlockEnd);
    const int item = kLessonItem.size() + 8;
    const QByteArray items = numbered(kLessonItem, (page_cap - page.size()) / item);
    return page.replace("%ITEMS%", items).left(page_cap);
}

// One lesson and a paragraph of text that fills the page to the cap.
QByteArray flat_text_at_cap()
{
    const QByteArray frame = page_of(kWeekBlockStart + numbered(kLessonItem, 1) + kWeekBlockEnd + "<p>%TEXT%</p>");
    QByteArray page = frame;
    return page.replace("%TEXT%", filler_text(page_cap - frame.size() + 6));
}

QByteArray lesson_page_at_cap()
{
    const QByteArray script = "<script>var player = { file: \"http://127.0.0.1/hls/a.m3u8\" };</script>";
    const QByteArray frame = page_of("<div class=\"intro\">%TEXT%</div>" + script);
    QByteArray page = frame;
    return page.replace("%TEXT%", filler_text(page_cap - frame.size() + 6));
}

QByteArray playlist_of(const QByteArray &entry, int times)
{
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + numbered(entry, times) + "#EXT-X-ENDLIST\n";
}

enum class Reader { Weeks, WeekPage, LessonPage, Playlist };

struct Row {
    const char *name;
    Reader reader;
    std::function<QByteArray()> input;
    QString address = QStringLiteral("http://127.0.0.1:8080/hls/list.m3u8"); // playlists only
};

QString long_address()
{
    return QStringLiteral("http://127.0.0.1:8080/") + QStringLiteral("d").repeated(600) + QStringLiteral("/list.m3u8");
}

const QVector<Row> &rows()
{
    static const QVector<Row> all = {
        {"nested tables, 1 MB", Reader::LessonPage, [] { return page_of(repeated("<table><tr><td>", 70000)); }},
        {"nested divs, 1 MB", Reader::WeekPage, [] { return page_of(repeated("<div>", 200000)); }},
        {"a week page inside divs just within the depth bound", Reader::WeekPage,
         [] {
             return page_of(repeated("<div>", PageShape::max_depth - 16) + kWeekBlockStart +
                            numbered(kLessonItem, 3) + kWeekBlockEnd);
         }},
        {"nested week items", Reader::Weeks,
         [] { return page_of("<div class=\"ZhouYi_Xia\"><ul>" + numbered("<li>第%1周<ul>", 100000)); }},
        {"nested week items with long names, within the depth bound", Reader::Weeks,
         [] {
             return page_of("<div class=\"ZhouYi_Xia\"><ul>" +
                            repeated("<li>" + filler_text(40000) + "<ul>", PageShape::max_depth / 2 - 4));
         }},
        {"nested lesson items", Reader::WeekPage,
         [] { return page_of(kWeekBlockStart + numbered("<li><a href=\"/weike/%1.html\"><h3>第%1课</h3></a><ul>", 8000)); }},
        {"nested lesson items with open headings, within the depth bound", Reader::WeekPage,
         [] {
             return page_of(kWeekBlockStart +
                            repeated("<li><a href=\"/weike/1.html\"><h3>" + filler_text(40000) + "<ul>",
                                     PageShape::max_depth / 3 - 8));
         }},
        {"reopened formatting elements", Reader::Weeks, [] { return page_of(numbered("<p><b id=\"%1\">x", 100000)); }},
        {"one tag with 100,000 attributes", Reader::Weeks,
         [] { return page_of("<div " + numbered("a%1 ", 100000) + ">x</div>"); }},
        {"unclosed list items and paragraphs, flat", Reader::Weeks,
         [] {
             return page_of("<div class=\"ZhouYi_Xia\"><ul>" + numbered("<li><p>第%1周", 20000) + "</ul></div>");
         }},
        {"flat page of lesson items at the cap", Reader::WeekPage, flat_lessons_at_cap},
        {"flat page of text at the cap", Reader::WeekPage, flat_text_at_cap},
        {"lesson page at the cap", Reader::LessonPage, lesson_page_at_cap},
        {"playlist of 8 million one-character lines", Reader::Playlist,
         [] { return "#EXTM3U\n" + repeated("a\n", 8 * 1024 * 1024 - 8); }},
        {"playlist of 100,000 segments", Reader::Playlist,
         [] { return playlist_of("#EXTINF:10,\n%1.ts\n", Playlist::max_entries); }},
        {"playlist of 100,001 segments", Reader::Playlist,
         [] { return playlist_of("#EXTINF:10,\n%1.ts\n", Playlist::max_entries + 1); }},
        {"master playlist of 100,001 streams", Reader::Playlist,
         [] { return playlist_of("#EXT-X-STREAM-INF:BANDWIDTH=%1\nv.m3u8\n", Playlist::max_entries + 1); }},
        {"playlist whose resolved addresses pass 64 MB", Reader::Playlist,
         [] { return playlist_of("#EXTINF:10,\ns/%1.ts\n", 90000); }, long_address()},
    };
    return all;
}

int lesson_count(const CataloguePage &page)
{
    int count = 0;
    for (const CatalogueEntry &entry : page.catalogue) {
        if (const auto *list = std::get_if<CourseList>(&entry)) {
            count += list->lessons.size();
        } else {
            for (const CourseList &branch : std::get<QVector<CourseList>>(entry))
                count += branch.lessons.size();
        }
    }
    return count;
}

// What became of the row's input, as one line.
QString outcome(const Row &row)
{
    const QByteArray input = row.input();
    if (row.reader == Reader::Playlist) {
        const Playlist playlist = Playlist::parse(input, QUrl(row.address));
        if (!playlist.is_valid())
            return QStringLiteral("refused ") + playlist.error().section(QLatin1Char(' '), 1);
        return QStringLiteral("read %1 segments, %2 streams").arg(playlist.segments().size()).arg(playlist.variants().size());
    }
    try {
        const HtmlDocument document(input);
        switch (row.reader) {
        case Reader::Weeks:
            return QStringLiteral("read %1 weeks").arg(CatalogueParser::parse_weeks(document).size());
        case Reader::WeekPage:
            return QStringLiteral("read %1 lessons").arg(lesson_count(CatalogueParser::parse_week_page(document)));
        default: {
            const LessonPage::PlaylistAddress found = LessonPage::find_playlist_address(document);
            return QStringLiteral("read address ") + (found.found ? found.address : found.cause);
        }
        }
    } catch (const MalformedPage &refusal) {
        return QStringLiteral("refused ") + refusal.reason();
    }
}

// Parses a page in a process whose address space is a little larger than it holds now,
// so that gumbo runs out of memory part way.
int out_of_memory_in_the_parser()
{
#ifdef Q_OS_UNIX
    const QByteArray page = flat_text_at_cap();
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 3;
    const qint64 pages = status.readAll().split(' ').value(0).toLongLong();
    limit.rlim_cur = rlim_t(pages * 4096 + 48 * 1024 * 1024);
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    try {
        const HtmlDocument document(page);
        std::printf("read\n");
    } catch (const std::bad_alloc &) {
        std::printf("bad_alloc\n");
    }
    // The process goes on after the failed parse.
    const HtmlDocument small(page_of("<p>still here</p>"));
    std::printf("%s\n", qPrintable(small.root().text()));
    return 0;
#else
    return 3;
#endif
}

int run_child(const char *what)
{
    if (std::strcmp(what, "out-of-memory") == 0)
        return out_of_memory_in_the_parser();
    for (const Row &row : rows()) {
        if (QString::fromUtf8(row.name) == QString::fromUtf8(what)) {
            std::printf("%s\n", outcome(row).toUtf8().constData());
            return 0;
        }
    }
    return 2;
}

struct ChildResult {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString output;
};

ChildResult run_in_child(const QString &what)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), what});
    ChildResult result;
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
        return result;
    }
    result.status = child.exitStatus();
    result.code = child.exitCode();
    result.output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    return result;
}

const QString kWeek1Grade3 = QStringLiteral("/tbkt/tbktxx31/index.html");
const QString kWeek2Grade3 = QStringLiteral("/tbkt/tbktxx32/index.html");
const QString kWeek1Grade4 = QStringLiteral("/tbkt/tbktxx41/index.html");
const QStringList kWeeks = {QStringLiteral("第一周"), QStringLiteral("第二周")};

QStringList chooser_items(const QComboBox *chooser)
{
    QStringList items;
    for (int i = 0; i < chooser->count(); ++i)
        items.append(chooser->itemText(i));
    return items;
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void each_input_is_read_or_refused_and_the_process_survives_data();
    void each_input_is_read_or_refused_and_the_process_survives();
    void running_out_of_memory_in_the_parser_is_an_exception();
    void deep_pages_are_freed_without_recursion();

    void refused_grade_page_leaves_the_window_as_it_was();
    void refused_week_page_puts_the_chooser_back();
    void refused_lesson_page_and_playlist_fail_their_lessons_only();
};

void TestHostile::each_input_is_read_or_refused_and_the_process_survives_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("expected");
    const QString limit = QString::number(Playlist::max_entries);
    const QStringList expected = {
        kDepthRefusal,
        kDepthRefusal,
        QStringLiteral("read 3 lessons"),
        kDepthRefusal,
        kTextRefusal,
        kDepthRefusal,
        kTextRefusal,
        kDepthRefusal,
        QStringLiteral("refused 页面结构异常：一个元素的属性超过 %1 个").arg(PageShape::max_attributes),
        QStringLiteral("read 20000 weeks"),
        QStringLiteral("refused 页面结构异常：元素超过 %1 个").arg(PageShape::max_elements),
        QStringLiteral("read 1 lessons"),
        QStringLiteral("read address http://127.0.0.1/hls/a.m3u8"),
        QStringLiteral("refused lists more than %1 segments").arg(limit),
        QStringLiteral("read %1 segments, 0 streams").arg(limit),
        QStringLiteral("refused lists more than %1 segments").arg(limit),
        QStringLiteral("refused lists more than %1 segments").arg(limit),
        QStringLiteral("refused its segment addresses take more than 64 MB"),
    };
    QCOMPARE(expected.size(), rows().size());
    for (int i = 0; i < rows().size(); ++i)
        QTest::newRow(rows()[i].name) << QString::fromUtf8(rows()[i].name) << expected[i];
}

void TestHostile::each_input_is_read_or_refused_and_the_process_survives()
{
    QFETCH(QString, row);
    QFETCH(QString, expected);
    const ChildResult result = run_in_child(row);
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
    QCOMPARE(result.output, QStringLiteral("bad_alloc\nstill here"));
}

void TestHostile::deep_pages_are_freed_without_recursion()
{
    // Just within the bound, over and over: each tree is dropped whole. A recursive
    // clean-up would not overflow at this depth, but the walks for text and queries run
    // here on the deepest tree a page may give.
    const QByteArray page = page_of(repeated("<div class=\"ZhouYi_Xia\"><ul><li>周", PageShape::max_depth / 3 - 2));
    for (int round = 0; round < 20; ++round) {
        HtmlDocument document(page);
        const QStringList weeks = CatalogueParser::parse_weeks(document);
        QCOMPARE(weeks.size(), PageShape::max_depth / 3 - 2);
        QCOMPARE(weeks.last(), QStringLiteral("周"));
        HtmlDocument moved(std::move(document));
        QCOMPARE(moved.select(QStringLiteral(".ZhouYi_Xia li")).size(), weeks.size());
    }
}

void TestHostile::refused_grade_page_leaves_the_window_as_it_was()
{
    FixtureSite site;
    const Subject yuwen{QStringLiteral("yuwen1"), {fixture_pages::Course{QString(), fixture_pages::lessons("课", 2)}}};
    site.set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, {yuwen}));
    site.set_page(kWeek1Grade4, page_of("<div class=\"ZhouYi_Xia\"><ul>" + repeated("<li>周<ul>", 5000)));
    MainOrvanta window;
    window.show();
    window.btn_group->button(3)->click();
    const QStringList before = chooser_items(window.combox_date);

    ModalAnswerer answerer;
    window.btn_group->button(4)->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("无法读取页面：") + SiteClient::base_address() + kWeek1Grade4 +
                                        QLatin1Char('\n') + kDepthRefusal.mid(8));
    QCOMPARE(window.btn_group->checkedId(), 3);
    QCOMPARE(window.grade_id, 3);
    QCOMPARE(window.grade_name, QStringLiteral("三年级"));
    QCOMPARE(chooser_items(window.combox_date), before);
    QCOMPARE(window.subject.size(), 0);
}

void TestHostile::refused_week_page_puts_the_chooser_back()
{
    FixtureSite site;
    const Subject yuwen{QStringLiteral("yuwen1"), {fixture_pages::Course{QString(), fixture_pages::lessons("课", 2)}}};
    site.set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, {yuwen}));
    site.set_page(kWeek2Grade3, page_of(kWeekBlockStart + repeated("<li><a href=\"/weike/1.html\"><h3>" +
                                                                       filler_text(40000) + "<ul>",
                                                                   PageShape::max_depth / 3 - 8)));
    MainOrvanta window;
    window.show();
    window.btn_group->button(3)->click();
    window.combox_date->setCurrentIndex(1);
    const Catalogue catalogue = window.subject;
    QCOMPARE(catalogue.size(), 1);

    ModalAnswerer answerer;
    window.combox_date->setCurrentIndex(2);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("无法读取页面：") + SiteClient::base_address() + kWeek2Grade3 +
                                        QLatin1Char('\n') + kTextRefusal.mid(8));
    QCOMPARE(window.combox_date->currentIndex(), 1);
    QCOMPARE(window.combox_index, 1);
    QCOMPARE(window.week_name, kWeeks.at(0));
    QCOMPARE(window.subject, catalogue);
}

void TestHostile::refused_lesson_page_and_playlist_fail_their_lessons_only()
{
    FixtureSite site;
    QTemporaryDir save_root;
    site.set_page(QStringLiteral("/lesson/deep.html"), page_of(repeated("<table><tr><td>", 70000)));
    site.set_page(QStringLiteral("/lesson/huge.html"),
                  fixture_pages::lesson_page(SiteClient::base_address() + QStringLiteral("/hls/huge.m3u8")));
    site.set_page(QStringLiteral("/hls/huge.m3u8"), playlist_of("#EXTINF:1,\n%1.ts\n", Playlist::max_entries + 1),
                  "application/vnd.apple.mpegurl");
    MainOrvanta window(nullptr, short_timeouts());
    window.show();
    window.folder_chooser = [&save_root](QWidget *, const QString &, const QString &) { return save_root.path(); };
    window.btn_dz->click();
    window.down_subject(QStringLiteral("深"), QStringLiteral("/lesson/deep.html"));
    window.down_subject(QStringLiteral("长"), QStringLiteral("/lesson/huge.html"));

    ModalAnswerer answerer;
    window.btn_down->click();
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("抱歉没找到下载链接。\n") + kDepthRefusal.mid(8));
    QVERIFY2(answerer.seen[1].text.startsWith(QStringLiteral("抱歉没找到下载链接。\nthe playlist could not be loaded: ")),
             qPrintable(answerer.seen[1].text));
    QVERIFY2(answerer.seen[1].text.endsWith(QStringLiteral("lists more than %1 segments").arg(Playlist::max_entries)),
             qPrintable(answerer.seen[1].text));
    QVERIFY(!window.downloading());
    QVERIFY(window.btn_down->isEnabled());
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return run_child(argv[2]);
    }
    QApplication app(argc, argv);
    TestHostile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile.moc"
