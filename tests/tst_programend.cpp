#include "downloadwalk.h"
#include "filenames.h"
#include "lessonchoice.h"
#include "opaquesegments.h"
#include "programend.h"
#include "qttranslation.h"
#include "recordfile.h"
#include "savedqueue.h"
#include "shorttimeouts.h"
#include "testfiles.h"
#include "walkfixture.h"
#include "walklock.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

// SIGINT, SIGTERM and SIGHUP to the program run as main runs it, whatever box is open at
// that moment: the box goes and the program ends as a confirmed close does, with nothing of
// the walk left in the save folder and the rows not done kept for the next start.
class TestProgramEnd : public QObject, protected WalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

#ifndef Q_OS_WIN
    void signal_with_a_box_open_ends_the_program_data();
    void signal_with_a_box_open_ends_the_program();
    void second_signal_during_the_clean_up_changes_nothing_data();
    void second_signal_during_the_clean_up_changes_nothing();
#endif

private:
    // Runs the program's event loop as main does until it ends, with act started in it;
    // false when it did not end by itself within a while.
    bool run_program(const std::function<void()> &act, int *status);
    void verify_clean_end(const QStringList &queued_ids);
    QStringList record() const;
};

void TestProgramEnd::initTestCase()
{
    QVERIFY2(install_qt_chinese(*qApp), "Qt's Chinese translation is missing (./scripts/install-deps.sh)");
    serve_opaque_segments();
}

void TestProgramEnd::init()
{
    set_up();
    // 1003 lacks its second segment: it fails, and the walk ends with the failures' box.
    for (const QString id : {"1001", "1003", "1004"})
        publish_lesson(id, id == "1003" ? Fault::MissingSegment : Fault::None);
    publish_week({kWeek, "第二周"});
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->download_path = save_root_->path();
    window_->walk()->file_manager.open = [](const QString &, const QString &) {};
    window_->show();
}

void TestProgramEnd::cleanup()
{
    tear_down();
}

bool TestProgramEnd::run_program(const std::function<void()> &act, int *status)
{
    QTimer start;
    start.setSingleShot(true);
    connect(&start, &QTimer::timeout, window_.get(), act);
    start.start(0);
    // Should the end never come, the event loop is left all the same.
    bool gave_up = false;
    QTimer patience;
    patience.setSingleShot(true);
    connect(&patience, &QTimer::timeout, qApp, [&] {
        gave_up = true;
        QCoreApplication::quit();
    });
    patience.start(15000);
    *status = ProgramEnd::run(*qApp, *window_);
    return !gave_up;
}

QStringList TestProgramEnd::record() const
{
    QFile file(save_root_->path() + "/ydown.txt");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestProgramEnd::verify_clean_end(const QStringList &queued_ids)
{
    QVERIFY(!window_->isVisible());
    QVERIFY(!window_->downloading());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    for (const QString &path : tree(save_root_->path())) {
        QVERIFY2(!path.endsWith(".part") && !path.endsWith(".part~"), qPrintable(path));
        QVERIFY2(path != WalkLock::file_name(), qPrintable(path));
    }
    QVector<SavedQueue::Lesson> lessons;
    QVERIFY(SavedQueue::from_json(QSettings().value(SavedQueue::key()).toString().toUtf8(), &lessons));
    QStringList kept;
    for (const SavedQueue::Lesson &lesson : lessons)
        kept << lesson.lesson.section('-', -1);
    QCOMPARE(kept, queued_ids);
}

#ifndef Q_OS_WIN
void TestProgramEnd::signal_with_a_box_open_ends_the_program_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QStringList>("lessons");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("recorded"); // ids in the record afterwards
    const QStringList both{"1001", "1004"};
    // The close question answered by the end: the lesson in progress is not finished.
    QTest::newRow("close question, SIGTERM") << "close question" << int(SIGTERM) << both << both << QStringList();
    QTest::newRow("close question, SIGINT") << "close question" << int(SIGINT) << both << both << QStringList();
    QTest::newRow("close question, SIGHUP") << "close question" << int(SIGHUP) << both << both << QStringList();
    // 1001 is in the record: its prompt is open, nothing else has started.
    QTest::newRow("duplicate prompt, SIGTERM") << "duplicate prompt" << int(SIGTERM) << both << both
                                               << QStringList{"1001"};
    // 1001 done, 1003 failed: the failed row is the one not done.
    QTest::newRow("failures, SIGINT") << "failures" << int(SIGINT) << QStringList{"1001", "1003"}
                                      << QStringList{"1003"} << QStringList{"1001"};
    QTest::newRow("folder chooser, SIGTERM") << "folder chooser" << int(SIGTERM) << both << both << QStringList();
}

void TestProgramEnd::signal_with_a_box_open_ends_the_program()
{
    QFETCH(QString, box);
    QFETCH(int, signal_number);
    QFETCH(QStringList, lessons);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, recorded);
    QStringList titles;
    for (const QString &id : lessons)
        titles << "一师一优-" + id;
    ::choose_lessons(*window_, titles);
    if (box == "duplicate prompt")
        write_file(save_root_->path() + "/ydown.txt", (RecordFile::line_of(file_name("1001"), "1001") + "\n").toUtf8());
    const QString slow = "/hls/1001/seg2.ts";
    if (box == "close question")
        site_->set_delay(slow, 3000);
    const QString partial = save_root_->path() + "/" + kGrade + "/" +
                            FileNames::output_file_name(file_name("1001"), "1001") + ".part";
    const QString chosen_before = window_->download_path;
    if (box == "folder chooser") {
        window_->folder_chooser = [](QWidget *owner, const QString &caption, const QString &start) {
            QFileDialog dialog(owner, caption, start);
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
        };
    }

    // Raises the signal once the box is open.
    QString seen;
    bool close_asked = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (box == "close question" && !close_asked && window_->downloading() && site_->hits(slow) > 0 &&
            QFile::exists(partial)) {
            close_asked = true;
            QTimer::singleShot(0, window_.get(), &QWidget::close);
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *message = qobject_cast<QMessageBox *>(modal))
            seen = message->text();
        else if (qobject_cast<QFileDialog *>(modal))
            seen = "folder chooser";
        else
            return;
        watcher.stop();
        std::raise(signal_number);
    });
    watcher.start(5);
    int status = -1;
    const bool ended = run_program(
        [&] { (box == "folder chooser" ? window_->btn_dz : window_->btn_down)->click(); }, &status);

    if (box == "close question")
        QCOMPARE(seen, QStringLiteral("正在下载，确定停止并退出吗？"));
    else if (box == "duplicate prompt")
        QVERIFY2(seen.startsWith("课程【" + file_name("1001") + "】已下载。"), qPrintable(seen));
    else if (box == "failures")
        QVERIFY2(seen.contains("一师一优-1003："), qPrintable(seen));
    else
        QCOMPARE(seen, box);
    QVERIFY(ended);
    QCOMPARE(status, 0);
    verify_clean_end(queued);
    QStringList recorded_lines;
    for (const QString &id : recorded)
        recorded_lines << RecordFile::line_of(file_name(id), id);
    QCOMPARE(record(), recorded_lines);
    if (box == "close question")
        QCOMPARE(site_->requests().filter("1004"), QStringList());
    QCOMPARE(window_->download_path, chosen_before);
}

void TestProgramEnd::second_signal_during_the_clean_up_changes_nothing_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGTERM twice") << int(SIGTERM);
    QTest::newRow("SIGINT twice") << int(SIGINT);
}

// The second signal comes while the walk unwinds after the first: it must neither end the
// process before the partial file and the lock are gone nor change what is kept.
void TestProgramEnd::second_signal_during_the_clean_up_changes_nothing()
{
    QFETCH(int, signal_number);
    ::choose_lessons(*window_, {"一师一优-1001", "一师一优-1004"});
    const QString slow = "/hls/1001/seg2.ts";
    site_->set_delay(slow, 3000);
    bool first = false;
    bool second = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, window_.get(), [&] {
        if (!window_->downloading() || site_->hits(slow) == 0)
            return;
        watcher.stop();
        first = true;
        std::raise(signal_number);
    });
    connect(window_->walk(), &DownloadWalk::finished, this, [&] {
        second = true;
        std::raise(signal_number);
    });
    watcher.start(5);
    int status = -1;
    QVERIFY(run_program([&] { window_->btn_down->click(); }, &status));

    QVERIFY(first);
    QVERIFY(second);
    QCOMPARE(status, 0);
    verify_clean_end({"1001", "1004"});
    QCOMPARE(record(), QStringList());
}
#endif

QTEST_MAIN(TestProgramEnd)
#include "tst_programend.moc"
