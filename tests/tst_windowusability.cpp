#include "chooseritems.h"
#include "consolecapture.h"
#include "downloadwalk.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "lessonchoice.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#include "rememberedfolder.h"
#include "testfiles.h"
#include "scratchsettings.h"
#include "shorttimeouts.h"
#include "progressdelegate.h"
#include "selectionmenu.h"
#include "selectionrows.h"
#include "siteclient.h"
#include "tooltiptext.h"
#include "two.h"
#include "walkprogress.h"

#include <QAbstractItemView>
#include <QProcess>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QToolTip>
#include <QtMath>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using fixture_pages::Course;
using fixture_pages::Subject;

namespace {

const QString kWeek1Grade3 = QStringLiteral("/tbkt/tbktxx31/index.html");
const QString kWeek2Grade3 = QStringLiteral("/tbkt/tbktxx32/index.html");
const QString kWeek1Grade5 = QStringLiteral("/tbkt/tbktxx51/index.html");
const QString kReview10 = QStringLiteral("/tbkt/yktczzkfx/index.html");
const QStringList kWeeks = {QStringLiteral("第一周"), QStringLiteral("第二周")};

Subject subject_of(const QString &tag, int lessons = 3)
{
    return Subject{tag, {Course{QString(), fixture_pages::lessons(tag + QStringLiteral("-"), lessons)}}};
}

// The contrast of two colours as the web's accessibility guidelines define it, 1 to 21.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a cell shows: its most frequent colour (the background) and, of its other pixels,
// the one standing out most from it (the text).
QPair<QColor, QColor> cell_colours(QAbstractItemView *view, const QModelIndex &index)
{
    const QImage image = view->viewport()->grab(view->visualRect(index).adjusted(6, 2, -2, -2)).toImage();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    QColor text = QColor(background);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (contrast(QColor(it.key()), QColor(background)) > contrast(text, QColor(background)))
            text = QColor(it.key());
    }
    return {QColor(background), text};
}

bool row_shows(const MainOrvanta &window, int row)
{
    return window.tableWidget->viewport()->rect().contains(lesson_cell(window, row));
}

QStringList enabled_subjects(const MainOrvanta &window)
{
    QStringList enabled;
    for (QPushButton *button : window.groupBox->findChildren<QPushButton *>()) {
        if (button->isEnabled())
            enabled.append(button->text());
    }
    std::sort(enabled.begin(), enabled.end());
    return enabled;
}

} // namespace

// The window as a user meets it: no dead ends, every button explained, the keyboard free.
class TestWindowUsability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void init();
    void cleanup();

    void cancelled_chooser_keeps_the_folder_data();
    void cancelled_chooser_keeps_the_folder();
    void grade_without_weeks_says_so_data();
    void grade_without_weeks_says_so();
    void date_row_button_data();
    void date_row_button();
    void titles_and_tooltips();
    void tab_leaves_the_list();
    void selected_cells_are_readable_data();
    void selected_cells_are_readable();
    void summary_stays_after_row_clicks_and_deletions();
    void selected_rows_keep_their_state();
    void row_in_progress_and_failed_row_show();
    void list_fits_its_width_and_six_rows();
    void repeated_pick_points_at_its_row();
    void copy_says_so();
    void clear_asks_selected_or_all_data();
    void clear_asks_selected_or_all();
    void delete_asks_for_several_rows_data();
    void delete_asks_for_several_rows();
    void focused_list_has_a_current_row_data();
    void focused_list_has_a_current_row();
    void typed_save_folder_data();
    void typed_save_folder();
    void open_folder_says_when_it_cannot_data();
    void open_folder_says_when_it_cannot();

private:
    void click_grade(int id) { window_->btn_group->button(id)->click(); }
    // Lesson pages, playlists and segments for the lessons "一师一优-shuxue1-<n>"; the
    // failing ones have a page without a playlist address.
    void publish_lessons(int count, const QList<int> &failing = {});
    void choose(const QList<int> &numbers);
    void start_walk();

    std::unique_ptr<ScratchSettings> settings_;
    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<MainOrvanta> window_;
    std::unique_ptr<QTemporaryDir> save_root_;
};

void TestWindowUsability::publish_lessons(int count, const QList<int> &failing)
{
    site_->set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, {subject_of("shuxue1", count)}));
    for (int n = 1; n <= count; ++n) {
        const QString id = QStringLiteral("shuxue1-%1").arg(n);
        const QString playlist = "/hls/" + id + "/index.m3u8";
        site_->set_page("/lesson/" + id + ".html",
                        failing.contains(n) ? QByteArray("<html><script>var x = 1;</script></html>")
                                            : fixture_pages::lesson_page(SiteClient::base_address() + playlist));
        QByteArray segment = QByteArray("lesson ").append(id.toUtf8()).repeated(40);
        segment[0] = 'G';
        segment[188] = 'G';
        site_->set_page("/hls/" + id + "/seg1.ts", segment, "video/mp2t");
        site_->set_page(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg1.ts\n#EXT-X-ENDLIST\n",
                        "application/vnd.apple.mpegurl");
    }
}

void TestWindowUsability::choose(const QList<int> &numbers)
{
    QStringList titles;
    for (int n : numbers)
        titles << QStringLiteral("一师一优-shuxue1-%1").arg(n);
    choose_lessons(*window_, titles);
}

void TestWindowUsability::start_walk()
{
    save_root_ = std::make_unique<QTemporaryDir>();
    const QString root = save_root_->path();
    window_->folder_chooser = [root](QWidget *, const QString &, const QString &) { return root; };
    window_->btn_dz->click();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QVERIFY(!window_->downloading());
}

void TestWindowUsability::init()
{
    settings_ = std::make_unique<ScratchSettings>();
    site_ = std::make_unique<FixtureSite>();
    site_->set_page(kWeek1Grade3, fixture_pages::week_page(kWeeks, {subject_of("shuxue1")}));
    site_->set_page(kWeek2Grade3, fixture_pages::week_page(kWeeks, {subject_of("shuxue1"), subject_of("wuli1")}));
    // Grade 5's page lists no week; grade 8 has no page at all (404).
    site_->set_page(kWeek1Grade5, fixture_pages::week_page({}, {subject_of("shuxue1")}));
    site_->set_page(kReview10, fixture_pages::review_page({subject_of("yuwen1")}));
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void TestWindowUsability::cleanup()
{
    window_.reset();
    site_.reset();
    settings_.reset();
    save_root_.reset();
}

void TestWindowUsability::cancelled_chooser_keeps_the_folder_data()
{
    // A folder chosen first (empty: none), what is typed into the edit before the
    // cancelled press, and what the edit and the save root then hold.
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("save_root");
    QTest::addColumn<QString>("edit");
    QTest::newRow("default D:") << QString() << QString() << "D:" << QString();
    QTest::newRow("default D:, a path typed") << QString() << "/typed/path" << "D:" << QString();
    QTest::newRow("chosen folder") << "/chosen" << QString() << "/chosen" << "/chosen";
    QTest::newRow("chosen folder, edit emptied") << "/chosen" << "" << "/chosen" << "/chosen";
    QTest::newRow("chosen folder, another typed") << "/chosen" << "/typed/path" << "/chosen" << "/chosen";
}

void TestWindowUsability::cancelled_chooser_keeps_the_folder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, typed);
    QFETCH(QString, save_root);
    QFETCH(QString, edit);

    QStringList captions;
    QString answer = chosen;
    window_->folder_chooser = [&](QWidget *, const QString &caption, const QString &) {
        captions << caption;
        return answer;
    };
    if (!chosen.isEmpty())
        window_->btn_dz->click();
    window_->le_dz->setText(typed);
    answer.clear();
    window_->btn_dz->click();

    QCOMPARE(window_->download_path, save_root);
    QCOMPARE(window_->le_dz->text(), edit);
    for (const QString &caption : captions)
        QCOMPARE(caption, QStringLiteral("选择保存文件夹"));
    // The folder remembered for the next start is the one that still applies.
    MainOrvanta next(nullptr, short_timeouts());
    QCOMPARE(next.download_path, save_root);
}

void TestWindowUsability::grade_without_weeks_says_so_data()
{
    QTest::addColumn<int>("grade");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QStringList>("enabled");
    QTest::newRow("page without a week list") << 5 << "五年级暂无课程安排" << QStringList();
    // English is enabled in grades above 6 whatever the page holds.
    QTest::newRow("page not found")
        << 8 << "八年级暂无课程安排（无法读取页面：服务器回答 HTTP 404）" << QStringList{"英语"};
}

void TestWindowUsability::grade_without_weeks_says_so()
{
    QFETCH(int, grade);
    QFETCH(QString, note);
    QFETCH(QStringList, enabled);

    // A week of grade 3 leaves its catalogue and buttons behind.
    click_grade(3);
    window_->combox_date->setCurrentIndex(2);
    QCOMPARE(enabled_subjects(*window_), (QStringList{"数学", "物理"}));

    ModalAnswerer answerer;
    click_grade(grade);
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(window_->label->text(), note);
    QCOMPARE(window_->grade_id, grade);
    QCOMPARE(chooser_items(window_->combox_date), QStringList{"请选择"});
    QVERIFY(window_->subject.isEmpty());
    QCOMPARE(enabled_subjects(*window_), enabled);

    // A press of a button still enabled, or of any before a grade's catalogue came,
    // says the grade has nothing rather than asking for a date.
    for (QPushButton *button : window_->groupBox->findChildren<QPushButton *>())
        button->setEnabled(true);
    window_->btn_sx->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("该年级暂无课程安排。"));
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QVERIFY(!window_->t);

    // The next grade with weeks asks for a date again.
    click_grade(3);
    window_->btn_sx->click();
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[1].text, QStringLiteral("请先选择日期。"));
}

void TestWindowUsability::date_row_button_data()
{
    // The grade clicked first (0: none), whether the date row's 浏览 is enabled then.
    QTest::addColumn<int>("grade");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("at start") << 0 << false;
    QTest::newRow("grade with weeks") << 3 << true;
    QTest::newRow("grade without weeks") << 5 << false;
    QTest::newRow("review grade") << 10 << false;
}

void TestWindowUsability::date_row_button()
{
    QFETCH(int, grade);
    QFETCH(bool, enabled);
    if (grade > 0)
        click_grade(grade);
    QCOMPARE(window_->btn_date->isEnabled(), enabled);
    if (!enabled)
        return;

    // The click opens the chooser's list; a week taken from it loads that week.
    window_->btn_date->click();
    QAbstractItemView *list = window_->combox_date->view();
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(window_->combox_date->hasFocus() || list->hasFocus(), true);
    site_->clear_requests();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(window_->combox_index, 2);
    QCOMPARE(site_->requests(), QStringList{kWeek2Grade3});

    // Back to a grade without weeks: nothing to open.
    click_grade(5);
    QVERIFY(!window_->btn_date->isEnabled());
}

void TestWindowUsability::titles_and_tooltips()
{
    QCOMPARE(window_->windowTitle(), QStringLiteral("Velmora 课程视频下载 1.1"));
    choose_lessons(*window_, {"一师一优-shuxue1-1", "一师一优-shuxue1-2"});
    QCOMPARE(window_->tableWidget->rowCount(), 2);
    // Every button of the window says what it does: the form's, and each row's 删除.
    for (const QPushButton *button : window_->findChildren<QPushButton *>()) {
        QVERIFY2(!button->toolTip().isEmpty() && button->toolTip() != button->text(),
                 qPrintable(button->objectName() + button->text()));
    }
}

void TestWindowUsability::tab_leaves_the_list()
{
    choose_lessons(*window_, {"一师一优-shuxue1-1", "一师一优-shuxue1-2", "一师一优-shuxue1-3"});
    QTableWidget *table = window_->tableWidget;
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    table->setFocus();
    table->setCurrentCell(0, 4);

    // The arrows move inside the list.
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentRow(), 1);
    QVERIFY(table->hasFocus());

    // Tab and Shift+Tab leave it, for widgets outside it.
    QTest::keyClick(table, Qt::Key_Tab);
    QWidget *next = QApplication::focusWidget();
    QVERIFY(next);
    QVERIFY2(next != table && !table->isAncestorOf(next), qPrintable(next->objectName()));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), window_->btn_down);
}

void TestWindowUsability::selected_cells_are_readable_data()
{
    QTest::addColumn<bool>("picker");
    QTest::addColumn<bool>("active");
    QTest::newRow("picker, active") << true << true;
    QTest::newRow("picker, behind the main window") << true << false;
    QTest::newRow("selection list, active") << false << true;
    QTest::newRow("selection list, behind the picker") << false << false;
}

// Selected and just-clicked cells keep dark text on their colour, readable at 4.5:1 at
// least, whichever window is in front.
void TestWindowUsability::selected_cells_are_readable()
{
    QFETCH(bool, picker);
    QFETCH(bool, active);
    choose(QList<int>{1, 2});
    QTableWidget *table = picker ? window_->t->tableWidget : window_->tableWidget;
    QWidget *front = active == picker ? static_cast<QWidget *>(window_->t) : window_.get();
    front->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(front));
    // A click selects the cell (the picker's row 0 was clicked to add its lesson).
    lesson_choice::click(table, table->item(0, picker ? 0 : 4));
    QVERIFY(table->item(0, picker ? 0 : 4)->isSelected());

    const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
    QVERIFY2(contrast(table->palette().color(group, QPalette::HighlightedText),
                      table->palette().color(group, QPalette::Highlight)) >= 4.5,
             qPrintable(table->palette().color(group, QPalette::Highlight).name()));
    const auto colours = cell_colours(table, table->model()->index(0, picker ? 0 : 4));
    QVERIFY2(contrast(colours.first, colours.second) >= 4.5,
             qPrintable(colours.first.name() + " " + colours.second.name()));
    // The selection still shows: its colour is not the plain cell's.
    const auto plain = cell_colours(table, table->model()->index(1, picker ? 0 : 4));
    QVERIFY(plain.first != colours.first);
}

void TestWindowUsability::summary_stays_after_row_clicks_and_deletions()
{
    publish_lessons(4, {2});
    choose(QList<int>{1, 2, 3, 4});
    // A row deleted during the walk leaves the progress in the status line.
    QStringList after_delete;
    QTimer deleter;
    connect(&deleter, &QTimer::timeout, this, [&] {
        if (window_->downloading() && window_->tableWidget->rowCount() == 4) {
            qobject_cast<QPushButton *>(window_->tableWidget->cellWidget(3, 0))->click();
            after_delete << window_->label->text();
        }
    });
    deleter.start(0);
    start_walk();
    deleter.stop();
    QCOMPARE(after_delete.size(), 1);
    QVERIFY2(after_delete[0].startsWith(QStringLiteral("正在下载第 ")), qPrintable(after_delete[0]));

    const QString summary = window_->label->text();
    QVERIFY2(summary.startsWith(QStringLiteral("完成 ")), qPrintable(summary));
    // A click on a row shows its address at the row, the summary stays.
    QTableWidget *table = window_->tableWidget;
    lesson_choice::click(table, table->item(1, 2));
    QCOMPARE(window_->label->text(), summary);
    QTRY_COMPARE(tooltip_text(QToolTip::text()), SiteClient::base_address() + "/lesson/shuxue1-2.html");
    // Deleting a row keeps it too; clearing the list brings the welcome back.
    qobject_cast<QPushButton *>(table->cellWidget(0, 0))->click();
    QCOMPARE(window_->label->text(), summary);
    table->clearSelection();
    ModalAnswerer yes(QMessageBox::Yes);
    window_->btn_qk->click();
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));
    // Without a walk's summary, a row click shows the link as before.
    choose(QList<int>{1});
    lesson_choice::click(table, table->item(0, 4));
    QVERIFY(window_->label->text().startsWith("<a href=\"" + SiteClient::base_address() + "/lesson/shuxue1-1.html\">"));
}

// Ctrl+A selects every row; each still shows how its lesson ended, as a mark in the
// state's colour at the left edge of its lesson cell.
void TestWindowUsability::selected_rows_keep_their_state()
{
    publish_lessons(3, {2});
    choose(QList<int>{1, 2, 3});
    start_walk();
    QTableWidget *table = window_->tableWidget;
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 3);
    QVector<QColor> marks;
    for (int row = 0; row < 3; ++row) {
        const QRect cell = lesson_cell(*window_, row);
        const QImage image = table->viewport()->grab(cell).toImage();
        marks << image.pixelColor(1, image.height() / 2);
    }
    // To be looked at: the list after a walk, every row selected.
    // Beside the suite, in layout-artifacts/, whatever the working folder.
    const QString artifacts = QCoreApplication::applicationDirPath() + QStringLiteral("/layout-artifacts");
    QDir().mkpath(artifacts);
    window_->grab().save(artifacts + QStringLiteral("/selected-rows-after-a-walk.png"));
    using State = WalkProgress::State;
    QCOMPARE(marks[0], ProgressDelegate::mark_colour(State::Done));
    QCOMPARE(marks[1], ProgressDelegate::mark_colour(State::Failed));
    QCOMPARE(marks[2], ProgressDelegate::mark_colour(State::Done));
    QVERIFY(marks[0] != marks[1]);
}

void TestWindowUsability::row_in_progress_and_failed_row_show()
{
    const int count = 14;
    publish_lessons(count, {count});
    // The last lesson takes a moment, long enough to scroll away from it.
    site_->set_delay(QStringLiteral("/hls/shuxue1-%1/index.m3u8").arg(count), 400);
    QList<int> all;
    for (int n = 1; n <= count; ++n)
        all << n;
    choose(all);
    QTableWidget *table = window_->tableWidget;
    table->scrollToTop();
    QStringList hidden;
    bool scrolled_away = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const QRegularExpressionMatch lesson =
            QRegularExpression(QStringLiteral("^正在下载第 (\\d+)/")).match(window_->label->text());
        if (!window_->downloading() || !lesson.hasMatch())
            return;
        const int row = lesson.captured(1).toInt() - 1;
        if (row == count - 1 && !scrolled_away) {
            // The user looks at the top of the list meanwhile.
            scrolled_away = true;
            table->scrollToTop();
            return;
        }
        if (!scrolled_away && !row_shows(*window_, row))
            hidden << QString::number(row);
    });
    watcher.start(0);
    start_walk();
    watcher.stop();
    QVERIFY(scrolled_away);
    QCOMPARE(hidden, QStringList());
    // The lesson that failed last is in view again.
    QCOMPARE(state_at(*window_, count - 1), WalkProgress::State::Failed);
    QVERIFY(row_shows(*window_, count - 1));
    QCOMPARE(table->horizontalScrollBar()->value(), 0);
}

void TestWindowUsability::list_fits_its_width_and_six_rows()
{
    // Long names in every column.
    window_->grade_name = QStringLiteral("高考复习");
    window_->week_name = QStringLiteral("第十八周（12月31日）");
    window_->subject_name = QStringLiteral("道德与法治");
    for (int n = 1; n <= 8; ++n)
        window_->down_subject(QStringLiteral("一年级起点-第%1课 一个很长很长的课程标题，长得一行放不下，还要更长一些").arg(n),
                              QStringLiteral("/lesson/%1.html").arg(n));
    QTableWidget *table = window_->tableWidget;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
    const int margin = table->style()->pixelMetric(QStyle::PM_HeaderMargin);
    const QStringList texts = row_texts(*window_, 0);
    for (int column = 1; column <= 3; ++column) {
        QVERIFY2(table->fontMetrics().horizontalAdvance(texts[column - 1]) + margin <= table->columnWidth(column),
                 qPrintable(texts[column - 1]));
    }
    // Each row as high as its words are drawn, Chinese ones included, whatever font they
    // come from.
    for (const int column : {1, 4}) {
        QTextLayout words(texts[column - 1], table->font());
        words.beginLayout();
        const QTextLine line = words.createLine();
        words.endLayout();
        QVERIFY2(table->rowHeight(0) >= qCeil(line.height()),
                 qPrintable(QStringLiteral("%1 < %2").arg(table->rowHeight(0)).arg(line.height())));
    }
    // The 删除 button's word whole inside the button's frame.
    auto *button = qobject_cast<QPushButton *>(table->cellWidget(0, 0));
    QVERIFY(button);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QRect ink = button->fontMetrics().tightBoundingRect(button->text());
    QVERIFY2(contents.height() >= ink.height(),
             qPrintable(QStringLiteral("%1 < %2 (row %3)").arg(contents.height()).arg(ink.height()).arg(table->rowHeight(0))));
    // Six whole rows at least.
    QVERIFY2(table->viewport()->height() >= 6 * table->rowHeight(0),
             qPrintable(QStringLiteral("%1 / %2").arg(table->viewport()->height()).arg(table->rowHeight(0))));
    // A click at the right end of a title cell does not move the list sideways.
    const QRect cell = lesson_cell(*window_, 6);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(cell.right() - 2, cell.center().y()));
    QCOMPARE(table->horizontalScrollBar()->value(), 0);
    QCOMPARE(lesson_cell(*window_, 6).left(), cell.left());
}

// Adding a lesson the list holds says so and shows where it is.
void TestWindowUsability::repeated_pick_points_at_its_row()
{
    publish_lessons(12);
    QList<int> all;
    for (int n = 1; n <= 12; ++n)
        all << n;
    choose(all);
    QTableWidget *table = window_->tableWidget;
    table->scrollToBottom();
    QVERIFY(!row_shows(*window_, 0));
    const QString before = window_->label->text();

    ConsoleCapture console;
    QTableWidget *picker = window_->t->tableWidget;
    lesson_choice::click(picker, picker->item(0, 0));
    QCOMPARE(console.lines(), QStringList{QStringLiteral("重复添加。")});
    QCOMPARE(table->rowCount(), 12);
    QCOMPARE(window_->label->text(), QStringLiteral("已在列表中"));
    QVERIFY(row_shows(*window_, 0));
    QVERIFY(row_lit(*window_, 0));
    QVERIFY(!row_lit(*window_, 1));
    // The row's light and the notice go by themselves.
    QTRY_VERIFY(!row_lit(*window_, 0));
    QTRY_COMPARE_WITH_TIMEOUT(window_->label->text(), before, 15000);
}

void TestWindowUsability::copy_says_so()
{
    publish_lessons(3);
    choose(QList<int>{1, 2, 3});
    QTableWidget *table = window_->tableWidget;
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    table->setFocus();
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), SiteClient::base_address() + "/lesson/shuxue1-2.html");
    QCOMPARE(window_->label->text(), QStringLiteral("已复制"));
}

void TestWindowUsability::clear_asks_selected_or_all_data()
{
    // Rows selected before 清空选项, the button answered, the rows left.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");
    const QStringList all = {"1", "2", "3", "4"};
    QTest::newRow("selected rows only") << QList<int>{1, 3} << "清空选中的 2 课" << QStringList{"1", "3"};
    QTest::newRow("all rows") << QList<int>{1, 3} << "全部清空" << QStringList{};
    QTest::newRow("cancelled") << QList<int>{1, 3} << "Cancel" << all;
    // Nothing selected, or everything: the one question of old.
    QTest::newRow("nothing selected, yes") << QList<int>{} << "Yes" << QStringList{};
    QTest::newRow("nothing selected, no") << QList<int>{} << "No" << all;
    QTest::newRow("every row selected") << QList<int>{0, 1, 2, 3} << "Yes" << QStringList{};
}

void TestWindowUsability::clear_asks_selected_or_all()
{
    QFETCH(QList<int>, selected);
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    publish_lessons(4);
    choose(QList<int>{1, 2, 3, 4});
    QTableWidget *table = window_->tableWidget;
    table->clearSelection();
    for (int row : selected)
        table->selectionModel()->select(table->model()->index(row, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    QString text;
    QStringList buttons;
    ModalAnswerer answerer([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        text = box->text();
        for (QAbstractButton *button : box->buttons()) {
            const QMessageBox::StandardButton standard = box->standardButton(button);
            const QString name = standard == QMessageBox::Yes      ? QStringLiteral("Yes")
                                 : standard == QMessageBox::No     ? QStringLiteral("No")
                                 : standard == QMessageBox::Cancel ? QStringLiteral("Cancel")
                                                                   : button->text();
            buttons << name;
        }
        for (QAbstractButton *button : box->buttons()) {
            if (buttons.at(box->buttons().indexOf(button)) == answer) {
                button->click();
                return;
            }
        }
        box->reject();
    });
    window_->btn_qk->click();
    QVERIFY2(buttons.contains(answer), qPrintable(buttons.join('|')));
    if (selected.isEmpty() || selected.size() == 4)
        QCOMPARE(text, QStringLiteral("将清空所选课程"));
    else
        QCOMPARE(text, QStringLiteral("已选中 2 课。要清空选中的课程，还是全部 4 课？"));
    QStringList rows;
    for (const QString &name : lesson_names(*window_))
        rows << name.section('-', -1);
    QCOMPARE(rows, left);
    QCOMPARE(window_->dict_subject.size(), left.size());
}

void TestWindowUsability::delete_asks_for_several_rows_data()
{
    // Rows selected before Delete, the answer to a question, the rows left.
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<int>("answer"); // a QMessageBox::StandardButton
    QTest::addColumn<QStringList>("left");
    QTest::newRow("two rows, yes") << QList<int>{1, 3} << int(QMessageBox::Yes) << QStringList{"1", "3"};
    QTest::newRow("two rows, no") << QList<int>{1, 3} << int(QMessageBox::No) << QStringList{"1", "2", "3", "4"};
    QTest::newRow("every row (Ctrl+A), yes") << QList<int>{0, 1, 2, 3} << int(QMessageBox::Yes) << QStringList{};
    QTest::newRow("every row (Ctrl+A), no") << QList<int>{0, 1, 2, 3} << int(QMessageBox::No)
                                            << QStringList{"1", "2", "3", "4"};
    // One row goes at once, as its 删除 button does.
    QTest::newRow("one row") << QList<int>{2} << int(QMessageBox::NoButton) << QStringList{"1", "2", "4"};
}

void TestWindowUsability::delete_asks_for_several_rows()
{
    QFETCH(QList<int>, selected);
    QFETCH(int, answer);
    QFETCH(QStringList, left);
    publish_lessons(4);
    choose(QList<int>{1, 2, 3, 4});
    QTableWidget *table = window_->tableWidget;
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    table->setFocus();
    if (selected.size() == table->rowCount()) {
        QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    } else {
        table->clearSelection();
        for (int row : selected)
            table->selectionModel()->select(table->model()->index(row, 1),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ModalAnswerer answerer(answer == QMessageBox::NoButton ? QMessageBox::Ok : QMessageBox::StandardButton(answer));
    QTest::keyClick(table, Qt::Key_Delete);

    if (answer == QMessageBox::NoButton) {
        QVERIFY(answerer.seen.isEmpty());
    } else {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text, QStringLiteral("将删除选中的 %1 课").arg(selected.size()));
        QCOMPARE(answerer.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    }
    QStringList rows;
    for (const QString &name : lesson_names(*window_))
        rows << name.section('-', -1);
    QCOMPARE(rows, left);
    QCOMPARE(window_->dict_subject.size(), left.size());
}

void TestWindowUsability::focused_list_has_a_current_row_data()
{
    QTest::addColumn<bool>("walking"); // the second lesson downloads at the focus
    QTest::addColumn<int>("current");
    QTest::newRow("no walk: the first row") << false << 0;
    QTest::newRow("a walk: the row in progress") << true << 1;
}

// The list taking the focus (Tab) with no current row gets one, so the first Down goes
// from a row the user sees to the next.
void TestWindowUsability::focused_list_has_a_current_row()
{
    QFETCH(bool, walking);
    QFETCH(int, current);
    publish_lessons(3);
    choose(QList<int>{1, 2, 3});
    QTableWidget *table = window_->tableWidget;
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // A row of the list was current once and went: the list's own start-up choice is spent.
    table->setCurrentCell(0, 4);
    table->setCurrentIndex(QModelIndex());
    table->clearSelection();
    window_->btn_down->setFocus();

    int at_focus = -2;
    int after_down = -2;
    QList<int> selected_after_down;
    const auto focus_and_go_down = [&] {
        QTest::keyClick(window_->btn_down, Qt::Key_Tab);
        QVERIFY(table->hasFocus());
        at_focus = table->currentIndex().isValid() ? table->currentRow() : -1;
        QTest::keyClick(table, Qt::Key_Down);
        after_down = table->currentRow();
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            selected_after_down << index.row();
    };
    if (walking) {
        save_root_ = std::make_unique<QTemporaryDir>();
        window_->download_path = save_root_->path();
        const QString slow = "/hls/shuxue1-2/seg1.ts";
        site_->set_delay(slow, 5000);
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            if (site_->hits(slow) == 0 || at_focus != -2)
                return;
            focus_and_go_down();
            window_->walk()->stop();
        });
        watcher.start(5);
        ModalAnswerer answerer;
        window_->btn_down->click();
    } else {
        focus_and_go_down();
    }
    QCOMPARE(at_focus, current);
    QCOMPARE(after_down, current + 1);
    QCOMPARE(selected_after_down, QList<int>{current + 1});
}

void TestWindowUsability::typed_save_folder_data()
{
    // What is typed into the save field and confirmed with Enter ({root}: a scratch folder
    // holding the folder "videos" and the file "notes.txt"), after a folder was chosen
    // with 浏览 or not; then the save folder, what the field shows and why it refuses.
    QTest::addColumn<bool>("chosen_first");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("save_root");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("why");
    QTest::newRow("existing folder") << false << "{root}/videos" << "{root}/videos" << "{root}/videos" << "";
    QTest::newRow("existing folder, a chosen one before")
        << true << "{root}/videos/" << "{root}/videos" << "{root}/videos" << "";
    QTest::newRow("missing folder") << false << "{root}/gone" << "D:" << "{root}/gone" << "文件夹不存在";
    QTest::newRow("missing folder, a chosen one before")
        << true << "{root}/videos/gone" << "{root}" << "{root}/videos/gone" << "文件夹不存在";
    QTest::newRow("a file") << true << "{root}/notes.txt" << "{root}" << "{root}/notes.txt" << "不是文件夹";
    QTest::newRow("emptied, a chosen one before") << true << "" << "{root}" << "{root}" << "";
    QTest::newRow("emptied") << false << "  " << "D:" << "" << "";
}

void TestWindowUsability::typed_save_folder()
{
    QFETCH(bool, chosen_first);
    QFETCH(QString, typed);
    QFETCH(QString, save_root);
    QFETCH(QString, shown);
    QFETCH(QString, why);
    QTemporaryDir scratch;
    const QString root = scratch.path();
    QVERIFY(QDir(root).mkdir("videos"));
    write_file(root + "/notes.txt", "notes");
    for (QString *text : {&typed, &save_root, &shown})
        text->replace("{root}", root);
    QString chooser_start;
    QString answer = root;
    window_->folder_chooser = [&](QWidget *, const QString &, const QString &start) {
        chooser_start = start;
        return answer;
    };
    if (chosen_first)
        window_->btn_dz->click();
    const QString remembered_before = RememberedFolder::load();

    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    window_->le_dz->setFocus();
    window_->le_dz->selectAll();
    QTest::keyClick(window_->le_dz, Qt::Key_Backspace);
    QTest::keyClicks(window_->le_dz, typed);
    QTest::keyClick(window_->le_dz, Qt::Key_Return);

    QCOMPARE(window_->download_path, save_root);
    QCOMPARE(window_->le_dz->text(), shown);
    QCOMPARE(window_->le_dz->geometry(), QRect(77, 22, 201, 20));
    if (why.isEmpty()) {
        QCOMPARE(window_->le_dz->styleSheet(), QString());
        QCOMPARE(window_->le_dz->toolTip(), QString());
        // A folder taken is remembered as a chosen one is.
        QCOMPARE(RememberedFolder::load(), save_root == "D:" ? remembered_before : save_root);
        return;
    }
    const QString words = why + "：" + typed;
    QVERIFY(window_->le_dz->styleSheet().contains("border"));
    QCOMPARE(tooltip_text(window_->le_dz->toolTip()), words);
    QCOMPARE(window_->label->text(), words);
    QCOMPARE(RememberedFolder::load(), remembered_before);
    // Leaving the field and coming back says nothing new.
    window_->label->setText("x");
    window_->btn_dz->setFocus();
    window_->le_dz->setFocus();
    window_->btn_down->setFocus();
    QCOMPARE(window_->label->text(), QStringLiteral("x"));

    // A start refuses the path the field shows, and walks nothing.
    publish_lessons(1);
    choose(QList<int>{1});
    site_->clear_requests();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, "找不到保存文件夹“" + typed + "”。\n请点击“浏览”选择保存文件夹。");
    QCOMPARE(site_->requests(), QStringList());

    // The chooser opens at it; a cancel brings back the folder that applies, unmarked.
    answer.clear();
    window_->btn_dz->click();
    QCOMPARE(chooser_start, typed);
    QCOMPARE(window_->le_dz->text(), save_root == "D:" ? QString() : save_root);
    QCOMPARE(window_->le_dz->styleSheet(), QString());
    QCOMPARE(window_->le_dz->toolTip(), QString());
}

void TestWindowUsability::open_folder_says_when_it_cannot_data()
{
    // How the desktop's opener answers (empty: there is none), and where the folder is asked for.
    QTest::addColumn<QByteArray>("opener");
    QTest::addColumn<QString>("asked_by");
    QTest::addColumn<bool>("opened");
    const QByteArray fails = "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    QTest::newRow("opener fails, row menu") << fails << "menu" << false;
    QTest::newRow("opener fails, status line link") << fails << "link" << false;
    QTest::newRow("no opener, row menu") << QByteArray() << "menu" << false;
    QTest::newRow("opener works") << QByteArray("#!/bin/sh\nexit 0\n") << "menu" << true;
}

// Where no file manager can be started, the status line says so and the folder is on the
// clipboard: the real call, with the desktop's opener (xdg-open) made to fail or missing.
void TestWindowUsability::open_folder_says_when_it_cannot()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QSKIP("the desktop is asked through xdg-open on Linux only");
#else
    QFETCH(QByteArray, opener);
    QFETCH(QString, asked_by);
    QFETCH(bool, opened);
    publish_lessons(1);
    choose(QList<int>{1});
    start_walk();
    const QString folder = save_root_->path() + "/三年级";
    const QString summary = window_->label->text();
    QApplication::clipboard()->setText("before");

    QTemporaryDir bin;
    if (!opener.isEmpty()) {
        write_file(bin.path() + "/xdg-open", opener);
        QVERIFY(QFile::setPermissions(bin.path() + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit());
    if (asked_by == "menu") {
        window_->tableWidget->selectRow(0);
        window_->selection_menu()->open_folder_action->trigger();
    } else {
        Q_EMIT window_->label->linkActivated("folder");
    }
    qputenv("PATH", path);

    // The opener has ended and been heard.
    QTRY_VERIFY(qApp->findChildren<QProcess *>().isEmpty());
    QCoreApplication::processEvents();
    if (opened) {
        QCOMPARE(window_->label->text(), summary);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        return;
    }
    QTRY_COMPARE(window_->label->text(), "无法打开文件夹：" + folder);
    QCOMPARE(QApplication::clipboard()->text(), folder);
#endif
}

QTEST_MAIN(TestWindowUsability)
#include "tst_windowusability.moc"
