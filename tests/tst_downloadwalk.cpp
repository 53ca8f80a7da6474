#include "consolecapture.h"
#include "downloadwalk.h"
#include "filelinks.h"
#include "filenames.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "lessonchoice.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "programend.h"
#include "opaquesegments.h"
#include "progressdelegate.h"
#include "recordfile.h"
#include "lessoncache.h"
#include "lessonfailure.h"
#include "lessonmerge.h"
#include "savedqueue.h"
#include "qttranslation.h"
#include "rememberedfolder.h"
#include "scratchsettings.h"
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

namespace {

const QString kGrade = QStringLiteral("三年级");
const QString kWeek = QStringLiteral("第一周");

// Text naming the segment, with the MPEG-TS sync byte where the first two packets would begin.
QByteArray segment_bytes(const QString &lesson, int index)
{
    QByteArray bytes = QStringLiteral("<%1 segment %2>").arg(lesson).arg(index).toUtf8().repeated(50 + index);
    bytes[0] = 'G';
    bytes[188] = 'G';
    return bytes;
}

using State = WalkProgress::State;

SavedQueue::Lesson queued(const QString &id, const QString &grade = kGrade, const QString &week = kWeek,
                          const QString &subject = QStringLiteral("数学"))
{
    return {grade, week, subject, "一师一优-" + id, "/lesson/" + id + ".html"};
}

QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}

// Where the default save root "D:" leads while it lives: on Windows the root of a drive D:
// made for the test over place, elsewhere a folder named "D:" in place, the working folder.
class DriveD {
public:
    DriveD(const QString &place, bool present)
    {
#ifdef Q_OS_WIN
        // A real drive D: is never written to, nor taken away.
        usable_ = GetDriveTypeW(L"D:\\") == DRIVE_NO_ROOT_DIR;
        root_ = place;
        if (usable_ && present) {
            mapped_ = DefineDosDeviceW(0, L"D:", QDir::toNativeSeparators(place).toStdWString().c_str()) != 0;
            // Some systems (Wine) accept the definition and make no drive of it.
            usable_ = mapped_ && GetDriveTypeW(L"D:\\") != DRIVE_NO_ROOT_DIR;
        }
#else
        previous_ = QDir::currentPath();
        QDir::setCurrent(place);
        root_ = place + QStringLiteral("/D:");
        if (present)
            QDir().mkdir(root_);
#endif
    }
    ~DriveD()
    {
#ifdef Q_OS_WIN
        if (mapped_)
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"D:", nullptr);
#else
        QDir::setCurrent(previous_);
#endif
    }
    DriveD(const DriveD &) = delete;
    DriveD &operator=(const DriveD &) = delete;

    bool usable() const { return usable_; }
    // The folder "D:/" names.
    QString root() const { return root_; }

private:
    QString root_;
    QString previous_;
    bool usable_ = true;
    bool mapped_ = false;
};

} // namespace

// The whole road in the real main window against a fixture course site on 127.0.0.1:
// grade, week, subject, picks, start; then the files, the record and what the user saw.
class TestDownloadWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void empty_list_says_so();
    void walk_downloads_reports_and_goes_on();
    void failure_words_data();
    void failure_words();
    void start_goes_on_where_the_walk_ended();
    void skipped_rows_are_neither_walked_again_nor_kept();
    void failed_row_deleted_after_its_failure_leaves_the_end_box();
    void deleting_the_row_in_progress_goes_on_data();
    void deleting_the_row_in_progress_goes_on();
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
    void closing_during_a_walk_asks_first_data();
    void closing_during_a_walk_asks_first();
    void closing_the_window_closes_the_picker();
    void ending_the_program_dismisses_open_questions();
    void review_lesson_recorded_under_its_old_name_meets_the_prompt();
#ifndef Q_OS_WIN
    void end_signals_end_the_program_as_a_close_does_data();
    void end_signals_end_the_program_as_a_close_does();
#endif
    void session_end_cleans_up_before_returning();
    void session_end_waits_for_the_merge_in_its_last_sync();
    void second_start_meets_the_duplicate_prompt();
    void start_button_stops_and_no_second_walk_starts();
    void stop_ends_the_walk_at_once_data();
    void stop_ends_the_walk_at_once();
    void stopped_walk_resumes_from_its_cache();
    void retry_after_the_server_is_mended_data();
    void retry_after_the_server_is_mended();
    void open_folder_asks_the_file_manager_data();
    void open_folder_asks_the_file_manager();
    void status_line_follows_the_walk();
    void save_folder_is_remembered_data();
    void save_folder_is_remembered();
    void remembered_folder_of_any_kind_starts_cleanly_data();
    void remembered_folder_of_any_kind_starts_cleanly();
    void row_keys_and_menu();
    void row_deleted_during_the_walk_comes_back_fresh();
    void reading_order_and_spoken_rows();
    void unreachable_lesson_page_is_a_lesson_failure();
    void window_keeps_ticking_data();
    void window_keeps_ticking();
    void closing_the_window_ends_the_walk_at_once_data();
    void closing_the_window_ends_the_walk_at_once();
    void rows_and_title_follow_the_walk();
    void missing_save_root_starts_nothing_data();
    void missing_save_root_starts_nothing();
    void a_held_folder_is_named_as_written_data();
    void a_held_folder_is_named_as_written();
    void default_save_root_is_the_drive_root_data();
    void default_save_root_is_the_drive_root();

private:
    enum class Fault { None, NoAddress, MissingSegment, StalledSegment, Refused };
    // Publishes a lesson: its page, playlist and three segments; the fault hits segment 2.
    void publish_lesson(const QString &id, Fault fault = Fault::None);
    // The row of the selection list whose lesson name ends with the lesson id.
    int row_of(const QString &id) const;
    State state_of(const QString &id) const;
    QString cache_folder(const QString &id) const
    {
        return save_root_->path() + "/cache/" +
               LessonCache::key(id, SiteClient::base_address() + "/hls/" + id + "/index.m3u8");
    }
    // Where a lesson's segment is cached, by its name in the playlist.
    QString cached(const QString &id, const QString &segment) const
    {
        return cache_folder(id) + "/" + LessonCache::part_file_name(SiteClient::base_address() + "/hls/" + id + "/" + segment);
    }
    QByteArray expected_output(const QString &id) const
    {
        QByteArray bytes;
        for (int i = 1; i <= 3; ++i)
            bytes += segment_bytes(id, i);
        return bytes;
    }
    // Selects the rows of the lessons in the selection list, and only those.
    void select_rows(const QStringList &ids);
    // Presses the start button, and the same button again (then "停止下载") once the
    // condition holds.
    void start_and_stop_when(const std::function<bool()> &condition);
    QString tooltip_of(const QString &id) const;
    void choose_lessons(const QStringList &ids);
    QString file_name(const QString &id) const { return kGrade + "-" + kWeek + "-数学-一师一优-" + id; }
    QString output(const QString &id) const { return save_root_->path() + "/" + kGrade + "/" + file_name(id) + ".mp4"; }

    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<ScratchSettings> settings_;
    std::unique_ptr<MainOrvanta> window_;
    // What the window asked the file manager to open: (folder, file) pairs.
    QVector<QPair<QString, QString>> opened_;
    std::unique_ptr<QTemporaryDir> save_root_;
    QVector<QPair<QString, QString>> lessons_;
    QString refused_address_;
    // A new window over the same settings and save folder: the next run of the program.
    void reopen_window();
    // A walk of 1001 and 1004 ended as a window close ends it, in the first lesson: the
    // window gone, no output, nothing asked of the second lesson, both kept for the next start.
    void verify_walk_ended_keeping_both();
};

void TestDownloadWalk::publish_lesson(const QString &id, Fault fault)
{
    const QString page = "/lesson/" + id + ".html";
    lessons_.append({id, page});
    const QString playlist = "/hls/" + id + "/index.m3u8";
    site_->set_page(page, fault != Fault::NoAddress ? fixture_pages::lesson_page(SiteClient::base_address() + playlist)
                                                    : QByteArray("<html><script>var x = 1;</script></html>"));
    if (fault == Fault::Refused) {
        // The playlist lies on a server that refuses every connection (a port just freed;
        // 127.0.0.1 goes direct, not through the fixture's proxy).
        refused_address_ = "http://127.0.0.1:" + QString::number(LocalHttpServer::released_port()) + playlist;
        site_->set_page(page, fixture_pages::lesson_page(refused_address_));
        return;
    }
    QByteArray m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 1; i <= 3; ++i) {
        m3u8 += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + ".ts\n";
        const QString segment = "/hls/" + id + "/seg" + QString::number(i) + ".ts";
        if (!(fault == Fault::MissingSegment && i == 2))
            site_->set_page(segment, segment_bytes(id, i), "video/mp2t");
        if (fault == Fault::StalledSegment && i == 2)
            site_->set_delay(segment, 30000); // far beyond the time-out, however busy the machine
    }
    m3u8 += "#EXT-X-ENDLIST\n";
    site_->set_page(playlist, m3u8, "application/vnd.apple.mpegurl");
}

void TestDownloadWalk::initTestCase()
{
    serve_opaque_segments();
    // As the program does at start-up: the message boxes' own buttons speak Chinese.
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
}

void TestDownloadWalk::init()
{
    settings_ = std::make_unique<ScratchSettings>();
    site_ = std::make_unique<FixtureSite>();
    save_root_ = std::make_unique<QTemporaryDir>();
    lessons_.clear();
    publish_lesson("1001");
    publish_lesson("1002", Fault::NoAddress);
    publish_lesson("1003", Fault::MissingSegment);
    publish_lesson("1004");
    publish_lesson("1005");
    publish_lesson("1006", Fault::StalledSegment);
    publish_lesson("1007", Fault::Refused);
    qputenv("no_proxy", "127.0.0.1");
    const Subject maths{"shuxue1", {Course{QString(), lessons_}}};
    site_->set_page("/tbkt/tbktxx31/index.html", fixture_pages::week_page({kWeek, "第二周"}, {maths}));

    reopen_window();
}

void TestDownloadWalk::reopen_window()
{
    window_.reset();
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    opened_.clear();
    window_->walk()->file_manager.open = [this](const QString &folder, const QString &file) {
        opened_.append({folder, file});
    };
    // The user picks the save folder with the browse button.
    const QString root = save_root_->path();
    window_->folder_chooser = [root](QWidget *, const QString &, const QString &) { return root; };
    window_->btn_dz->click();
}

void TestDownloadWalk::verify_walk_ended_keeping_both()
{
    QVERIFY(!window_->isVisible());
    QVERIFY(!QFile::exists(output("1001")));
    QCOMPARE(site_->requests().filter("1004"), QStringList());
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), 2);
    QCOMPARE(lessons[0].lesson, QStringLiteral("一师一优-1001"));
    QCOMPARE(lessons[1].lesson, QStringLiteral("一师一优-1004"));
}

void TestDownloadWalk::cleanup()
{
    qunsetenv("no_proxy");
    window_.reset();
    site_.reset();
    save_root_.reset();
    settings_.reset();
}

void TestDownloadWalk::choose_lessons(const QStringList &ids)
{
    QStringList titles;
    for (const QString &id : ids)
        titles << "一师一优-" + id;
    ::choose_lessons(*window_, titles);
}

int TestDownloadWalk::row_of(const QString &id) const
{
    for (int row = 0; row < window_->tableWidget->rowCount(); ++row) {
        if (window_->tableWidget->item(row, 4)->text().endsWith("-" + id))
            return row;
    }
    return -1;
}

State TestDownloadWalk::state_of(const QString &id) const
{
    return State(window_->tableWidget->item(row_of(id), 4)->data(WalkProgress::StateRole).toInt());
}

QString TestDownloadWalk::tooltip_of(const QString &id) const
{
    return tooltip_text(window_->tableWidget->item(row_of(id), 4)->toolTip());
}

void TestDownloadWalk::empty_list_says_so()
{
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
void TestDownloadWalk::walk_downloads_reports_and_goes_on()
{
    choose_lessons({"1001", "1003", "1007", "1004"});
    ConsoleCapture console;
    ModalAnswerer answerer;
    bool walking_at_the_message = true;
    State fourth_at_the_message = State::None;
    answerer.before_answer = [&] {
        walking_at_the_message = window_->downloading();
        fourth_at_the_message = state_of("1004");
    };
    window_->btn_down->click();

    QCOMPARE(read_file(output("1001")), expected_output("1001"));
    QCOMPARE(read_file(output("1004")), expected_output("1004"));
    QVERIFY(!QFile::exists(output("1003")));
    QVERIFY(!QFile::exists(output("1007")));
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
    QVERIFY2(message.detailed_text.contains(SiteClient::base_address() + "/hls/1003/seg2.ts"),
             qPrintable(message.detailed_text));
    QVERIFY2(message.detailed_text.contains(refused_address_), qPrintable(message.detailed_text));
    // libcurl's own words stay in the details.
    QVERIFY2(message.detailed_text.contains(QRegularExpression("（[A-Za-z][^）]*connect[^）]*）")),
             qPrintable(message.detailed_text));
    QCOMPARE(state_of("1003"), State::Failed);
    QCOMPARE(state_of("1007"), State::Failed);
    QVERIFY2(tooltip_of("1003").startsWith("一师一优-1003\n下载失败：服务器上缺少这一课的部分视频（404）\n服务器返回 404"),
             qPrintable(tooltip_of("1003")));

    const QStringList lines = console.download_lines();
    const QStringList first_lesson = {"开始下载:", file_name("1001"), "正在下载第1个分段", "正在下载第2个分段",
                                      "正在下载第3个分段", "分段下载完成", "开始合并文件", "",
                                      "无法转换为 MP4，已按原样合并：认不出分段的格式", "合并文件完毕...",
                                      "开始写入下载记录：", file_name("1001") + "1001", "开始删除缓存TS文件...",
                                      "删除完成..."};
    QCOMPARE(lines.mid(0, first_lesson.size()), first_lesson);
    QVERIFY2(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(file_name("1003")) + "：.*404")).isEmpty(),
             qPrintable(lines.join('|')));
    QVERIFY2(!lines.filter(QRegularExpression("^" + QRegularExpression::escape(file_name("1007")) + "：")).isEmpty(),
             qPrintable(lines.join('|')));
    QCOMPARE(lines.count("开始下载:"), 3);
    QVERIFY(lines.last() == "删除完成...");

    // The walk leaves the selection as it was and the start button usable.
    QCOMPARE(window_->tableWidget->rowCount(), 4);
    QVERIFY(window_->btn_down->isEnabled());
    QCOMPARE(window_->label->text(), QStringLiteral("完成 2 课，跳过 0 课，失败 2 课  <a href=\"folder\">打开文件夹</a>"));

    // A walk without failures ends without a message.
    ModalAnswerer after_mending;
    site_->set_page("/hls/1003/seg2.ts", segment_bytes("1003", 2), "video/mp2t");
    select_rows({"1003"});
    window_->selection_menu()->retry_action->trigger();
    QCOMPARE(state_of("1003"), State::Done);
    QCOMPARE(after_mending.seen.size(), 0);
}

// The causes read as what happened; the technical text stays whole for the details.
void TestDownloadWalk::failure_words_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("summary");
    const int page = int(LessonFailure::Stage::LessonPage);
    const int download = int(LessonFailure::Stage::Download);
    const QString segment = "http://example.org/hls/1/seg2.ts";
    QTest::newRow("segment 404") << download << "服务器返回 404：" + segment << "服务器上缺少这一课的部分视频（404）";
    QTest::newRow("segment 410") << download << "服务器返回 410：" + segment << "服务器上缺少这一课的部分视频（410）";
    QTest::newRow("segment 403") << download << "服务器返回 403：" + segment << "服务器拒绝提供这一课的部分视频（403）";
    QTest::newRow("segment 503") << download << "服务器返回 503：" + segment << "视频服务器出错（503），请稍后再试";
    QTest::newRow("playlist 404") << download << "无法读取播放列表：服务器返回 404：" + segment
                                  << "服务器上没有这一课的播放列表（404）";
    QTest::newRow("playlist 410") << download << "无法读取播放列表：服务器返回 410：" + segment
                                  << "服务器上没有这一课的播放列表（410）";
    QTest::newRow("playlist refused")
        << download << "无法读取播放列表：无法连接服务器：" + segment + "（Failed to connect to 127.0.0.1 port 9）"
        << "无法连接视频服务器，请检查网络";
    QTest::newRow("segment refused") << download << "无法连接服务器：" + segment + "（Couldn't connect）"
                                     << "下载中途无法连接视频服务器，请检查网络";
    QTest::newRow("lesson page refused") << page << "无法连接服务器（Failed to connect to x port 80）"
                                         << "无法连接课程网站，请检查网络";
    QTest::newRow("lesson page timed out") << page << "连接超时（Operation timed out）" << "课程网站长时间没有回应，请稍后再试";
    QTest::newRow("no playlist address") << page << "页面中没有找到播放列表地址" << "抱歉没找到下载链接。";
    QTest::newRow("file not written") << download << "无法写入 /home/x/三年级/a.mp4.part（No space left）" << "无法写入文件";
    QTest::newRow("folder not made") << download << "无法创建文件夹 D:/三年级" << "无法创建文件夹";
    QTest::newRow("disk full") << download << "磁盘空间不足：/home/x/a.mp4.part（No space left on device）" << "磁盘空间不足";
    QTest::newRow("short video, nothing to strip")
        << download << "合并后的视频只有 3 秒，而播放列表中的分段共 6 秒" << "合并后的视频只有 3 秒，而播放列表中的分段共 6 秒";
}

void TestDownloadWalk::failure_words()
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
void TestDownloadWalk::second_start_meets_the_duplicate_prompt()
{
    choose_lessons({"1001", "1004", "1005"});
    {
        ModalAnswerer answerer;
        window_->btn_down->click();
        QCOMPARE(answerer.seen.size(), 0);
    }
    reopen_window();
    QCOMPARE(window_->tableWidget->rowCount(), 0); // nothing was left unfinished
    choose_lessons({"1001", "1004", "1005"});
    ConsoleCapture console;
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
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt").size(), 3);
    for (const QString &id : QStringList{"1001", "1004", "1005"}) {
        QCOMPARE(state_of(id), State::Skipped);
        QCOMPARE(tooltip_of(id), "一师一优-" + id + "\n已在下载记录中，跳过");
    }
}

void TestDownloadWalk::select_rows(const QStringList &ids)
{
    QTableWidget *table = window_->tableWidget;
    table->clearSelection();
    for (const QString &id : ids)
        table->selectionModel()->select(table->model()->index(row_of(id), 1),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TestDownloadWalk::start_and_stop_when(const std::function<bool()> &condition)
{
    QTimer stopper;
    connect(&stopper, &QTimer::timeout, window_.get(), [&] {
        if (window_->downloading() && condition()) {
            stopper.stop();
            QCOMPARE(window_->btn_down->text(), QStringLiteral("停止下载"));
            QVERIFY(window_->btn_down->isEnabled());
            window_->btn_down->click();
        }
    });
    stopper.start(5);
    window_->btn_down->click();
}

// During a walk the start button stops it; a walk asked for meanwhile by any other way
// (a retry, a direct call) starts nothing.
void TestDownloadWalk::start_button_stops_and_no_second_walk_starts()
{
    choose_lessons({"1001", "1004"});
    int tries = 0;
    QString tooltip;
    QTimer other_starts;
    connect(&other_starts, &QTimer::timeout, this, [&] {
        if (!window_->downloading())
            return;
        ++tries;
        tooltip = window_->btn_down->toolTip();
        select_rows({"1004"});
        window_->selection_menu()->retry_action->trigger();
        window_->walk()->run(window_->dict_subject.entries(), save_root_->path(), kGrade);
    });
    other_starts.start(0);
    ConsoleCapture console;
    window_->btn_down->click();
    other_starts.stop();

    QVERIFY(tries > 0);
    QVERIFY2(tooltip.startsWith(QStringLiteral("停止下载")), qPrintable(tooltip));
    QCOMPARE(console.lines().count("开始下载:"), 2);
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt").size(), 2);
    QCOMPARE(window_->btn_down->text(), QStringLiteral("开始下载"));
    QVERIFY(window_->btn_down->isEnabled());
}

// After a stop, the start button goes on with the stopped and waiting rows only: the done
// row is neither fetched nor asked about and stays green. With every row done, a start
// says so and fetches nothing.
void TestDownloadWalk::start_goes_on_where_the_walk_ended()
{
    choose_lessons({"1001", "1004", "1005"});
    const QString slow = "/hls/1004/seg2.ts";
    site_->set_delay(slow, 3000);
    ModalAnswerer answerer;
    start_and_stop_when([&] { return site_->hits(slow) > 0; });
    QCOMPARE(state_of("1001"), State::Done);
    QCOMPARE(state_of("1004"), State::Stopped);
    QCOMPARE(state_of("1005"), State::Waiting);

    site_->set_delay(slow, 0);
    site_->clear_requests();
    ConsoleCapture console;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 0);
    const QStringList requests = site_->requests();
    QVERIFY2(requests.filter("1001").isEmpty(), qPrintable(requests.join('|')));
    QCOMPARE(site_->hits("/lesson/1004.html"), 1);
    QCOMPARE(site_->hits(slow), 1);
    QCOMPARE(site_->hits("/lesson/1005.html"), 1);
    QCOMPARE(console.lines().filter("跳过已下载").size(), 0);
    for (const QString id : {"1001", "1004", "1005"}) {
        QCOMPARE(state_of(id), State::Done);
        QCOMPARE(read_file(output(id)), expected_output(id));
    }
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004", file_name("1005") + "1005"}));
    QCOMPARE(window_->label->text(), QStringLiteral("完成 2 课，跳过 0 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));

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
void TestDownloadWalk::skipped_rows_are_neither_walked_again_nor_kept()
{
    QFile record(save_root_->path() + "/ydown.txt");
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write((file_name("1001") + "1001\n").toUtf8());
    record.close();
    choose_lessons({"1001", "1003", "1004"});
    {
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
    QCOMPARE(window_->label->text(), QStringLiteral("完成 0 课，跳过 0 课，失败 1 课  <a href=\"folder\">打开文件夹</a>"));

    window_->close();
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), 1);
    QCOMPARE(lessons[0].lesson, QStringLiteral("一师一优-1003"));
}

// A failed row deleted while the walk goes on leaves both the end box and the summary: what
// the box lists and what the summary counts agree.
void TestDownloadWalk::failed_row_deleted_after_its_failure_leaves_the_end_box()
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

void TestDownloadWalk::deleting_the_row_in_progress_goes_on_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::newRow("segment stalls") << "/hls/1001/seg2.ts" << false;
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true;
}

// A row deleted while its lesson downloads stops that lesson as the stop button would,
// and the walk goes on with the next; the summary counts only rows still in the list.
void TestDownloadWalk::deleting_the_row_in_progress_goes_on()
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

void TestDownloadWalk::stop_ends_the_walk_at_once_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<QStringList>("done");
    QTest::addColumn<QString>("stopped");
    QTest::newRow("segment stalls") << "/hls/1001/seg2.ts" << false << QStringList{} << "1001";
    QTest::newRow("segment drips") << "/hls/1001/seg2.ts" << true << QStringList{} << "1001";
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true << QStringList{} << "1001";
    QTest::newRow("second lesson's segment stalls") << "/hls/1004/seg2.ts" << false << QStringList{"1001"} << "1004";
}

// Stopped while a transfer hangs, the walk ends before that transfer could time out (the
// server saw one request and, for a drip, the client hanging up): no message, nothing
// recorded for the stopped lesson, its whole segments kept, the lessons after it waiting.
void TestDownloadWalk::stop_ends_the_walk_at_once()
{
    QFETCH(QString, slow);
    QFETCH(bool, drip);
    QFETCH(QStringList, done);
    QFETCH(QString, stopped);

    choose_lessons({"1001", "1004", "1005"});
    if (drip)
        site_->set_drip(slow);
    else
        site_->set_delay(slow, 3000);
    ConsoleCapture console;
    ModalAnswerer answerer;
    start_and_stop_when([&] { return site_->hits(slow) > 0; });

    QVERIFY(!window_->downloading());
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(site_->hits(slow), 1);
    if (drip)
        QTRY_COMPARE(site_->hangups(), 1);
    QStringList recorded;
    for (const QString &id : done) {
        recorded << file_name(id) + id;
        QCOMPARE(read_file(output(id)), expected_output(id));
        QCOMPARE(state_of(id), State::Done);
    }
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), recorded);
    QVERIFY(!QFile::exists(output(stopped)));
    QCOMPARE(state_of(stopped), State::Stopped);
    QCOMPARE(tooltip_of(stopped), "一师一优-" + stopped + "\n已停止：再次下载时从已下载的分段继续");
    // The row shows its end in colour, however little of it had arrived.
    QTableWidget *table = window_->tableWidget;
    const QImage picture = table->viewport()->grab().toImage();
    const QRect cell = table->visualItemRect(table->item(row_of(stopped), 4));
    QCOMPARE(QColor(picture.pixel(cell.right() - 3, cell.top() + 3)), ProgressDelegate::fill_colour(State::Stopped));
    QCOMPARE(state_of("1005"), State::Waiting);
    // Whatever reached the cache is whole and stays there for the next start.
    if (slow.startsWith("/hls/")) {
        const QStringList files = tree(cache_folder(stopped));
        QVERIFY2(files.contains(".orvanta-lesson"), qPrintable(files.join('|')));
        for (const QString &file : files) {
            if (file == ".orvanta-lesson" || LessonCache::is_sidecar_name(file))
                continue;
            const int index = file.mid(3, 1).toInt();
            const QString segment = QStringLiteral("seg%1.ts").arg(index);
            QVERIFY2(cache_folder(stopped) + "/" + file == cached(stopped, segment) && index != 2, qPrintable(files.join('|')));
            QVERIFY2(files.contains(LessonCache::sidecar_name(file)), qPrintable(files.join('|')));
            QCOMPARE(read_file(cache_folder(stopped) + "/" + file), segment_bytes(stopped, index));
        }
    }
    QCOMPARE(console.lines().last(), QStringLiteral("已停止下载"));
    QCOMPARE(console.lines().count(QStringLiteral("已停止下载")), 1);
    QCOMPARE(window_->btn_down->text(), QStringLiteral("开始下载"));
    QVERIFY(window_->btn_down->isEnabled());
    QVERIFY2(window_->label->text().startsWith(QStringLiteral("已停止下载：完成 %1 课，跳过 0 课，失败 0 课").arg(done.size())),
             qPrintable(window_->label->text()));
}

// "重新下载" on a stopped and a waiting row fetches only what the cache lacks, and the
// videos equal those of a download that was never stopped.
void TestDownloadWalk::stopped_walk_resumes_from_its_cache()
{
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    ModalAnswerer answerer;
    start_and_stop_when([&] {
        return site_->hits(slow) > 0 && QFile::exists(LessonCache::sidecar_name(cached("1001", "seg1.ts")));
    });
    QCOMPARE(state_of("1001"), State::Stopped);
    QCOMPARE(state_of("1004"), State::Waiting);

    site_->set_delay(slow, 0);
    select_rows({"1001", "1004"});
    QAction *retry = window_->selection_menu()->retry_action;
    QVERIFY(retry->isEnabled());
    ConsoleCapture console;
    retry->trigger();

    QCOMPARE(answerer.seen.size(), 0);
    for (const QString id : {"1001", "1004"}) {
        QCOMPARE(state_of(id), State::Done);
        QCOMPARE(read_file(output(id)), expected_output(id));
    }
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004"}));
    // The cache keeps what a one-by-one walk would have: the segments before the stopped one,
    // the first of which is asked for again only as its last bytes (the site gives no validators).
    QCOMPARE(site_->hits("/hls/1001/seg1.ts"), 2);
    QCOMPARE(site_->hits(slow), 2);
    QVERIFY(!QFile::exists(cache_folder("1001")));
    // Done rows are walked again only on request, past the duplicate prompt.
    QCOMPARE(window_->selection_menu()->retry_rows(), (QVector<int>{row_of("1001"), row_of("1004")}));
}

void TestDownloadWalk::retry_after_the_server_is_mended_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mended_path");
    QTest::newRow("lesson page without an address") << "1002" << "/lesson/1002.html";
    QTest::newRow("segment not found") << "1003" << "/hls/1003/seg2.ts";
}

// A failed row chosen with a done row: the failed one downloads from where it failed, the
// done one meets the duplicate prompt (answered "skip") and is not fetched again.
void TestDownloadWalk::retry_after_the_server_is_mended()
{
    QFETCH(QString, id);
    QFETCH(QString, mended_path);
    choose_lessons({"1001", id});
    {
        ModalAnswerer answerer;
        window_->btn_down->click();
        QCOMPARE(answerer.seen.size(), 1);
    }
    QCOMPARE(state_of(id), State::Failed);
    QVERIFY(window_->label->text().startsWith(QStringLiteral("完成 1 课，跳过 0 课，失败 1 课")));

    if (mended_path.startsWith("/lesson/"))
        site_->set_page(mended_path, fixture_pages::lesson_page(SiteClient::base_address() + "/hls/" + id + "/index.m3u8"));
    else
        site_->set_page(mended_path, segment_bytes(id, 2), "video/mp2t");
    select_rows({"1001", id});
    QCOMPARE(window_->selection_menu()->retry_rows(), (QVector<int>{row_of("1001"), row_of(id)}));
    site_->clear_requests();
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->selection_menu()->retry_action->trigger();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, "课程【" + file_name("1001") + "】已下载。\n    点击【跳过】跳过下载。");
    QCOMPARE(state_of(id), State::Done);
    QCOMPARE(state_of("1001"), State::Skipped);
    QCOMPARE(read_file(output(id)), expected_output(id));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), (QStringList{file_name("1001") + "1001", file_name(id) + id}));
    QVERIFY2(site_->requests().filter("/hls/1001/").isEmpty(), "the done lesson is not fetched again");
    QCOMPARE(window_->label->text(), QStringLiteral("完成 1 课，跳过 1 课，失败 0 课  <a href=\"folder\">打开文件夹</a>"));
}

void TestDownloadWalk::open_folder_asks_the_file_manager_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("file_shown");
    QTest::newRow("row menu on a done row") << "row" << "1001" << true;
    QTest::newRow("row menu on a failed row") << "row" << "1002" << false;
    QTest::newRow("summary link") << "link" << QString() << false;
}

void TestDownloadWalk::open_folder_asks_the_file_manager()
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
        open->trigger();
    } else {
        QVERIFY(window_->label->text().contains("打开文件夹"));
        Q_EMIT window_->label->linkActivated(QStringLiteral("folder"));
    }
    if (way == "row" && !file_shown) {
        QCOMPARE(opened_.size(), 0);
        return;
    }
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0].first, grade_folder);
    QCOMPARE(opened_[0].second, file_shown ? output(id) : QString());
    QVERIFY(QFileInfo(opened_[0].first).isDir());
}

void TestDownloadWalk::status_line_follows_the_walk()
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

void TestDownloadWalk::save_folder_is_remembered_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("next_start");
    QTest::newRow("chosen folder") << "kept" << false << "kept";
    QTest::newRow("folder removed since") << "gone" << true << "gone";
    QTest::newRow("chooser cancelled on an empty edit") << QString() << false << "D:";
}

// The folder chosen in one window is where the next window starts; one that has gone
// since gets the missing-folder message at start and nothing else.
void TestDownloadWalk::save_folder_is_remembered()
{
    QFETCH(QString, chosen);
    QFETCH(bool, removed);
    QFETCH(QString, next_start);
    const auto in_root = [this](const QString &name) {
        return name.isEmpty() || name == "D:" ? name : save_root_->filePath(name);
    };
    if (!chosen.isEmpty())
        QDir().mkpath(in_root(chosen));
    window_.reset();
    settings_ = std::make_unique<ScratchSettings>(); // forgets the folder chosen in init()
    {
        MainOrvanta first(nullptr, short_timeouts());
        const QString folder = in_root(chosen);
        first.folder_chooser = [folder](QWidget *, const QString &, const QString &) { return folder; };
        first.btn_dz->click();
        // A cancelled chooser keeps the default.
        QCOMPARE(first.download_path, folder.isEmpty() ? QStringLiteral("D:") : folder);
    }
    if (removed)
        QVERIFY(QDir(in_root(chosen)).removeRecursively());

    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    QCOMPARE(window_->download_path, in_root(next_start));
    QCOMPARE(window_->le_dz->text(), next_start == "D:" ? QString() : in_root(next_start));
    QVERIFY2(QSettings().fileName().startsWith(settings_->path()), qPrintable(QSettings().fileName()));

    QString started_at;
    window_->folder_chooser = [&](QWidget *, const QString &, const QString &start) {
        started_at = start;
        return QString();
    };
    window_->btn_dz->click();
    QCOMPARE(started_at, next_start == "D:" ? QStringLiteral("D:/") : in_root(next_start));

    if (!removed)
        return;
    choose_lessons({"1001"});
    site_->clear_requests();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, "找不到保存文件夹“" + in_root(chosen) + "”。\n请点击“浏览”选择保存文件夹。");
    QCOMPARE(site_->requests(), QStringList());
    QVERIFY(!QFileInfo::exists(in_root(chosen)));
}

// Whatever the settings hold as the folder chosen last, the window starts with it as it
// is and nothing runs: a folder named with shell syntax is downloaded into and handed to
// the file manager whole; a file, a link to nowhere or a path too long for the system gets
// the missing-folder message at start; a value that is no text is no folder.
void TestDownloadWalk::remembered_folder_of_any_kind_starts_cleanly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("walks");
    QTest::newRow("a folder named with shell syntax") << "shell" << true;
    QTest::newRow("a link to a folder") << "link" << true;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a link to nowhere") << "dangling" << false;
    QTest::newRow("5,000 characters") << "long" << false;
    QTest::newRow("no text") << "list" << false;
}

void TestDownloadWalk::remembered_folder_of_any_kind_starts_cleanly()
{
    QFETCH(QString, kind);
    QFETCH(bool, walks);
    const QString marker = save_root_->filePath("ran");
    QString folder;
    if (kind == "shell") {
#ifdef Q_OS_WIN
        folder = save_root_->filePath("it's $(touch ran) `touch ran`; & -rf %PATH%");
#else
        folder = save_root_->filePath("it's \"x\" $(touch ran) `touch ran`; & -rf\nb");
#endif
        QVERIFY(QDir().mkpath(folder));
    } else if (kind == "link" || kind == "dangling") {
        if (!symbolic_links_missing().isEmpty())
            QSKIP(qPrintable(symbolic_links_missing()));
        QVERIFY(QDir().mkpath(save_root_->filePath("real")));
        folder = save_root_->filePath("linked");
        QVERIFY(make_symbolic_link(save_root_->filePath(kind == "link" ? "real" : "nowhere"), folder));
    } else if (kind == "file") {
        folder = save_root_->filePath("file.txt");
        write_file(folder, "a file");
    } else if (kind == "long") {
        folder = save_root_->path() + "/" + QString(5000, QLatin1Char('x'));
    }
    window_.reset();
    settings_ = std::make_unique<ScratchSettings>();
    if (kind == "list")
        QSettings().setValue(QStringLiteral("save_folder"), QStringList{"a", "b"}); // edited by hand
    else
        RememberedFolder::store(folder);

    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->walk()->file_manager.open = [this](const QString &opened_folder, const QString &file) {
        opened_.append({opened_folder, file});
    };
    window_->show();
    QCOMPARE(window_->download_path, kind == "list" ? QStringLiteral("D:") : folder);
    QCOMPARE(window_->le_dz->text(), kind == "list" ? QString() : folder);

    choose_lessons({"1001"});
    site_->clear_requests();
    ModalAnswerer answerer;
    window_->btn_down->click();
    QVERIFY(!QFileInfo::exists(marker));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath("ran")));
    if (!walks) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text,
                 "找不到保存文件夹“" + window_->download_path + "”。\n请点击“浏览”选择保存文件夹。");
        QCOMPARE(site_->requests(), QStringList());
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    const QString grade_folder = folder + "/" + kGrade;
    QCOMPARE(read_file(grade_folder + "/" + file_name("1001") + ".mp4"), expected_output("1001"));
    Q_EMIT window_->label->linkActivated(QStringLiteral("folder"));
    QCOMPARE(opened_.size(), 1);
    QCOMPARE(opened_[0].first, grade_folder);
}

void TestDownloadWalk::row_keys_and_menu()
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
    QContextMenuEvent key_menu(QContextMenuEvent::Keyboard, table->visualItemRect(table->item(1, 4)).center());
    QApplication::sendEvent(table->viewport(), &key_menu);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(popup->actions().size(), 5);
    popup->close();

    // Delete removes the selected rows; the others keep their order.
    select_rows({"1002"});
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("一师一优-1001"));
    QCOMPARE(table->item(1, 4)->text(), QStringLiteral("一师一优-1004"));
    QCOMPARE(window_->dict_subject.size(), 2);
    QCOMPARE(window_->dict_subject.entries().at(1).lesson_name, QStringLiteral("一师一优-1004"));
    QCOMPARE(window_->label->text(), QStringLiteral("欢迎使用~！"));
}

// A waiting row deleted during the walk leaves it: its lesson is never asked for, neither
// the title nor the status line counts it, nor does the summary. Picked again, it is a new
// row with nothing of that walk on it.
void TestDownloadWalk::row_deleted_during_the_walk_comes_back_fresh()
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
    QVERIFY2(seen_after.filter(QRegularExpression("^" + QRegularExpression::escape(title + " - 正在下载第 1/2 课，总进度 0% · 完成 0 · 失败 0") + "$")).size(),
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
void TestDownloadWalk::reading_order_and_spoken_rows()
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
    // The fixture's segments are no media: they are joined as they are, and the row says so.
    QCOMPARE(done->text(QAccessible::Name), QStringLiteral("一师一优-1001，下载完成：已按原样合并（可能无法在所有播放器中播放）"));
    QAccessibleInterface *failed = view->tableInterface()->cellAt(row_of("1002"), 4);
    QVERIFY2(failed->text(QAccessible::Name).startsWith(QStringLiteral("一师一优-1002，下载失败：")),
             qPrintable(failed->text(QAccessible::Name)));
}

void TestDownloadWalk::unreachable_lesson_page_is_a_lesson_failure()
{
    choose_lessons({"1001", "1004"});
    site_->set_delay("/lesson/1001.html", 3000);
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("1 课下载失败：\n一师一优-1001：课程网站长时间没有回应，请稍后再试"));
    QVERIFY2(answerer.seen[0].detailed_text.startsWith("一师一优-1001：\n无法打开课程页面 " + SiteClient::base_address() + "/lesson/1001.html：连接超时（"),
             qPrintable(answerer.seen[0].detailed_text));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"), QStringList{file_name("1004") + "1004"});
}

// A timer of the window's thread keeps firing while a segment stalls or a page drips:
// the event loop runs during every transfer. The bound is loose for loaded machines; a
// transfer that blocked the thread would hold it for a whole time-out (1 s here).
void TestDownloadWalk::window_keeps_ticking_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<QStringList>("recorded");
    QTest::newRow("segment stalls once") << "/hls/1001/seg2.ts" << false << QStringList{"1001", "1004"};
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true << QStringList{"1004"};
}

void TestDownloadWalk::window_keeps_ticking()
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

void TestDownloadWalk::closing_the_window_ends_the_walk_at_once_data()
{
    QTest::addColumn<QString>("slow");
    QTest::addColumn<bool>("drip");
    QTest::addColumn<QStringList>("left");
    const QStringList started = {"cache/", "ydown.txt", kGrade + "/"};
    QTest::newRow("segment stalls") << "/hls/1001/seg2.ts" << false << started;
    QTest::newRow("segment drips") << "/hls/1001/seg2.ts" << true << started;
    QTest::newRow("lesson page drips") << "/lesson/1001.html" << true << QStringList{};
}

// Closed while a transfer hangs, the walk ends before that transfer could time out (the
// server saw one request and, for a drip, the client hanging up), shows nothing, records
// nothing and leaves no file of the unfinished lesson.
void TestDownloadWalk::closing_the_window_ends_the_walk_at_once()
{
    QFETCH(QString, slow);
    QFETCH(bool, drip);
    QFETCH(QStringList, left);

    choose_lessons({"1001", "1004"});
    if (drip)
        site_->set_drip(slow);
    else
        site_->set_delay(slow, 3000);
    QTimer closer;
    connect(&closer, &QTimer::timeout, window_.get(), [&] {
        if (site_->hits(slow) > 0) {
            closer.stop();
            window_->close();
        }
    });
    closer.start(5);
    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();

    QVERIFY(!window_->downloading());
    QVERIFY(!window_->isVisible());
    // Only the question before closing came up.
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, QStringLiteral("正在下载，确定停止并退出吗？"));
    QCOMPARE(site_->hits(slow), 1);
    if (drip)
        QTRY_COMPARE(site_->hangups(), 1);
    // What stays is the lesson's cache of whole segments, for the next start: no partial
    // file, no output.
    const QStringList files = tree(save_root_->path());
    for (const QString &path : left)
        QVERIFY2(files.contains(path), qPrintable(files.join('|')));
    for (const QString &path : files) {
        QVERIFY2(path.endsWith('/') || path == "ydown.txt" || (path.startsWith("cache/") && (path.endsWith(".ts") || path.endsWith(".ts.about") || path.endsWith("/.orvanta-lesson"))),
                 qPrintable(files.join('|')));
    }
    QCOMPARE(read_file(save_root_->path() + "/ydown.txt"), QByteArray(left.isEmpty() ? "<missing>" : ""));
    QVERIFY(!QFile::exists(output("1004")));
}

// The rows not done when the window closes come back, waiting, in the next window (the
// next run of the program), and a start there downloads them; a restored lesson that is in
// the record meets the duplicate prompt. A close with nothing left keeps nothing.
void TestDownloadWalk::queue_survives_the_program_end()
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
        for (int column = 1; column <= 4; ++column)
            QCOMPARE(table->item(row, column)->text(), cells[row][column - 1]);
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

void TestDownloadWalk::lesson_recorded_at_the_end_is_not_kept_data()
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
void TestDownloadWalk::lesson_recorded_at_the_end_is_not_kept()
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

void TestDownloadWalk::unreadable_queue_is_ignored_data()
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
void TestDownloadWalk::unreadable_queue_is_ignored()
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

void TestDownloadWalk::unsafe_settings_file_is_set_aside_data()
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
void TestDownloadWalk::unsafe_settings_file_is_set_aside()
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

void TestDownloadWalk::long_or_repeated_queue_is_cut_data()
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
void TestDownloadWalk::long_or_repeated_queue_is_cut()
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
    QCOMPARE(window_->tableWidget->item(rows - 1, 4)->text(), QStringLiteral("一师一优-%1").arg(2000 + rows - 1));
    QCOMPARE(window_->label->text(), QStringLiteral("已恢复上次未完成的 %1 课").arg(rows));
}

void TestDownloadWalk::restored_row_must_fit_the_catalogue_data()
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
void TestDownloadWalk::restored_row_must_fit_the_catalogue()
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
    QCOMPARE(window_->tableWidget->item(0, 4)->text(), QStringLiteral("一师一优-1001"));
    // The rows left out are gone from the queue once the window has closed.
    window_->close();
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QCOMPARE(lessons.size(), fits ? 3 : 1);
}

// A queue whose row names the grade "../.." leads no video out of the save folder: the row
// is left out and nothing is written anywhere.
void TestDownloadWalk::restored_grade_never_leads_out_of_the_save_folder()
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

void TestDownloadWalk::two_programs_keep_each_others_rows_data()
{
    QTest::addColumn<bool>("first_ends_first");
    QTest::addColumn<QStringList>("kept");
    // The second program deleted the restored 1005; the first still has it unfinished.
    QTest::newRow("first program ends first") << true << QStringList{"1001", "1004"};
    QTest::newRow("second program ends first") << false << QStringList{"1004", "1005", "1001"};
}

// Two programs on one saved queue, both having restored it: each close keeps the rows the
// other stored, and takes out only what its own program restored and no longer has.
void TestDownloadWalk::two_programs_keep_each_others_rows()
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

void TestDownloadWalk::closing_during_a_walk_asks_first_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("No: the walk goes on") << int(QMessageBox::No);
    QTest::newRow("Yes: stopped and closed") << int(QMessageBox::Yes);
}

void TestDownloadWalk::closing_during_a_walk_asks_first()
{
    QFETCH(int, answer);
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 600);
    QTimer closer;
    connect(&closer, &QTimer::timeout, window_.get(), [&] {
        if (site_->hits(slow) > 0) {
            closer.stop();
            window_->close();
        }
    });
    closer.start(5);
    ModalAnswerer answerer{QMessageBox::StandardButton(answer)};
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("正在下载，确定停止并退出吗？"));
    QVERIFY(answerer.seen[0].buttons == (QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(answerer.seen[0].default_button, QMessageBox::No);
    if (answer == QMessageBox::No) {
        QVERIFY(window_->isVisible());
        QCOMPARE(read_file(output("1001")), expected_output("1001"));
        QCOMPARE(read_file(output("1004")), expected_output("1004"));
        return;
    }
    verify_walk_ended_keeping_both();
}

// The course picker goes with the main window, so no window is left to keep the program.
void TestDownloadWalk::closing_the_window_closes_the_picker()
{
    choose_lessons({"1001"});
    QVERIFY(window_->t && window_->t->isVisible());
    window_->close();
    QVERIFY(!window_->isVisible());
    QVERIFY(!window_->t || !window_->t->isVisible());
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY2(!widget->isVisible(), qPrintable(widget->metaObject()->className() + QStringLiteral(" ") + widget->windowTitle()));
}

// A review grade has no week: a lesson of it that an earlier version recorded under the
// name it gave it then ("中考复习--物理-…") is done all the same. The walk meets the
// duplicate prompt, and skipping leaves no second file and no second record line.
void TestDownloadWalk::review_lesson_recorded_under_its_old_name_meets_the_prompt()
{
    const Subject physics{"wuli1", {Course{QString(), lessons_}}};
    site_->set_page("/tbkt/yktczzkfx/index.html", fixture_pages::review_page({physics}));
    window_->btn_group->button(10)->click();
    window_->btn_wl->click();
    QVERIFY(window_->t);
    QVERIFY(QTest::qWaitForWindowExposed(window_->t));
    QTableWidget *picker = window_->t->tableWidget;
    for (int row = 0; row < picker->rowCount(); ++row) {
        const QTableWidgetItem *item = picker->item(row, 0);
        if (item && item->data(two::TitleRole).toString() == QStringLiteral("一师一优-1001"))
            lesson_choice::click(picker, item);
    }
    QCOMPARE(window_->tableWidget->rowCount(), 1);
    const QString grade = QStringLiteral("中考复习");
    const QString old_name = grade + "--物理-一师一优-1001";
    const QString name = grade + "-物理-一师一优-1001";
    QVERIFY(QDir(save_root_->path()).mkdir(grade));
    write_file(save_root_->path() + "/" + grade + "/" + old_name + ".mp4", segment_bytes("1001", 1));
    const QByteArray record = (RecordFile::line_of(old_name, "1001") + "\n").toUtf8();
    write_file(save_root_->path() + "/ydown.txt", record);

    ModalAnswerer answerer(QMessageBox::Yes);
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, "课程【" + name + "】已下载。\n    点击【跳过】跳过下载。");
    QCOMPARE(state_of("1001"), State::Skipped);
    QCOMPARE(site_->requests().filter("/hls/"), QStringList());
    QCOMPARE(tree(save_root_->path()), (QStringList{"ydown.txt", grade + "/", grade + "/" + old_name + ".mp4"}));
    QCOMPARE(read_file(save_root_->path() + "/ydown.txt"), record);
}

#ifndef Q_OS_WIN
// Ctrl+C, `kill` or the terminal that started the program closed, in the middle of a
// lesson: the program, run as main runs it, ends as a window close does, without the
// question before closing; the partial file and the folder's lock go, both lessons stay
// queued.
void TestDownloadWalk::end_signals_end_the_program_as_a_close_does_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestDownloadWalk::end_signals_end_the_program_as_a_close_does()
{
    QFETCH(int, signal_number);
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    const QString partial = output("1001") + ".part";
    bool sent = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0 || !QFile::exists(partial))
            return;
        watcher.stop();
        sent = true;
        std::raise(signal_number);
    });
    watcher.start(5);
    QTimer start;
    start.setSingleShot(true);
    connect(&start, &QTimer::timeout, window_->btn_down, &QPushButton::click);
    start.start(0);
    // Should the end never come, the event loop is left all the same.
    bool gave_up = false;
    QTimer patience;
    patience.setSingleShot(true);
    connect(&patience, &QTimer::timeout, qApp, [&] {
        gave_up = true;
        QCoreApplication::quit();
    });
    patience.start(20000);
    ModalAnswerer answerer;
    const int status = ProgramEnd::run(*qApp, *window_);

    QVERIFY(sent);
    QVERIFY(!gave_up);
    QCOMPARE(status, 0);
    QVERIFY(answerer.seen.isEmpty());
    QVERIFY(!window_->downloading());
    QVERIFY(!QFile::exists(partial));
    QVERIFY(!QFile::exists(save_root_->path() + "/" + WalkLock::file_name()));
    verify_walk_ended_keeping_both();
}
#endif

// An end asked for by the system (SIGTERM, a console closed) while the duplicate prompt
// waits for an answer: the prompt goes, the walk ends, the lesson stays queued.
void TestDownloadWalk::ending_the_program_dismisses_open_questions()
{
    choose_lessons({"1001", "1004"});
    QFile record(save_root_->path() + "/ydown.txt");
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write((file_name("1001") + "1001\n").toUtf8());
    record.close();
    int questions = 0;
    ModalAnswerer answerer([&](QWidget *) {
        ++questions;
        window_->end_program();
    });
    window_->btn_down->click();

    QCOMPARE(questions, 1);
    QVERIFY(!window_->downloading());
    QVERIFY(!window_->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    verify_walk_ended_keeping_both();
}

// A log-off or shut-down ends the process as soon as the window has been told: the merge's
// partial file and the save folder's lock must be gone, and the queue stored, by the time
// the call returns, not when the walk unwinds later.
void TestDownloadWalk::session_end_cleans_up_before_returning()
{
    choose_lessons({"1001", "1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    const QString partial = output("1001") + ".part";
    const QString lock = save_root_->path() + "/" + WalkLock::file_name();
    bool ended = false;
    bool part_seen = false;
    bool lock_seen = false;
    QStringList left_at_return;
    bool queue_stored = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0 || !QFile::exists(partial))
            return;
        watcher.stop();
        part_seen = true;
        lock_seen = QFile::exists(lock);
        window_->end_with_session();
        ended = true;
        for (const QString &path : tree(save_root_->path())) {
            if (path.endsWith(".part") || path == WalkLock::file_name())
                left_at_return.append(path);
        }
        queue_stored = QSettings().contains(SavedQueue::key());
    });
    watcher.start(5);
    ModalAnswerer answerer;
    window_->btn_down->click();

    QVERIFY(ended);
    QVERIFY(part_seen);
    QVERIFY(lock_seen);
    QCOMPARE(left_at_return, QStringList());
    QVERIFY(queue_stored);
    QVERIFY(answerer.seen.isEmpty());
    // The walk then unwinds as after a close, if the process lives on that long.
    QVERIFY(!window_->downloading());
    verify_walk_ended_keeping_both();
}

namespace {
std::atomic<bool> merge_in_last_sync{false};
std::atomic<bool> session_ending{false};

// Holds the merge in its last sync until the session ends, and a moment longer: a session
// end that does not wait for the merge returns while its partial file is still there.
void hold_last_sync()
{
    merge_in_last_sync = true;
    for (int waited = 0; !session_ending && waited < 10000; waited += 5)
        QThread::msleep(5);
    QThread::msleep(200);
}
} // namespace

// The session ends while the merge's worker is busy in the last sync of the output (a slow
// disk): the call returns only once the worker has stopped and removed the partial file.
void TestDownloadWalk::session_end_waits_for_the_merge_in_its_last_sync()
{
    choose_lessons({"1001", "1004"});
    const QString partial = output("1001") + ".part";
    merge_in_last_sync = false;
    session_ending = false;
    LessonMerge::set_final_sync_hook(&hold_last_sync);
    bool ended = false;
    bool part_seen = false;
    QStringList left_at_return;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!merge_in_last_sync)
            return;
        watcher.stop();
        part_seen = QFile::exists(partial);
        session_ending = true;
        window_->end_with_session();
        ended = true;
        for (const QString &path : tree(save_root_->path())) {
            if (path.endsWith(".part"))
                left_at_return.append(path);
        }
    });
    watcher.start(5);
    ModalAnswerer answerer;
    window_->btn_down->click();
    LessonMerge::set_final_sync_hook(nullptr);

    QVERIFY(ended);
    QVERIFY(part_seen);
    QCOMPARE(left_at_return, QStringList());
    QVERIFY(!QFile::exists(output("1001")));
    QVERIFY(!window_->downloading());
}

void TestDownloadWalk::rows_and_title_follow_the_walk()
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
        {"1001", State::Done, "下载完成：已按原样合并（可能无法在所有播放器中播放）"},
        {"1002", State::Failed, "下载失败：" + no_address},
        {"1003", State::Failed, "下载失败：" + not_found},
        {"1006", State::GivenUp, "已放弃：分段多次超时，已记入失败日志"},
    };
    QTableWidget *table = window_->tableWidget;
    const QImage picture = table->viewport()->grab().toImage();
    for (const auto &lesson : expected) {
        QVERIFY2(state_of(lesson.id) == lesson.state, qPrintable(lesson.id + ": " + tooltip_of(lesson.id)));
        const int row = row_of(lesson.id);
        for (int column = 1; column <= 4; ++column) {
            QTableWidgetItem *item = table->item(row, column);
            QCOMPARE(tooltip_text(item->toolTip()), item->text() + "\n" + lesson.words);
        }
        // The delegate fills the whole lesson cell in the colour of its end.
        const QRect cell = table->visualItemRect(table->item(row, 4));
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

void TestDownloadWalk::missing_save_root_starts_nothing_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("message");
    const QString tail = "\n请点击“浏览”选择保存文件夹。";
    QTest::newRow("folder not there") << "gone" << "找不到保存文件夹“%1”。" + tail;
    QTest::newRow("a file") << "file.txt" << "找不到保存文件夹“%1”。" + tail;
    QTest::newRow("none chosen") << QString() << "还没有选择保存地址。" + tail;
    // A folder's name is shown as written, never as HTML that loads an image.
    QTest::newRow("an image tag") << "{image}" << "找不到保存文件夹“%1”。" + tail;
}

void TestDownloadWalk::missing_save_root_starts_nothing()
{
    QFETCH(QString, root);
    QFETCH(QString, message);
    QFile(save_root_->filePath("file.txt")).open(QIODevice::WriteOnly);
    QTemporaryDir images;
    root.replace("{image}", image_tag(images.path()));
    const QString chosen = root.isEmpty() ? QString() : save_root_->filePath(root);
    window_->folder_chooser = [chosen](QWidget *, const QString &, const QString &) { return chosen; };
    window_->le_dz->clear();
    window_->btn_dz->click();
    // A cancelled chooser changes nothing, so no click leaves the save root empty.
    if (chosen.isEmpty())
        window_->download_path.clear();
    QCOMPARE(window_->download_path, chosen);
    choose_lessons({"1001"});
    site_->clear_requests();
    const QString title = window_->windowTitle();

    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].caption, QStringLiteral("提示"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Information);
    QCOMPARE(answerer.seen[0].parent, window_->btn_down);
    QCOMPARE(answerer.seen[0].text, message.arg(chosen));
    QCOMPARE(answerer.seen[0].text_format, Qt::PlainText);
    QVERIFY(!window_->d);
    QCOMPARE(site_->requests(), QStringList());
    QCOMPARE(QDir(save_root_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"file.txt"});
    QCOMPARE(state_of("1001"), State::None);
    QCOMPARE(window_->windowTitle(), title);
    QVERIFY(window_->btn_down->isEnabled());
}

void TestDownloadWalk::a_held_folder_is_named_as_written_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("held by another walk") << true;
    QTest::newRow("a folder at the lock's name") << false;
}

// A save folder named with an image tag: the message that another walk holds it, or that
// something stands at the lock's name, shows its path as written.
void TestDownloadWalk::a_held_folder_is_named_as_written()
{
#ifdef Q_OS_WIN
    QSKIP("Windows allows no < > or \" in a folder's name");
#endif
    QFETCH(bool, busy);
    const QString folder = save_root_->filePath("<img src=\"dot.png\">");
    QVERIFY(QDir().mkpath(folder));
    image_tag(folder);
    WalkLock other(folder);
    if (busy)
        QCOMPARE(int(other.acquire()), int(WalkLock::Outcome::Held));
    else
        QVERIFY(QDir().mkpath(other.path() + "/kept"));
    window_->folder_chooser = [folder](QWidget *, const QString &, const QString &) { return folder; };
    window_->btn_dz->click();
    choose_lessons({"1001"});
    site_->clear_requests();

    ModalAnswerer answerer;
    window_->btn_down->click();

    QCOMPARE(answerer.seen.size(), 1);
    const QString text = answerer.seen[0].text;
    QVERIFY2(busy ? text == "另一个窗口正在向此文件夹下载。\n" + folder + "\n锁文件：" + other.path()
                  : text.startsWith(other.path() + " 是一个不空的文件夹"),
             qPrintable(text));
    QCOMPARE(answerer.seen[0].text_format, Qt::PlainText);
    QCOMPARE(site_->requests(), QStringList());
}

void TestDownloadWalk::default_save_root_is_the_drive_root_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("drive there") << true;
    QTest::newRow("no such drive") << false;
}

// Before a folder is chosen, downloads go to "D:/<grade>/…": the root of drive D on
// Windows. Without that drive the start is refused like any missing folder.
void TestDownloadWalk::default_save_root_is_the_drive_root()
{
    QFETCH(bool, present);
    QTemporaryDir place;
    DriveD drive(place.path(), present);
    if (!drive.usable())
        QSKIP("this machine has a drive D: of its own, or cannot make one for the test");
    // A first start on this machine: no folder chosen before, none remembered.
    window_.reset();
    settings_ = std::make_unique<ScratchSettings>();
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    QCOMPARE(window_->download_path, QStringLiteral("D:"));
    choose_lessons({"1001"});
    site_->clear_requests();

    ConsoleCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();

    if (!present) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text, QStringLiteral("找不到保存文件夹“D:”。\n请点击“浏览”选择保存文件夹。"));
        QCOMPARE(site_->requests(), QStringList());
        QCOMPARE(QDir(place.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    QByteArray expected;
    for (int i = 1; i <= 3; ++i)
        expected += segment_bytes("1001", i);
    QCOMPARE(read_file(drive.root() + "/" + kGrade + "/" + file_name("1001") + ".mp4"), expected);
    QCOMPARE(QString::fromUtf8(read_file(drive.root() + "/ydown.txt")).trimmed(), file_name("1001") + "1001");
    QCOMPARE(state_of("1001"), State::Done);
}

QTEST_MAIN(TestDownloadWalk)
#include "tst_downloadwalk.moc"
