#include "fixturepages.h"
#include "fixturesite.h"
#include "mainorvanta.h"
#include "modalanswerer.h"
#include "shorttimeouts.h"
#include "stdoutcapture.h"
#include "testfiles.h"
#include "two.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using fixture_pages::Course;
using fixture_pages::Subject;

namespace {

const QString kGrade = QStringLiteral("三年级");
const QString kWeek = QStringLiteral("第一周");

QByteArray segment_bytes(const QString &lesson, int index)
{
    return QStringLiteral("<%1 segment %2>").arg(lesson).arg(index).toUtf8().repeated(50 + index);
}

QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The whole road in the real main window against a fixture course site on 127.0.0.1:
// grade, week, subject, picks, start; then the files, the record and what the user saw.
class TestDownloadWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void empty_list_says_so();
    void walk_downloads_reports_and_goes_on();
    void second_start_meets_the_duplicate_prompt();
    void start_is_inert_during_a_walk();
    void unreachable_lesson_page_is_a_lesson_failure();
    void window_keeps_ticking_data();
    void window_keeps_ticking();
    void closing_the_window_ends_the_walk_at_once_data();
    void closing_the_window_ends_the_walk_at_once();

private:
    // Publishes a lesson: its page, playlist and three segments.
    void publish_lesson(const QString &id, bool with_address = true, bool missing_segment = false);
    void choose_lessons(const QStringList &ids);
    QString file_name(const QString &id) const { return kGrade + "-" + kWeek + "-数学-一师一优-" + id; }
    QString output(const QString &id) const { return save_root_->path() + "/" + kGrade + "/" + file_name(id) + ".mp4"; }

    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<MainOrvanta> window_;
    std::unique_ptr<QTemporaryDir> save_root_;
    QVector<QPair<QString, QString>> lessons_;
};

void TestDownloadWalk::publish_lesson(const QString &id, bool with_address, bool missing_segment)
{
    const QString page = "/lesson/" + id + ".html";
    lessons_.append({id, page});
    const QString playlist = "/hls/" + id + "/index.m3u8";
    site_->set_page(page, with_address ? fixture_pages::lesson_page(SiteClient::base_address() + playlist)
                                       : QByteArray("<html><script>var x = 1;</script></html>"));
    QByteArray m3u8 = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 1; i <= 3; ++i) {
        m3u8 += "#EXTINF:2.0,\nseg" + QByteArray::number(i) + ".ts\n";
        if (!(missing_segment && i == 2))
            site_->set_page("/hls/" + id + "/seg" + QString::number(i) + ".ts", segment_bytes(id, i), "video/mp2t");
    }
    m3u8 += "#EXT-X-ENDLIST\n";
    site_->set_page(playlist, m3u8, "application/vnd.apple.mpegurl");
}

void TestDownloadWalk::init()
{
    site_ = std::make_unique<FixtureSite>();
    save_root_ = std::make_unique<QTemporaryDir>();
    lessons_.clear();
    publish_lesson("1001");
    publish_lesson("1002", false);
    publish_lesson("1003", true, true);
    publish_lesson("1004");
    publish_lesson("1005");
    const Subject maths{"shuxue1", {Course{QString(), lessons_}}};
    site_->set_page("/tbkt/tbktxx31/index.html", fixture_pages::week_page({kWeek, "第二周"}, {maths}));

    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    // The user picks the save folder with the browse button.
    const QString root = save_root_->path();
    window_->folder_chooser = [root](QWidget *, const QString &, const QString &) { return root; };
    window_->btn_dz->click();
}

void TestDownloadWalk::cleanup()
{
    window_.reset();
    site_.reset();
    save_root_.reset();
}

void TestDownloadWalk::choose_lessons(const QStringList &ids)
{
    window_->btn_group->button(3)->click();
    window_->combox_date->setCurrentIndex(1);
    window_->btn_sx->click();
    QVERIFY(window_->t);
    QVERIFY(QTest::qWaitForWindowExposed(window_->t));
    QTableWidget *table = window_->t->tableWidget;
    for (const QString &id : ids) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0)->data(two::TitleRole).toString() != "一师一优-" + id)
                continue;
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
        }
    }
    QCOMPARE(window_->tableWidget->rowCount(), ids.size());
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

void TestDownloadWalk::walk_downloads_reports_and_goes_on()
{
    choose_lessons({"1001", "1002", "1003", "1004"});
    StdoutCapture console;
    ModalAnswerer answerer;
    window_->btn_down->click();

    QByteArray expected1;
    QByteArray expected4;
    for (int i = 1; i <= 3; ++i) {
        expected1 += segment_bytes("1001", i);
        expected4 += segment_bytes("1004", i);
    }
    QCOMPARE(read_file(output("1001")), expected1);
    QCOMPARE(read_file(output("1004")), expected4);
    QVERIFY(!QFile::exists(output("1002")));
    QVERIFY(!QFile::exists(output("1003")));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt"),
             (QStringList{file_name("1001") + "1001", file_name("1004") + "1004"}));
    QVERIFY(!QFile::exists(save_root_->path() + "/" + kGrade + "/log.txt"));

    // One message per bad lesson, each naming its cause under the fixed first line.
    QCOMPARE(answerer.seen.size(), 2);
    for (const auto &seen : answerer.seen) {
        QCOMPARE(seen.caption, QStringLiteral("提示"));
        QCOMPARE(seen.icon, QMessageBox::Information);
        QCOMPARE(seen.parent, window_->btn_down);
        QVERIFY(seen.text.startsWith(QStringLiteral("抱歉没找到下载链接。\n")));
    }
    QVERIFY2(answerer.seen[0].text.contains("script"), qPrintable(answerer.seen[0].text));
    QVERIFY2(answerer.seen[1].text.contains("404"), qPrintable(answerer.seen[1].text));

    const QStringList lines = console.lines();
    const QStringList first_lesson = {"开始下载:", file_name("1001"), "正在下载第1个分段", "正在下载第2个分段",
                                      "正在下载第3个分段", "分段下载完成", "开始合并文件", "", "合并文件完毕...",
                                      "开始写入下载记录：", file_name("1001") + "1001", "开始删除缓存TS文件...",
                                      "删除完成..."};
    QCOMPARE(lines.mid(0, first_lesson.size()), first_lesson);
    QVERIFY2(lines.at(first_lesson.size()).startsWith(file_name("1002") + "："), qPrintable(lines.join('|')));
    QCOMPARE(lines.count("开始下载:"), 3);
    QVERIFY(lines.last() == "删除完成...");

    // The walk leaves the selection as it was and the start button usable.
    QCOMPARE(window_->tableWidget->rowCount(), 4);
    QVERIFY(window_->btn_down->isEnabled());
}

void TestDownloadWalk::second_start_meets_the_duplicate_prompt()
{
    choose_lessons({"1001", "1004", "1005"});
    {
        ModalAnswerer answerer;
        window_->btn_down->click();
        QCOMPARE(answerer.seen.size(), 0);
    }
    StdoutCapture console;
    ModalAnswerer answerer(QMessageBox::YesToAll);
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
    QCOMPARE(answerer.seen[0].text, "课程【" + file_name("1001") + "】已下载。\n    点击【Yes】跳过下载。");
    QCOMPARE(answerer.seen[0].parent, window_->btn_down);
    QCOMPARE(console.lines(), (QStringList{"跳过已下载：" + file_name("1001"), "跳过已下载：" + file_name("1004"),
                                           "跳过已下载：" + file_name("1005")}));
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt").size(), 3);
}

void TestDownloadWalk::start_is_inert_during_a_walk()
{
    choose_lessons({"1001", "1004"});
    int presses_during_walk = 0;
    bool enabled_during_walk = false;
    QTimer presser;
    connect(&presser, &QTimer::timeout, this, [&] {
        if (!window_->downloading())
            return;
        ++presses_during_walk;
        enabled_during_walk |= window_->btn_down->isEnabled();
        window_->btn_down->click();
        window_->download(); // even a direct call must not start a second walk
    });
    presser.start(0);
    StdoutCapture console;
    window_->btn_down->click();
    presser.stop();

    QVERIFY(presses_during_walk > 0);
    QVERIFY(!enabled_during_walk);
    QCOMPARE(console.lines().count("开始下载:"), 2);
    QCOMPARE(read_lines(save_root_->path() + "/ydown.txt").size(), 2);
    QVERIFY(window_->btn_down->isEnabled());
}

void TestDownloadWalk::unreachable_lesson_page_is_a_lesson_failure()
{
    choose_lessons({"1001", "1004"});
    site_->set_delay("/lesson/1001.html", 3000);
    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen[0].text.startsWith("抱歉没找到下载链接。\nthe lesson page could not be fetched"),
             qPrintable(answerer.seen[0].text));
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

namespace {
// Every file below root, with "/" after folders.
QStringList tree(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? "/" : "");
    }
    found.sort();
    return found;
}
} // namespace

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
    ModalAnswerer answerer;
    window_->btn_down->click();

    QVERIFY(!window_->downloading());
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(site_->hits(slow), 1);
    if (drip)
        QTRY_COMPARE(site_->hangups(), 1);
    // What stays is the lesson's cache of whole segments, for the next start: no partial
    // file, no output.
    const QStringList files = tree(save_root_->path());
    for (const QString &path : left)
        QVERIFY2(files.contains(path), qPrintable(files.join('|')));
    for (const QString &path : files) {
        QVERIFY2(path.endsWith('/') || path == "ydown.txt" || (path.startsWith("cache/") && (path.endsWith(".ts") || path.endsWith("/.orvanta-lesson"))),
                 qPrintable(files.join('|')));
    }
    QCOMPARE(read_file(save_root_->path() + "/ydown.txt"), QByteArray(left.isEmpty() ? "<missing>" : ""));
    QVERIFY(!QFile::exists(output("1004")));
}

QTEST_MAIN(TestDownloadWalk)
#include "tst_downloadwalk.moc"
