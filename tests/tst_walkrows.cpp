#include "consolecapture.h"
#include "downloadwalk.h"
#include "filelinks.h"
#include "filenames.h"
#include "fixturepages.h"
#include "lessonchoice.h"
#include "modalanswerer.h"
#include "programend.h"
#include "opaquesegments.h"
#include "progressdelegate.h"
#include "recordfile.h"
#include "lessoncache.h"
#include "lessonfailure.h"
#include "lessonmeter.h"
#include "lessonweekfixture.h"
#include "lessonmerge.h"
#include "savedqueue.h"
#include "qttranslation.h"
#include "rememberedfolder.h"
#include "selectionmenu.h"
#include "settingsfile.h"
#include "shorttimeouts.h"
#include "testfiles.h"
#include "tooltiptext.h"
#include "two.h"
#include "walklock.h"
#include "walkprogress.h"

#include <QAccessible>
#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <csignal>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using fixture_pages::Course;
using fixture_pages::Subject;

// The whole road in the real main window against a fixture course site on 127.0.0.1:
// grade, week, subject, picks, start; then the files, the record and what the user saw.
//
// The selection list during and after a walk: each row's state, its keys and menu, rows
// deleted meanwhile, the status line, the title, and a window that keeps ticking.
class TestWalkRows : public QObject, protected LessonWeekFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void failed_row_deleted_after_its_failure_leaves_the_end_box();
    void deleting_the_row_in_progress_goes_on_data();
    void deleting_the_row_in_progress_goes_on();
    void status_line_follows_the_walk();
    void row_keys_and_menu();
    void row_deleted_during_the_walk_comes_back_fresh();
    void reading_order_and_spoken_rows();
    void window_keeps_ticking_data();
    void window_keeps_ticking();
    void rows_and_title_follow_the_walk();
};

void TestWalkRows::initTestCase()
{
    serve_opaque_segments();
    // As the program does at start-up: the message boxes' own buttons speak Chinese.
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
}

// A failed row deleted while the walk goes on leaves both the end box and the summary: what
// the box lists and what the summary counts agree.
void TestWalkRows::failed_row_deleted_after_its_failure_leaves_the_end_box()
{
    choose_lessons({"1003", "1007", "1004"});
    site_->set_delay("/hls/1004/seg1.ts", 300);
    QTimer deleter;
    connect(&deleter, &QTimer::timeout, this, [&] {
        if (window_->downloading() && row_of("1003") >= 0 && state_of("1003") == State::Failed) {
            deleter.stop();
            qobject_cast<QPushButton *>(window_->tableWidget->cellWidget(row_of("1003"), 0))->click();
        }
    });
    deleter.start(0);
    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(row_of("1003"), -1);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("1 课下载失败：\n一师一优-1007：无法连接视频服务器，请检查网络"));
    QVERIFY2(!answerer.seen[0].detailed_text.contains("1003"), qPrintable(answerer.seen[0].detailed_text));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 1 课，跳过 0 课，失败 1 课  <a href=\"folder\">打开文件夹</a>"));
    QCOMPARE(window_->walk()->failures().size(), 1);
}

void TestWalkRows::deleting_the_row_in_progress_goes_on_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::newRow("segment stalls") << "/hls/1001/seg2.ts" << false;
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true;
}

// A row deleted while its lesson downloads stops that lesson as the stop button would,
// and the walk goes on with the next; the summary counts only rows still in the list.
void TestWalkRows::deleting_the_row_in_progress_goes_on()
{
    QFETCH(QString, slow);
    QFETCH(bool, drip);
    choose_lessons({"1001", "1004"});
    if (drip)
        site_->set_drip(slow);
    else
        site_->set_delay(slow, 3000);
    QTimer deleter;
    connect(&deleter, &QTimer::timeout, this, [&] {
        if (window_->downloading() && site_->hits(slow) > 0) {
            deleter.stop();
            qobject_cast<QPushButton *>(window_->tableWidget->cellWidget(row_of("1001"), 0))->click();
        }
    });
    deleter.start(5);
    ConsoleCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(site_->hits(slow), 1);
    if (drip)
        QTRY_COMPARE(site_->hangups(), 1);
    QVERIFY(!QFile::exists(output("1001")));
    QCOMPARE(read_file(output("1004")), expected_output("1004"));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), QStringList{file_name("1004") + "1004"});
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    QCOMPARE(state_of("1004"), State::Done);
    QVERIFY(!console.lines().contains("已停止下载"));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 1 课，跳过 0 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));
    QCOMPARE(window_->btn_down->text(), QStringLiteral("开始下载"));
}

void TestWalkRows::status_line_follows_the_walk()
{
    choose_lessons({"1001", "1002", "1004"});
    QStringList seen;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (window_->downloading() && (seen.isEmpty() || seen.last() != window_->label->text()))
            seen.append(window_->label->text());
    });
    watcher.start(0);
    {
        ModalAnswerer answerer;
        window_->btn_down->click();
    }
    watcher.stop();

    // The lesson, its speed while it transfers, and the walk's counts with its time left.
    const QRegularExpression progress("^正在下载第 ([1-3])/3 课：一师一优-(100[124])( · [0-9.]+ [A-Za-z]*B/s)?"
                                      " · 完成 [0-2]( · 跳过 [0-9]+)? · 失败 [0-2]( · 约剩 .+)?$");
    QStringList lessons;
    for (const QString &text : seen) {
        const QRegularExpressionMatch match = progress.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        if (!lessons.contains(match.captured(2)))
            lessons.append(match.captured(2));
    }
    QCOMPARE(lessons, (QStringList{"1001", "1002", "1004"}));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 2 课，跳过 0 课，失败 1 课  <a href=\"folder\">打开文件夹</a>"));
    QCOMPARE(window_->label->textFormat(), Qt::RichText);

    // A row click keeps the summary and shows the row's address at the row; clearing the
    // list brings the welcome back.
    const QString summary = window_->label->text();
    window_->tableWidget->itemClicked(window_->tableWidget->item(0, 4));
    QCOMPARE(window_->label->text(), summary);
    QCOMPARE(tooltip_text(QToolTip::text()), SiteClient::base_address() + "/lesson/1001.html");
    ModalAnswerer yes(QMessageBox::Yes);
    window_->btn_qk->click();
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));
}

void TestWalkRows::row_keys_and_menu()
{
    choose_lessons({"1001", "1002", "1004"});
    QTableWidget *table = window_->tableWidget;
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    table->setFocus();

    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(window_->selection_menu()->chosen_rows(), (QVector<int>{0, 1, 2}));
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QStringList({"1001", "1002", "1004"}).replaceInStrings(QRegularExpression("^(.*)$"), SiteClient::base_address() + "/lesson/\\1.html").join('\n'));

    // Every action of the menu has a key of its own and a tooltip.
    std::unique_ptr<QMenu> menu(window_->selection_menu()->make_menu(table));
    QStringList texts;
    for (QAction *action : menu->actions()) {
        texts << action->text();
        if (action->isSeparator())
            continue;
        QVERIFY2(!action->shortcut().isEmpty(), qPrintable(action->text()));
        QVERIFY2(!action->toolTip().isEmpty() && action->toolTip() != action->text(), qPrintable(action->text()));
    }
    QCOMPARE(texts, (QStringList{"重新下载", "打开所在文件夹", "", "复制课程页面地址", "删除"}));
    // Rows that were never walked are no retry; nothing is done yet.
    QVERIFY(!window_->selection_menu()->retry_action->isEnabled());
    QVERIFY(!window_->selection_menu()->open_folder_action->isEnabled());

    // The Menu key opens the same menu at the current row.
    table->setCurrentCell(1, 4, QItemSelectionModel::NoUpdate);
    QContextMenuEvent key_menu(QContextMenuEvent::Keyboard, lesson_cell(*window_, 1).center());
    QApplication::sendEvent(table->viewport(), &key_menu);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(popup->actions().size(), 5);
    popup->close();

    // Delete removes the selected rows; the others keep their order.
    select_rows({"1002"});
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(lesson_names(*window_), (QStringList{"一师一优-1001", "一师一优-1004"}));
    QCOMPARE(window_->dict_subject.size(), 2);
    QCOMPARE(window_->dict_subject.entries().at(1).lesson_name, QStringLiteral("一师一优-1004"));
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));
}

// A waiting row deleted during the walk leaves it: its lesson is never asked for, neither
// the title nor the status line counts it, nor does the summary. Picked again, it is a new
// row with nothing of that walk on it.
void TestWalkRows::row_deleted_during_the_walk_comes_back_fresh()
{
    choose_lessons({"1001", "1004", "1005"});
    const QString title = window_->windowTitle();
    QStringList seen_after; // titles and status lines once the row is gone
    QTimer deleter;
    connect(&deleter, &QTimer::timeout, this, [&] {
        if (!window_->downloading())
            return;
        if (row_of("1004") >= 0) {
            qobject_cast<QPushButton *>(window_->tableWidget->cellWidget(row_of("1004"), 0))->click();
        }
        for (const QString &text : {window_->windowTitle(), window_->label->text()}) {
            if (!seen_after.contains(text))
                seen_after.append(text);
        }
    });
    deleter.start(0);
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 0);
    // The deleted lesson counts no more in the walk's place: lesson 1005 is the second of two.
    QVERIFY2(!seen_after.filter("/3 课").size(), qPrintable(seen_after.join('|')));
    QVERIFY2(seen_after.filter(QRegularExpression("^正在下载第 2/2 课：一师一优-1005")).size(),
             qPrintable(seen_after.join('|')));
    QVERIFY2(seen_after.contains(title + " - 正在下载第 1/2 课，总进度 0% · 完成 0 · 失败 0"),
             qPrintable(seen_after.join('|')));
    QVERIFY2(seen_after.filter(title + " - 正在下载第 2/2 课，总进度 5").size(), qPrintable(seen_after.join('|')));
    QCOMPARE(site_->requests().filter("1004"), QStringList());
    QVERIFY(!QFile::exists(output("1004")));
    QCOMPARE(read_file(output("1005")), expected_output("1005"));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 2 课，跳过 0 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));
    QCOMPARE(window_->tableWidget->rowCount(), 2);

    QTableWidget *picker = window_->t->tableWidget;
    for (int row = 0; row < picker->rowCount(); ++row) {
        if (picker->item(row, 0)->data(two::TitleRole).toString() == "一师一优-1004")
            lesson_choice::click(picker, picker->item(row, 0));
    }
    QCOMPARE(window_->tableWidget->rowCount(), 3);
    QCOMPARE(state_of("1004"), State::None);
    select_rows({"1004"});
    QVERIFY(!window_->selection_menu()->open_folder_action->isEnabled());
    QVERIFY(!window_->selection_menu()->retry_action->isEnabled());
}

// Tab goes through the window in reading order; a row says its lesson and its state to
// a screen reader.
void TestWalkRows::reading_order_and_spoken_rows()
{
    const QStringList expected = {
        "radio_1", "radio_2", "radio_3", "radio_4", "radio_5", "radio_6", "radio_7", "radio_8",
        "radio_9", "radio_13", "radio_12", "radio_11", "btn_yw", "btn_sx", "btn_en", "btn_df",
        "btn_kx", "btn_wl", "btn_hx", "btn_ls", "btn_dl", "btn_sw", "btn_yy", "btn_ty",
        "btn_ms", "le_dz", "btn_dz", "combox_date", "btn_date", "btn_qk", "btn_down", "tableWidget"};
    QStringList order;
    QWidget *widget = window_->radio_1;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && expected.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != window_->radio_1);
    QCOMPARE(order, expected);

    choose_lessons({"1001", "1002"});
    ModalAnswerer answerer;
    window_->btn_down->click();
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(window_->tableWidget);
    QVERIFY(view && view->tableInterface());
    QAccessibleInterface *done = view->tableInterface()->cellAt(row_of("1001"), 4);
    // The fixture's segments are no media: they are joined as they are, and the row says so
    // after the size of the file.
    QCOMPARE(done->text(QAccessible::Name), QStringLiteral("一师一优-1001，下载完成：") +
                                                LessonMeter::size_text(QFileInfo(output("1001")).size()) +
                                                QStringLiteral("，已按原样合并（可能无法在所有播放器中播放）"));
    QAccessibleInterface *failed = view->tableInterface()->cellAt(row_of("1002"), 4);
    QVERIFY2(failed->text(QAccessible::Name).startsWith(QStringLiteral("一师一优-1002，下载失败：")),
             qPrintable(failed->text(QAccessible::Name)));
}

// A timer of the window's thread keeps firing while a segment stalls or a page drips:
// the event loop runs during every transfer. The bound is loose for loaded machines; a
// transfer that blocked the thread would hold it for a whole time-out (1 s here).
void TestWalkRows::window_keeps_ticking_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<QStringList>("recorded");
    QTest::newRow("segment stalls once") << "/hls/1001/seg2.ts" << false << QStringList{"1001", "1004"};
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true << QStringList{"1004"};
}

void TestWalkRows::window_keeps_ticking()
{
    QFETCH(QString, slow);
    QFETCH(bool, drip);
    QFETCH(QStringList, recorded);

    choose_lessons({"1001", "1004"});
    if (drip)
        site_->set_drip(slow);
    else
        site_->set_delay(slow, 1500);

    QElapsedTimer clock;
    qint64 last = -1;
    qint64 longest = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0)
            longest = std::max(longest, now - last);
        last = now;
        if (!drip && site_->hits(slow) >= 2)
            site_->set_delay(slow, 0); // the retry gets its answer
    });
    ModalAnswerer answerer;
    clock.start();
    ticker.start(10);
    window_->btn_down->click();
    ticker.stop();

    QStringList expected;
    for (const QString &id : recorded)
        expected << file_name(id) + id;
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), expected);
    QVERIFY2(clock.elapsed() > 900, "the slow transfer should have lasted a time-out");
    QVERIFY2(longest < 500, qPrintable(QStringLiteral("longest gap between ticks: %1 ms").arg(longest)));
}

void TestWalkRows::rows_and_title_follow_the_walk()
{
    const QStringList ids = {"1001", "1002", "1003", "1006"};
    choose_lessons(ids);
    const QString title = window_->windowTitle();

    // Looks at the window whenever the walk lets events run.
    QStringList titles;
    QStringList first_lesson_tooltips;
    bool others_waiting_at_first = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (!window_->downloading())
            return;
        if (titles.isEmpty() || titles.last() != window_->windowTitle())
            titles.append(window_->windowTitle());
        if (state_of("1001") == State::Downloading) {
            first_lesson_tooltips.append(tooltip_of("1001"));
            others_waiting_at_first = state_of("1002") == State::Waiting && state_of("1006") == State::Waiting;
        }
    });
    watcher.start(0);
    ModalAnswerer answerer;
    window_->btn_down->click();
    watcher.stop();

    // While a lesson downloads, its row reads its page, then counts the segments done.
    QVERIFY(!first_lesson_tooltips.isEmpty());
    QVERIFY(others_waiting_at_first);
    const QRegularExpression counting("^一师一优-1001\n(读取页面|正在下载(：[0-3]/3 个分段.*)?)$");
    for (const QString &tooltip : first_lesson_tooltips)
        QVERIFY2(counting.match(tooltip).hasMatch(), qPrintable(tooltip));
    // Segments travel side by side, so the window may not see every count, but it sees some.
    QVERIFY(!first_lesson_tooltips.filter("个分段").isEmpty());

    // After the walk every row says how its lesson ended; one message names the lessons
    // that did not download, the one given up after time-outs too.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("3 课下载失败：\n"
                                                   "一师一优-1002：抱歉没找到下载链接。\n"
                                                   "一师一优-1003：服务器上缺少这一课的部分视频（404）\n"
                                                   "一师一优-1006：分段多次下载超时，已放弃（已记入失败日志）"));
    const QVector<DownloadWalk::FailedLesson> failures = window_->walk()->failures();
    QCOMPARE(failures.size(), 3);
    // A cause line in the user's words, and what the page lacked behind it.
    const QString no_address = failures[0].failure.summary() + "\n" + failures[0].failure.technical();
    QCOMPARE(failures[0].failure.technical(), QStringLiteral("页面中没有找到播放列表地址"));
    const QString not_found = failures[1].failure.summary() + "\n" + failures[1].failure.technical();
    QVERIFY(failures[1].failure.technical().contains("404"));
    const struct {
        QString id;
        State state;
        QString words;
    } expected[] = {
        // The fixture's segments are no media: joined as they are, which the row tells.
        {"1001", State::Done,
         "下载完成：" + LessonMeter::size_text(QFileInfo(output("1001")).size()) + "，已按原样合并（可能无法在所有播放器中播放）"},
        {"1002", State::Failed, "下载失败：" + no_address},
        {"1003", State::Failed, "下载失败：" + not_found},
        {"1006", State::GivenUp, "已放弃：分段多次超时，已记入失败日志"},
    };
    QTableWidget *table = window_->tableWidget;
    const QImage picture = table->viewport()->grab().toImage();
    for (const auto &lesson : expected) {
        QVERIFY2(state_of(lesson.id) == lesson.state, qPrintable(lesson.id + ": " + tooltip_of(lesson.id)));
        const int row = row_of(lesson.id);
        const QStringList texts = row_texts(*window_, row);
        const QStringList tips = row_tooltips(*window_, row);
        for (int column = 0; column < texts.size(); ++column)
            QCOMPARE(tooltip_text(tips[column]), texts[column] + "\n" + lesson.words);
        // The delegate fills the whole lesson cell in the colour of its end.
        const QRect cell = lesson_cell(*window_, row);
        QCOMPARE(QColor(picture.pixel(cell.left() + 3, cell.center().y())),
                 ProgressDelegate::fill_colour(lesson.state));
        QCOMPARE(QColor(picture.pixel(cell.right() - 3, cell.top() + 3)),
                 ProgressDelegate::fill_colour(lesson.state));
    }

    // A lesson given up after its time-outs counts among the failed ones.
    QVERIFY2(window_->label->text().startsWith(QStringLiteral("完成 1 课，跳过 0 课，失败 3 课")),
             qPrintable(window_->label->text()));

    // The title showed lesson i of 4 with a rising share, and is back as it was.
    QVERIFY(titles.size() >= 4);
    int last_percent = -1;
    const QRegularExpression progress("^" + QRegularExpression::escape(title) +
                                      " - 正在下载第 ([1-4])/4 课，总进度 ([0-9]+)%");
    QStringList lessons_seen;
    for (const QString &seen : titles) {
        const QRegularExpressionMatch match = progress.match(seen);
        QVERIFY2(match.hasMatch(), qPrintable(seen));
        const int percent = match.captured(2).toInt();
        QVERIFY2(percent >= last_percent && percent <= 100, qPrintable(titles.join('|')));
        last_percent = percent;
        if (!lessons_seen.contains(match.captured(1)))
            lessons_seen.append(match.captured(1));
    }
    QCOMPARE(lessons_seen, (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(window_->windowTitle(), title);
}

QTEST_MAIN(TestWalkRows)
#include "tst_walkrows.moc"
