/*
 * Runs download walks in the main window and checks what they leave behind: the files, the record
 * ydown.txt, the row states, the label, the console lines and the message boxes. A typical test
 * picks lessons, puts a ModalAnswerer in place, clicks the start button and reads the results on
 * the next line, so it relies on the walk running to its end inside click(). Later steps in a test
 * build on the row states and the record left by earlier ones, and clear_requests() separates the
 * requests of one walk from those of the next. failure_words() stands apart: it checks the wording
 * of LessonFailure without a walk.
 */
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
// A walk goes through the list: each lesson downloaded or its failure told, the walk
// going on after a failure, started again, retried, the recorded lessons met again.
class TestWalkRun : public QObject, protected LessonWeekFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each test function and again around each data row,
    // so a row never sees the record or the files of the row before it.
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void empty_list_says_so();
    void walk_downloads_reports_and_goes_on();
    // Qt Test pairs a _data slot with its test by name alone, so renaming one of the two means
    // renaming the other.
    void failure_words_data();
    void failure_words();
    void start_goes_on_where_the_walk_ended();
    void skipped_rows_are_neither_walked_again_nor_kept();
    void review_lesson_recorded_under_its_old_name_meets_the_prompt();
    void second_start_meets_the_duplicate_prompt();
    void retry_after_the_server_is_mended_data();
    void retry_after_the_server_is_mended();
    void open_folder_asks_the_file_manager_data();
    void open_folder_asks_the_file_manager();
    void unreachable_lesson_page_is_a_lesson_failure();
};

// Runs once, before the first test. If the check in it fails, Qt Test runs none of the test
// functions.
void TestWalkRun::initTestCase()
{
    serve_opaque_segments();
    // As the program does at start-up: the message boxes' own buttons speak Chinese.
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
}

// No lessons are chosen here, so the start button has nothing to walk. The click must end in one
// message and leave the save folder without a record or a grade folder.
void TestWalkRun::empty_list_says_so()
{
    // Must exist before the click: the message box opens inside click(), and nothing else in the
    // test would answer it.
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("没有课程可下载，请添加。"));
    QCOMPARE(answerer.seen[0].parent, window_->btn_down);
    QVERIFY(!window_->d);
    QVERIFY(QDir(save_root_->path()).isEmpty());
}

// Lessons 2 and 3 fail (a segment the server lacks, a video server that refuses every
// connection): the walk goes straight on to lesson 4 and, once it has ended, one message
// names both lessons with what happened; addresses and libcurl's words are in its details.
void TestWalkRun::walk_downloads_reports_and_goes_on()
{
    // 1004 comes last on purpose: its finished file shows that the walk got past both failures,
    // not just past one of them.
    choose_lessons({"1001", "1003", "1007", "1004"});
    ConsoleCapture console;
    ModalAnswerer answerer;
    // Both start with values the checks below reject, so the test also fails if before_answer is
    // never called.
    bool walking_at_the_message = true;
    State fourth_at_the_message = State::None;
    // Takes its readings while the message is still open. After click() has returned, the same
    // readings could not tell whether the message came during the walk or after it.
    answerer.before_answer = [&] {
        walking_at_the_message = window_->downloading();
        fourth_at_the_message = state_of("1004");
    };
    window_->btn_down->click();

    QCOMPARE(read_file(output("1001")), expected_output("1001"));
    QCOMPARE(read_file(output("1004")), expected_output("1004"));
    QVERIFY(!QFile::exists(output("1003")));
    QVERIFY(!QFile::exists(output("1007")));
    // A record line is the file name with the lesson id put straight after it, with no separator.
    // The lines stand in the order in which the lessons finished, and failed lessons add none.
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004"}));
    QVERIFY(!QFile::exists(save_root_->path() + "/" + kGrade + "/log.txt"));

    QCOMPARE(answerer.seen.size(), 1);
    const ModalAnswerer::Seen &message = answerer.seen[0];
    QVERIFY(!walking_at_the_message);
    QCOMPARE(fourth_at_the_message, State::Done);
    QCOMPARE(message.caption, QStringLiteral("提示"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    QCOMPARE(message.parent, window_->btn_down);
    QCOMPARE(message.text, QStringLiteral("2 课下载失败：\n"
                                          "一师一优-1003：服务器上缺少这一课的部分视频（404）\n"
                                          "一师一优-1007：无法连接视频服务器，请检查网络"));
    // The message text gives the cause in plain words; the address of the missing segment has to
    // turn up in the details.
    QVERIFY2(message.detailed_text.contains(SiteClient::base_address() + "/hls/1003/seg2.ts"),
             qPrintable(message.detailed_text));
    QVERIFY2(message.detailed_text.contains(refused_address_), qPrintable(message.detailed_text));
    // libcurl's own words stay in the details.
    QVERIFY2(message.detailed_text.contains(QRegularExpression("（[A-Za-z][^）]*connect[^）]*）")),
             qPrintable(message.detailed_text));
    QCOMPARE(state_of("1003"), State::Failed);
    QCOMPARE(state_of("1007"), State::Failed);
    // The tooltip runs from the lesson title through the plain cause to the technical text, each
    // on a line of its own.
    QVERIFY2(tooltip_of("1003").startsWith("一师一优-1003\n下载失败：服务器上缺少这一课的部分视频（404）\n服务器返回 404"),
             qPrintable(tooltip_of("1003")));

    const QStringList lines = console.download_lines();
    const QStringList first_lesson = {"开始下载:", file_name("1001"), "正在下载第1个分段", "正在下载第2个分段",
                                      "正在下载第3个分段", "分段下载完成", "开始合并文件", "",
                                      "无法转换为 MP4，已按原样合并：认不出分段的格式", "合并文件完毕...",
                                      "开始写入下载记录：", file_name("1001") + "1001", "开始删除缓存TS文件...",
                                      "删除完成..."};
    // Compares just the opening lines, those of lesson 1001, word for word, including the blank
    // one. The lines of the later lessons are looked up by pattern below.
    QCOMPARE(lines.mid(0, first_lesson.size()), first_lesson);
    // The file name is escaped because it goes into a regular expression, and the ^ ties the match
    // to a line that opens with it.
    QVERIFY2(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(file_name("1003")) + "：.*404")).isEmpty(),
             qPrintable(lines.join('|')));
    QVERIFY2(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(file_name("1007")) + "：")).isEmpty(),
             qPrintable(lines.join('|')));
    // Three starts for four lessons: 1007 fails with the words failure_words() expects for an
    // unreachable playlist, so it ends before its segments begin. 1003 does count, as it fails on
    // its second segment.
    QCOMPARE(lines.count("开始下载:"), 3);
    // The walk's last console line belongs to 1004, the last lesson; the end message adds nothing
    // after it.
    QVERIFY(lines.last() == "删除完成...");

    // The walk leaves the selection as it was and the start button usable.
    QCOMPARE(window_->tableWidget->rowCount(), 4);
    QVERIFY(window_->btn_down->isEnabled());
    QCOMPARE(window_->label->text(), QStringLiteral("完成 2 课，跳过 0 课，失败 2 课  <a href=\"folder\">打开文件夹</a>"));

    // A walk without failures ends without a message.
    ModalAnswerer after_mending;
    // Serves the segment that was missing, with the bytes that belong to number 2 of lesson 1003.
    site_->set_page("/hls/1003/seg2.ts", segment_bytes("1003", 2), "video/mp2t");
    select_rows({"1003"});
    // The retry works on the selected rows and, like the start button, returns when its walk is
    // over, so the state can be read at once.
    window_->selection_menu()->retry_action->trigger();
    QCOMPARE(state_of("1003"), State::Done);
    QCOMPARE(after_mending.seen.size(), 0);
}

// The causes read as what happened; the technical text stays whole for the details.
void TestWalkRun::failure_words_data()
{
    // The stage travels as an int, which Qt's meta-type system knows without a declaration;
    // failure_words() casts it back to the enum.
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("summary");
    // The stage matters because the technical text can open alike for both: "无法连接服务器" becomes the
    // course site at the page stage and the video server at the download stage.
    const int page = int(LessonFailure::Stage::LessonPage);
    const int download = int(LessonFailure::Stage::Download);
    const QString segment = "http://example.org/hls/1/seg2.ts";
    // The status code picks the words: 404 and 410 both read as missing, 403 as refused, 503 as a
    // server error worth trying again later. The address is dropped from the summary each time.
    QTest::newRow("segment 404") << download << "服务器返回 404：" + segment << "服务器上缺少这一课的部分视频（404）";
    QTest::newRow("segment 410") << download << "服务器返回 410：" + segment << "服务器上缺少这一课的部分视频（410）";
    QTest::newRow("segment 403") << download << "服务器返回 403：" + segment << "服务器拒绝提供这一课的部分视频（403）";
    QTest::newRow("segment 503") << download << "服务器返回 503：" + segment << "视频服务器出错（503），请稍后再试";
    // The same 404 as in the first row, but the prefix "无法读取播放列表：" turns "part of the video is
    // missing" into "there is no playlist".
    QTest::newRow("playlist 404") << download << "无法读取播放列表：服务器返回 404：" + segment
                                  << "服务器上没有这一课的播放列表（404）";
    QTest::newRow("playlist 410") << download << "无法读取播放列表：服务器返回 410：" + segment
                                  << "服务器上没有这一课的播放列表（410）";
    // Two causes are nested here, playlist and connection, and the connection wins: the summary
    // speaks of the video server and leaves the playlist out. Without the prefix, the next row,
    // the summary says that the connection was lost midway.
    QTest::newRow("playlist refused")
        << download << "无法读取播放列表：无法连接服务器：" + segment + "（Failed to connect to 127.0.0.1 port 9）"
        << "无法连接视频服务器，请检查网络";
    QTest::newRow("segment refused") << download << "无法连接服务器：" + segment + "（Couldn't connect）"
                                     << "下载中途无法连接视频服务器，请检查网络";
    QTest::newRow("lesson page refused") << page << "无法连接服务器（Failed to connect to x port 80）"
                                         << "无法连接课程网站，请检查网络";
    QTest::newRow("lesson page timed out") << page << "连接超时（Operation timed out）" << "课程网站长时间没有回应，请稍后再试";
    QTest::newRow("no playlist address") << page << "页面中没有找到播放列表地址" << "抱歉没找到下载链接。";
    // Both the path and the bracketed system words go: "无法写入 /home/x/三年级/a.mp4.part（No space
    // left）" is cut to "无法写入文件". The next two rows do the same for a path without brackets and for
    // one after a colon.
    QTest::newRow("file not written") << download << "无法写入 /home/x/三年级/a.mp4.part（No space left）" << "无法写入文件";
    QTest::newRow("folder not made") << download << "无法创建文件夹 D:/三年级" << "无法创建文件夹";
    QTest::newRow("disk full") << download << "磁盘空间不足：/home/x/a.mp4.part（No space left on device）" << "磁盘空间不足";
    // With no address, path or bracketed words in it, the technical text comes back unchanged as
    // the summary.
    QTest::newRow("short video, nothing to strip")
        << download << "合并后的视频只有 3 秒，而播放列表中的分段共 6 秒" << "合并后的视频只有 3 秒，而播放列表中的分段共 6 秒";
}

// Builds one failure for each data row. The summary is the shortened form, while technical() must
// return the input untouched, since the details of the message are meant to show it whole.
void TestWalkRun::failure_words()
{
    QFETCH(int, stage);
    QFETCH(QString, technical);
    QFETCH(QString, summary);
    const LessonFailure failure(LessonFailure::Stage(stage), technical);
    QCOMPARE(failure.summary(), summary);
    QCOMPARE(failure.technical(), technical);
    QVERIFY(!failure.is_null());
}

// Lessons recorded by an earlier run of the program meet the duplicate prompt.
void TestWalkRun::second_start_meets_the_duplicate_prompt()
{
    choose_lessons({"1001", "1004", "1005"});
    {
        ModalAnswerer answerer;
        window_->btn_down->click();
        // The record is still empty on this first walk, so no prompt appears and all three lessons
        // are downloaded.
        QCOMPARE(answerer.seen.size(), 0);
    }
    // A new window is needed because rows that are done in the same window are passed over without
    // a prompt. Here the record on disk is the one thing that marks the lessons as downloaded.
    reopen_window();
    QCOMPARE(window_->tableWidget->rowCount(), 0); // nothing was left unfinished
    choose_lessons({"1001", "1004", "1005"});
    ConsoleCapture console;
    // The Yes answers skip and the No answers download again. YesToAll holds for the rest of the
    // walk, which is why three recorded lessons bring up a single prompt.
    ModalAnswerer answerer(QMessageBox::YesToAll);
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
    // The text names the skip button as it reads.
    QCOMPARE(answerer.seen[0].text, "课程【" + file_name("1001") + "】已下载。\n    点击【跳过】跳过下载。");
    QCOMPARE(answerer.seen[0].parent, window_->btn_down);
    // The buttons say what they do, in place of Qt's own Yes and No.
    const QMap<QMessageBox::StandardButton, QString> buttons = {{QMessageBox::YesToAll, "全部跳过"},
                                                                {QMessageBox::Yes, "跳过"},
                                                                {QMessageBox::No, "重新下载"},
                                                                {QMessageBox::NoToAll, "全部重新下载"}};
    QCOMPARE(answerer.seen[0].button_texts, buttons);
    QCOMPARE(console.download_lines(), (QStringList{"跳过已下载：" + file_name("1001"), "跳过已下载：" + file_name("1004"),
                                           "跳过已下载：" + file_name("1005")}));
    // Skipping adds no line: the record keeps the three lines of the first walk.
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt").size(), 3);
    for (const QString &id : QStringList{"1001", "1004", "1005"}) {
        QCOMPARE(state_of(id), State::Skipped);
        QCOMPARE(tooltip_of(id), "一师一优-" + id + "\n已在下载记录中，跳过");
    }
}

// After a stop, the start button goes on with the stopped and waiting rows only: the done
// row is neither fetched nor asked about and stays green. With every row done, a start
// says so and fetches nothing.
void TestWalkRun::start_goes_on_where_the_walk_ended()
{
    choose_lessons({"1001", "1004", "1005"});
    const QString slow = "/hls/1004/seg2.ts";
    // Holds the second segment of 1004 back for three seconds, long enough for the stop to arrive
    // while that lesson is under way.
    site_->set_delay(slow, 3000);
    ModalAnswerer answerer;
    // Stops once the server has seen the request for the slow segment. That leaves one row in each
    // state the next start must tell apart: done, stopped and waiting.
    start_and_stop_when([&] { return site_->hits(slow) > 0; });
    QCOMPARE(state_of("1001"), State::Done);
    QCOMPARE(state_of("1004"), State::Stopped);
    QCOMPARE(state_of("1005"), State::Waiting);

    // The delay has to go before the second start, and the request log is emptied so that the
    // counts below cover that start alone.
    site_->set_delay(slow, 0);
    site_->clear_requests();
    ConsoleCapture console;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 0);
    const QStringList requests = site_->requests();
    // A plain substring match, so it covers the lesson page as well as the playlist and segments
    // of 1001.
    QVERIFY2(requests.filter("1001").isEmpty(), qPrintable(requests.join('|')));
    // The stopped lesson begins again from its lesson page, which is asked for once, as for the
    // waiting lesson.
    QCOMPARE(site_->hits("/lesson/1004.html"), 1);
    QCOMPARE(site_->hits(slow), 1);
    QCOMPARE(site_->hits("/lesson/1005.html"), 1);
    QCOMPARE(console.lines().filter("跳过已下载").size(), 0);
    for (const QString id : {"1001", "1004", "1005"}) {
        QCOMPARE(state_of(id), State::Done);
        QCOMPARE(read_file(output(id)), expected_output(id));
    }
    // 1001 has one line, from the first walk; the second start appended just the other two.
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004", file_name("1005") + "1005"}));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 2 课，跳过 0 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));

    // All rows are done now, so this click must bring up the message and send no request at all.
    site_->clear_requests();
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("所选课程都已下载完成。"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Information);
    QCOMPARE(site_->requests(), QStringList());
    QCOMPARE(state_of("1001"), State::Done);
}

// A row skipped as already recorded is as good as done: the next start walks only the
// failed row (no duplicate prompt again, no fetch of the skipped lesson), and the close
// keeps only the failed row for the next run.
void TestWalkRun::skipped_rows_are_neither_walked_again_nor_kept()
{
    // The record is written by hand and no video is put beside it: the line alone is enough to
    // make 1001 count as downloaded.
    QFile record(save_root_->path() + "/ydown.txt");
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write((file_name("1001") + "1001\n").toUtf8());
    // Closing flushes the line to disk before the walk reads the record.
    record.close();
    choose_lessons({"1001", "1003", "1004"});
    {
        // Yes, unlike YesToAll, answers for one lesson; here 1001 is the one lesson on record.
        ModalAnswerer answerer(QMessageBox::Yes);
        window_->btn_down->click();
        QCOMPARE(answerer.seen.size(), 2); // the duplicate prompt, then the failures
    }
    QCOMPARE(state_of("1001"), State::Skipped);
    QCOMPARE(state_of("1003"), State::Failed);
    QCOMPARE(state_of("1004"), State::Done);

    site_->clear_requests();
    ConsoleCapture console;
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen[0].text.startsWith("1 课下载失败：\n一师一优-1003："), qPrintable(answerer.seen[0].text));
    QCOMPARE(console.lines().filter("跳过已下载"), QStringList());
    QCOMPARE(site_->requests().filter("1001"), QStringList());
    QCOMPARE(site_->requests().filter("1004"), QStringList());
    QCOMPARE(state_of("1001"), State::Skipped);
    // The label counts the latest walk, not the table: 0 done and 0 skipped, although rows 1004
    // and 1001 still show those states.
    QCOMPARE(window_->label->text(), QStringLiteral("完成 0 课，跳过 0 课，失败 1 课  <a href=\"folder\">打开文件夹</a>"));

    // Closing the window stores the unfinished rows in the settings, so they are read back after
    // this and not before.
    window_->close();
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), 1);
    QCOMPARE(lessons[0].lesson, QStringLiteral("一师一优-1003"));
}

// Each row names a lesson that fails in its own way and the path whose new content mends it.
void TestWalkRun::retry_after_the_server_is_mended_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mended_path");
    QTest::newRow("lesson page without an address") << "1002" << "/lesson/1002.html";
    QTest::newRow("segment not found") << "1003" << "/hls/1003/seg2.ts";
}

// A failed row chosen with a done row: the failed one downloads from where it failed, the
// done one meets the duplicate prompt (answered "skip") and is not fetched again.
void TestWalkRun::retry_after_the_server_is_mended()
{
    QFETCH(QString, id);
    QFETCH(QString, mended_path);
    choose_lessons({"1001", id});
    {
        ModalAnswerer answerer;
        window_->btn_down->click();
        // The one message is the report of the failed lesson; nothing is on record yet, so no
        // duplicate prompt comes with it.
        QCOMPARE(answerer.seen.size(), 1);
    }
    QCOMPARE(state_of(id), State::Failed);
    QVERIFY(window_->label->text().startsWith(QStringLiteral("完成 1 课，跳过 0 课，失败 1 课")));

    // The path tells what to serve: for 1002 a lesson page that now holds a playlist address, for
    // 1003 the missing second segment.
    if (mended_path.startsWith("/lesson/"))
        site_->set_page(mended_path, fixture_pages::lesson_page(SiteClient::base_address() + "/hls/" + id + "/index.m3u8"));
    else
        site_->set_page(mended_path, segment_bytes(id, 2), "video/mp2t");
    select_rows({"1001", id});
    // The retry takes in the done row as well, in table order. The start button would pass it
    // over.
    QCOMPARE(window_->selection_menu()->retry_rows(), (QVector<int>{row_of("1001"), row_of(id)}));
    site_->clear_requests();
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->selection_menu()->retry_action->trigger();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, "课程【" + file_name("1001") + "】已下载。\n    点击【跳过】跳过下载。");
    QCOMPARE(state_of(id), State::Done);
    // The row was done before the retry; answering the prompt with skip turns it from Done to
    // Skipped.
    QCOMPARE(state_of("1001"), State::Skipped);
    QCOMPARE(read_file(output(id)), expected_output(id));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), (QStringList{file_name("1001") + "1001", file_name(id) + id}));
    // Looks at the playlist and segment paths only; a request for the lesson page of 1001 would
    // not fail this check.
    QVERIFY2(site_->requests().filter("/hls/1001/").isEmpty(), "the done lesson is not fetched again");
    QCOMPARE(window_->label->text(), QStringLiteral("完成 1 课，跳过 1 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));
}

// file_shown stands for two things in the row cases: whether the menu action is enabled and
// whether a file is handed over with the folder. The link case has no id because it belongs to no
// row.
void TestWalkRun::open_folder_asks_the_file_manager_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("file_shown");
    QTest::newRow("row menu on a done row") << "row" << "1001" << true;
    QTest::newRow("row menu on a failed row") << "row" << "1002" << false;
    QTest::newRow("summary link") << "link" << QString() << false;
}

// One walk gives a done row, 1001, and a failed one, 1002. The folder is then asked for from the
// row menu or the label's link, and opened_ holds what reached the file manager as pairs of folder
// and file.
void TestWalkRun::open_folder_asks_the_file_manager()
{
    QFETCH(QString, way);
    QFETCH(QString, id);
    QFETCH(bool, file_shown);
    choose_lessons({"1001", "1002"});
    ModalAnswerer answerer;
    window_->btn_down->click();
    const QString grade_folder = save_root_->path() + "/" + kGrade;

    if (way == "row") {
        select_rows({id});
        QAction *open = window_->selection_menu()->open_folder_action;
        QCOMPARE(open->isEnabled(), file_shown);
        // Triggered for the failed row too, where the action is disabled; the check below expects
        // that nothing was opened.
        open->trigger();
    } else {
        QVERIFY(window_->label->text().contains("打开文件夹"));
        // Stands in for a mouse click on the link; "folder" is the href that the label's text
        // carries.
        Q_EMIT window_->label->linkActivated(QStringLiteral("folder"));
    }
    if (way == "row" && !file_shown) {
        QCOMPARE(opened_.size(), 0);
        return;
    }
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0].first, grade_folder);
    // From a done row the lesson's own file goes along with the folder; from the link the folder
    // goes alone.
    QCOMPARE(opened_[0].second, file_shown ? output(id) : QString());
    QVERIFY(QFileInfo(opened_[0].first).isDir());
}

// The page of 1001 answers too late instead of refusing. The walk must report that one lesson and
// still download 1004.
void TestWalkRun::unreachable_lesson_page_is_a_lesson_failure()
{
    choose_lessons({"1001", "1004"});
    // The delay must stay longer than the time the program waits for a lesson page, or 1001 would
    // load and there would be no failure to report.
    site_->set_delay("/lesson/1001.html", 3000);
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("1 课下载失败：\n一师一优-1001：课程网站长时间没有回应，请稍后再试"));
    // The details add the page address and the technical cause. The comparison ends at the opening
    // bracket, so the words inside it are not pinned down.
    QVERIFY2(answerer.seen[0].detailed_text.startsWith("一师一优-1001：\n无法打开课程页面 " + SiteClient::base_address() + "/lesson/1001.html：连接超时（"),
             qPrintable(answerer.seen[0].detailed_text));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), QStringList{file_name("1004") + "1004"});
}

// A review grade has no week: a lesson of it that an earlier version recorded under the
// name it gave it then ("中考复习--物理-…") is done all the same. The walk meets the
// duplicate prompt, and skipping leaves no second file and no second record line.
void TestWalkRun::review_lesson_recorded_under_its_old_name_meets_the_prompt()
{
    const Subject physics{"wuli1", {Course{QString(), lessons_}}};
    site_->set_page("/tbkt/yktczzkfx/index.html", fixture_pages::review_page({physics}));
    // The review grade and the subject are clicked by hand here, after the review page has been
    // put in place for them.
    window_->btn_group->button(10)->click();
    window_->btn_wl->click();
    QVERIFY(window_->t);
    QVERIFY(QTest::qWaitForWindowExposed(window_->t));
    QTableWidget *picker = window_->t->tableWidget;
    for (int row = 0; row < picker->rowCount(); ++row) {
        const QTableWidgetItem *item = picker->item(row, 0);
        // Cells without an item give a null pointer, so the item is tested before its title is
        // read.
        if (item && item->data(two::TitleRole).toString() == QStringLiteral("一师一优-1001"))
            lesson_choice::click(picker, item);
    }
    // Exactly one row proves that the title was found in the picker and matched once; otherwise
    // the rest would test nothing.
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    const QString grade = QStringLiteral("中考复习");
    // The two names differ by one hyphen: "中考复习--物理-…" in the old record, "中考复习-物理-…" now.
    const QString old_name = grade + "--物理-一师一优-1001";
    const QString name = grade + "-物理-一师一优-1001";
    QVERIFY(QDir(save_root_->path()).mkdir(grade));
    // Any content will do, since this file is later checked by its name alone.
    write_file(save_root_->path() + "/" + grade + "/" + old_name + ".mp4", segment_bytes("1001", 1));
    // The bytes are kept so that the record can be compared whole at the end; a line added or
    // rewritten would show.
    const QByteArray record = (RecordFile::line_of(old_name, "1001") + "\n").toUtf8();
    write_file(save_root_->path() + "/ydown.txt", record);

    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    // The prompt speaks of the lesson by its present name, although the record and the file carry
    // the old one.
    QCOMPARE(answerer.seen[0].text, "课程【" + name + "】已下载。\n    点击【跳过】跳过下载。");
    QCOMPARE(state_of("1001"), State::Skipped);
    QCOMPARE(site_->requests().filter("/hls/"), QStringList());
    // A full listing of the save folder: a second video under the new name, or a leftover part
    // file, would break the match.
    QCOMPARE(tree(save_root_->path()), (QStringList{"ydown.txt", grade + "/", grade + "/" + old_name + ".mp4"}));
    QCOMPARE(read_file(save_root_->path() + "/ydown.txt"), record);
}

// QTEST_MAIN creates the application object that initTestCase() reaches through qApp. The moc file
// is included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestWalkRun)
#include "tst_walkrun.moc"
