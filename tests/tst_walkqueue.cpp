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

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using fixture_pages::Course;
using fixture_pages::Subject;

// The whole road in the real main window against a fixture course site on 127.0.0.1:
// grade, week, subject, picks, start; then the files, the record and what the user saw.
//
// The rows not done, kept for the next start: saved at the program's end, read back with
// care (unreadable, unsafe, too long, not of the catalogue), and two programs at once.
class TestWalkQueue : public QObject, protected LessonWeekFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void queue_survives_the_program_end();
    void lesson_recorded_at_the_end_is_not_kept_data();
    void lesson_recorded_at_the_end_is_not_kept();
    void unreadable_queue_is_ignored_data();
    void unreadable_queue_is_ignored();
    void unsafe_settings_file_is_set_aside_data();
    void unsafe_settings_file_is_set_aside();
    void long_or_repeated_queue_is_cut_data();
    void long_or_repeated_queue_is_cut();
    void restored_row_must_fit_the_catalogue_data();
    void restored_row_must_fit_the_catalogue();
    void restored_grade_never_leads_out_of_the_save_folder();
    void two_programs_keep_each_others_rows_data();
    void two_programs_keep_each_others_rows();
};

void TestWalkQueue::initTestCase()
{
    serve_opaque_segments();
    // As the program does at start-up: the message boxes' own buttons speak Chinese.
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
}

// The rows not done when the window closes come back, waiting, in the next window (the
// next run of the program), and a start there downloads them; a restored lesson that is in
// the record meets the duplicate prompt. A close with nothing left keeps nothing.
void TestWalkQueue::queue_survives_the_program_end()
{
    choose_lessons({"1001", "1004", "1005"});
    const QString slow = "/hls/1004/seg2.ts";
    site_->set_delay(slow, 3000);
    {
        ModalAnswerer answerer;
        start_and_stop_when([&] { return site_->hits(slow) > 0; });
    }
    window_->close();
    QVERIFY(QSettings().contains(SavedQueue::key()));

    site_->set_delay(slow, 0);
    ConsoleCapture console;
    reopen_window();
    QCOMPARE(console.lines(), QStringList());
    QTableWidget *table = window_->tableWidget;
    QCOMPARE(table->rowCount(), 2);
    const QStringList cells[] = {{kGrade, kWeek, "数学", "一师一优-1004"}, {kGrade, kWeek, "数学", "一师一优-1005"}};
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(row_texts(*window_, row), cells[row]);
        QVERIFY(qobject_cast<QPushButton *>(table->cellWidget(row, 0)));
    }
    QCOMPARE(state_of("1004"), State::Waiting);
    QCOMPARE(tooltip_of("1005"), QStringLiteral("一师一优-1005\n等待下载"));
    QCOMPARE(window_->label->text(), QStringLiteral("已恢复上次未完成的 2 课"));
    select_rows({"1004"});
    QVERIFY(window_->selection_menu()->retry_action->isEnabled());

    {
        ModalAnswerer answerer;
        window_->btn_down->click();
        QCOMPARE(answerer.seen.size(), 0);
    }
    for (const QString id : {"1004", "1005"})
        QCOMPARE(read_file(output(id)), expected_output(id));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004", file_name("1005") + "1005"}));
    window_->close();
    QVERIFY(!QSettings().contains(SavedQueue::key()));

    // A lesson of the record that comes back from the queue is asked about as usual.
    SavedQueue().store({{kGrade, kWeek, "数学", "一师一优-1001", "/lesson/1001.html"}});
    reopen_window();
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    ModalAnswerer skip(QMessageBox::Yes);
    window_->btn_down->click();
    QCOMPARE(skip.seen.size(), 1);
    QCOMPARE(skip.seen[0].text, "课程【" + file_name("1001") + "】已下载。\n    点击【跳过】跳过下载。");
}

void TestWalkQueue::lesson_recorded_at_the_end_is_not_kept_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("by_request");
    // The record line is written; the cache goes next, then the downloader reports the end.
    for (const QString line : {"开始删除缓存TS文件...", "删除完成..."}) {
        QTest::newRow(qPrintable("window closed at " + line)) << line << false;
        QTest::newRow(qPrintable("end requested at " + line)) << line << true;
    }
}

// A close or an end request (SIGTERM, Ctrl+C) that comes after the first lesson's record
// line was written, while its cache is removed: the lesson is done, so the queue keeps only
// the second lesson, and the next start neither lists the first nor asks about it again.
void TestWalkQueue::lesson_recorded_at_the_end_is_not_kept()
{
    QFETCH(QString, line);
    QFETCH(bool, by_request);
    choose_lessons({"1001", "1004"});
    bool ended = false;
    ConsoleCapture console;
    console.on_line = [&](const QString &printed) {
        if (ended || printed != line)
            return;
        ended = true;
        if (by_request)
            window_->end_program();
        else
            window_->close();
    };
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();

    QVERIFY(ended);
    QVERIFY(!window_->isVisible());
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), QStringList{file_name("1001") + "1001"});
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), 1);
    QCOMPARE(lessons[0].lesson, QStringLiteral("一师一优-1004"));

    reopen_window();
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    QCOMPARE(row_of("1001"), -1);
}

void TestWalkQueue::unreadable_queue_is_ignored_data()
{
    QTest::addColumn<QVariant>("kept");
    QTest::newRow("not JSON") << QVariant(QStringLiteral("{\"format\":\"orvanta-queue\",\"lessons\":[{\"les"));
    QTest::newRow("JSON of something else") << QVariant(QStringLiteral("{\"format\":\"other\",\"version\":1,\"lessons\":[]}"));
    QTest::newRow("a later version") << QVariant(QStringLiteral("{\"format\":\"orvanta-queue\",\"version\":2,\"lessons\":[]}"));
    QTest::newRow("a field of the wrong kind")
        << QVariant(QStringLiteral("{\"format\":\"orvanta-queue\",\"version\":1,\"lessons\":[{\"grade\":3,\"week\":\"\","
                                   "\"subject\":\"\",\"lesson\":\"a\",\"path\":\"/lesson/1.html\"}]}"));
    QTest::newRow("no text at all") << QVariant(QStringList{"a", "b"});
}

// A saved queue that cannot be read is left out with one console line; the window starts
// with an empty list, and the next close writes a sound queue again.
void TestWalkQueue::unreadable_queue_is_ignored()
{
    QFETCH(QVariant, kept);
    window_.reset();
    QSettings().setValue(SavedQueue::key(), kept);
    ConsoleCapture console;
    reopen_window();
    QCOMPARE(console.lines(), QStringList{"上次未完成的课程列表无法读取，已忽略"});
    QCOMPARE(window_->tableWidget->rowCount(), 0);
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));

    choose_lessons({"1001"});
    window_->close();
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), 1);
    QCOMPARE(lessons[0].path, QStringLiteral("/lesson/1001.html"));
}

void TestWalkQueue::unsafe_settings_file_is_set_aside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause"); // empty: the file is read as it is
#ifndef Q_OS_WIN
    QTest::newRow("named pipe") << "pipe" << "不是普通文件";
    QTest::newRow("link to a device") << "device" << "不是普通文件";
#endif
    QTest::newRow("folder") << "folder" << "不是普通文件";
    QTest::newRow("exactly 4 MiB") << "4 MiB" << "";
    QTest::newRow("one byte past 4 MiB") << "4 MiB + 1" << "大于 4 MiB";
    // The image's value as QSettings writes it, and as it reads it too.
    QTest::newRow("an image as the queue") << "\"@Variant(" << "含有不是文字的值";
    QTest::newRow("an image unquoted") << "@Variant(" << "含有不是文字的值";
    QTest::newRow("an image's @ escaped") << "\"\\x40Variant(" << "含有不是文字的值";
    QTest::newRow("an image after a line continuation") << "\\\n  @Variant(" << "含有不是文字的值";
}

// A settings file QSettings would hang on, read without end, or decode an image from is set
// aside before any of it is read, with one console line; the window starts with no queue
// and a settings file of its own. A file within the bounds is read as it is.
void TestWalkQueue::unsafe_settings_file_is_set_aside()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    window_.reset();
    const QString path = SettingsFile::paths().value(0);
    QVERIFY(!path.isEmpty());
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile::remove(path);
    const QByteArray kept_folder = "[General]\nsave_folder=/kept/folder\n";
    // A read of a named pipe blocks the window's thread for good: then this ends the test.
    std::mutex started_mutex;
    std::condition_variable started_signal;
    bool started = false;
    std::thread watchdog;
    if (kind == "pipe") {
#ifndef Q_OS_WIN
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(started_mutex);
            if (!started_signal.wait_for(lock, std::chrono::seconds(30), [&] { return started; }))
                qFatal("The window did not start: it reads the named pipe in place of the settings file");
        });
#endif
    } else if (kind == "device") {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind.startsWith("4 MiB")) {
        QByteArray text = kept_folder;
        const qint64 size = SettingsFile::max_size + (kind.endsWith("+ 1") ? 1 : 0);
        while (text.size() < size)
            text += ";" + QByteArray(std::min<qint64>(1000, size - text.size() - 1) - 1, 'x') + "\n";
        text.resize(int(size));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), qint64(text.size()));
    } else {
        {
            QSettings settings;
            QCOMPARE(settings.fileName(), path);
            settings.setValue(SavedQueue::key(), QImage(64, 64, QImage::Format_ARGB32));
        }
        QByteArray text = read_file(path);
        QVERIFY(text.contains("=\"@Variant("));
        text.replace("=\"@Variant(", "=" + kind.toUtf8());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    ConsoleCapture console;
    reopen_window();
    if (watchdog.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(started_mutex);
            started = true;
        }
        started_signal.notify_one();
        watchdog.join();
    }

    if (cause.isEmpty()) {
        QCOMPARE(console.lines(), QStringList());
        QVERIFY(!QFileInfo::exists(path + ".unreadable"));
        window_.reset();
        QCOMPARE(QSettings().value("save_folder").toString(), save_root_->path());
        return;
    }
    QCOMPARE(console.lines(), QStringList{"设置文件无法读取（" + cause + "），已移到 " + path + ".unreadable"});
    QVERIFY(QFileInfo::exists(path + ".unreadable") || QFileInfo(path + ".unreadable").isSymLink());
    QCOMPARE(window_->tableWidget->rowCount(), 0);
    // The folder chosen in this window is kept in a new, sound file.
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QSettings().value("save_folder").toString(), save_root_->path());
    choose_lessons({"1001"});
    window_->close();
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons, QVector<SavedQueue::Lesson>{queued("1001")});
}

void TestWalkQueue::long_or_repeated_queue_is_cut_data()
{
    QTest::addColumn<int>("distinct");
    QTest::addColumn<int>("copies"); // of the first row, in all
    QTest::addColumn<QStringList>("lines");
    const QString cut = QStringLiteral("上次未完成的课程列表超过 1000 课，只恢复前 1000 课");
    QTest::newRow("1000 rows") << 1000 << 1 << QStringList();
    QTest::newRow("1001 rows") << 1001 << 1 << QStringList{cut};
    QTest::newRow("3000 copies of one row") << 1 << 3000 << QStringList{"上次未完成的课程列表中有 2999 课重复，已略去"};
    QTest::newRow("both") << 1200 << 50 << QStringList{"上次未完成的课程列表中有 49 课重复，已略去", cut};
}

// A long queue gives its first 1000 rows, repeated rows are left out: at most one console
// line for each.
void TestWalkQueue::long_or_repeated_queue_is_cut()
{
    QFETCH(int, distinct);
    QFETCH(int, copies);
    QFETCH(QStringList, lines);
    window_.reset();
    QVector<SavedQueue::Lesson> lessons;
    for (int i = 0; i < distinct; ++i) {
        lessons.append(queued(QString::number(2000 + i)));
        if (i == 0) {
            for (int copy = 1; copy < copies; ++copy)
                lessons.append(queued("2000"));
        }
    }
    QSettings().setValue(SavedQueue::key(), QString::fromUtf8(SavedQueue::to_json(lessons)));
    ConsoleCapture console;
    reopen_window();
    QCOMPARE(console.lines(), lines);
    const int rows = std::min(distinct, 1000);
    QCOMPARE(window_->tableWidget->rowCount(), rows);
    QCOMPARE(lesson_names(*window_).value(rows - 1), QStringLiteral("一师一优-%1").arg(2000 + rows - 1));
    QCOMPARE(window_->label->text(), QStringLiteral("已恢复上次未完成的 %1 课").arg(rows));
}

void TestWalkQueue::restored_row_must_fit_the_catalogue_data()
{
    QTest::addColumn<QString>("grade");
    QTest::addColumn<QString>("week");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("fits");
    QTest::newRow("a week's lesson") << kGrade << kWeek << "数学" << true;
    QTest::newRow("a review grade's lesson") << "中考复习" << "" << "物理" << true;
    QTest::newRow("ethics under its grade's name") << "高中课程" << "第二周" << "思想政治" << true;
    QTest::newRow("grade up the tree") << "../../.." << kWeek << "数学" << false;
    QTest::newRow("grade with a path") << "三年级/../.." << kWeek << "数学" << false;
    QTest::newRow("grade the tool lacks") << "十三年级" << kWeek << "数学" << false;
    QTest::newRow("empty grade") << "" << kWeek << "数学" << false;
    QTest::newRow("week with a slash") << kGrade << "第一周/x" << "数学" << false;
    QTest::newRow("week with a backslash") << kGrade << "第一周\\x" << "数学" << false;
    QTest::newRow("week up the tree") << kGrade << ".." << "数学" << false;
    QTest::newRow("week with a line end") << kGrade << "第一周\n" << "数学" << false;
    QTest::newRow("week of 40 characters") << kGrade << QString(40, QChar(0x5468)) << "数学" << true;
    QTest::newRow("week of 41 characters") << kGrade << QString(41, QChar(0x5468)) << "数学" << false;
    QTest::newRow("review grade with a week") << "高考复习" << kWeek << "数学" << false;
    QTest::newRow("subject with a path") << kGrade << kWeek << "数学/../.." << false;
    QTest::newRow("subject the buttons lack") << kGrade << kWeek << "编程" << false;
    QTest::newRow("the button's short name") << kGrade << kWeek << "道法" << false;
}

// A restored row names one of the tool's grades and a week and subject as the window gives
// them; any other row is left out, one console line for all of them.
void TestWalkQueue::restored_row_must_fit_the_catalogue()
{
    QFETCH(QString, grade);
    QFETCH(QString, week);
    QFETCH(QString, subject);
    QFETCH(bool, fits);
    window_.reset();
    SavedQueue().store({queued("1001"), queued("1004", grade, week, subject), queued("1005", grade, week, subject)});
    ConsoleCapture console;
    reopen_window();
    QCOMPARE(console.lines(),
             fits ? QStringList() : QStringList{"上次未完成的课程列表中有 2 课的年级、周次或学科不对，已略去"});
    QCOMPARE(window_->tableWidget->rowCount(), fits ? 3 : 1);
    QCOMPARE(lesson_names(*window_).value(0), QStringLiteral("一师一优-1001"));
    // The rows left out are gone from the queue once the window has closed.
    window_->close();
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), fits ? 3 : 1);
}

// A queue whose row names the grade "../.." leads no video out of the save folder: the row
// is left out and nothing is written anywhere.
void TestWalkQueue::restored_grade_never_leads_out_of_the_save_folder()
{
    window_.reset();
    const QString chosen = save_root_->path() + "/a/b";
    QVERIFY(QDir().mkpath(chosen));
    QSettings().setValue("save_folder", chosen);
    SavedQueue().store({queued("1001", "../..")});
    ConsoleCapture console;
    reopen_window();
    window_->folder_chooser = [chosen](QWidget *, const QString &, const QString &) { return chosen; };
    window_->btn_dz->click();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(site_->requests().filter("1001"), QStringList());
    QCOMPARE(tree(save_root_->path()), (QStringList{"a/", "a/b/"}));
}

void TestWalkQueue::two_programs_keep_each_others_rows_data()
{
    QTest::addColumn<bool>("first_ends_first");
    QTest::addColumn<QStringList>("kept");
    // The second program deleted the restored 1005; the first still has it unfinished.
    QTest::newRow("first program ends first") << true << QStringList{"1001", "1004"};
    QTest::newRow("second program ends first") << false << QStringList{"1004", "1005", "1001"};
}

// Two programs on one saved queue, both having restored it: each close keeps the rows the
// other stored, and takes out only what its own program restored and no longer has.
void TestWalkQueue::two_programs_keep_each_others_rows()
{
    QFETCH(bool, first_ends_first);
    QFETCH(QStringList, kept);
    window_.reset();
    SavedQueue().store({queued("1005")});
    reopen_window();
    std::unique_ptr<MainOrvanta> second = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    second->show();
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    QCOMPARE(second->tableWidget->rowCount(), 1);
    qobject_cast<QPushButton *>(second->tableWidget->cellWidget(0, 0))->click();
    ::choose_lessons(*second, {"一师一优-1004"});
    lesson_choice::open_picker(*window_);
    QTableWidget *picker = window_->t->tableWidget;
    for (int row = 0; row < picker->rowCount(); ++row) {
        if (picker->item(row, 0)->data(two::TitleRole).toString() == "一师一优-1001")
            lesson_choice::click(picker, picker->item(row, 0));
    }
    QCOMPARE(window_->tableWidget->rowCount(), 2);

    if (first_ends_first) {
        window_->close();
        second->close();
    } else {
        second->close();
        window_->close();
    }
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QStringList ids;
    for (const SavedQueue::Lesson &lesson : lessons)
        ids << lesson.lesson.section('-', -1);
    QCOMPARE(ids, kept);
}

QTEST_MAIN(TestWalkQueue)
#include "tst_walkqueue.moc"
