// Faults and hostile input against real servers on 127.0.0.1 and real files: for each, what
// the user sees (the per-lesson message box, the console lines) and that nothing is lost
// (earlier outputs untouched, no record line for a failed lesson, no stray or half-written
// files, nothing written outside the save root).

#include "closedoutput.h"
#include "consolecapture.h"
#include "downloadwalk.h"
#include "faultwalkfixture.h"
#include "filelinks.h"
#include "filenames.h"
#include "fixturepages.h"
#include "lessoncache.h"
#include "lessonchoice.h"
#include "opaquesegments.h"
#include "playlist.h"
#include "resettinghost.h"
#include "smalldisk.h"
#include "testfiles.h"
#include "two.h"
#include "walklock.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

using fixture_pages::Course;
using fixture_pages::Subject;

// The save folder under strain: colliding titles, a torn record line, links, the walk's
// lock, a closed standard output, and a grade clicked during a walk.
class TestFaultSaveFolder : public QObject, protected FaultWalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void colliding_titles_keep_both_videos();
    void torn_record_line_is_cut_off();
    void links_are_never_followed_data();
    void links_are_never_followed();
    void one_walk_per_save_folder();
    void lock_nobody_holds_data();
    void lock_nobody_holds();
    void closed_standard_output();
    void grade_click_during_a_walk();
};

// Two titles that differ only in characters a file name cannot hold give two videos.
void TestFaultSaveFolder::colliding_titles_keep_both_videos()
{
    publish(QStringLiteral("2001"), QStringLiteral("分数<上>"), {QStringLiteral("a.ts")});
    publish(QStringLiteral("2002"), QStringLiteral("分数>上<"), {QStringLiteral("a.ts")});
    publish(QStringLiteral("2003"), QStringLiteral("分数_上_"), {QStringLiteral("a.ts")});
    QDir().mkpath(root_);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();
    ModalAnswerer answerer;
    press_start();
    QCOMPARE(answerer.seen.size(), 0);

    const QString name = file_name(QStringLiteral("2003"));
    QVERIFY(name.endsWith(QStringLiteral("分数_上_")));
    QCOMPARE(QDir(root_ + QLatin1Char('/') + kGrade).entryList(QDir::Files, QDir::Name),
             (QStringList{name + ".mp4", name + "~2001.mp4", name + "~2002.mp4"}));
    for (const QString id : {"2001", "2002", "2003"})
        QCOMPARE(read_file(output(id)), expected_output_.value(id));
    // The record keeps the lesson file names as they are.
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")),
             text_lines({file_name("2001") + "2001", file_name("2002") + "2002", name + "2003"}));
    QVERIFY(file_name("2001").endsWith(QStringLiteral("分数<上>")));
}

// A crash during an append tore the record's last line inside a character; the next start
// cuts it off, says so once, and downloads.
void TestFaultSaveFolder::torn_record_line_is_cut_off()
{
    publish(QStringLiteral("2001"), QStringLiteral("2001"), {QStringLiteral("a.ts")});
    const QByteArray sound = QStringLiteral("三年级-第一周-数学-一师一优-19991999\n").toUtf8();
    write_file(root_ + QStringLiteral("/ydown.txt"), sound + QStringLiteral("三年级-第一周-数学").toUtf8().left(17));
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();
    ModalAnswerer answerer;
    const QStringList lines = press_start();

    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(lines.filter(QStringLiteral("下载记录的最后一行")).size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("下载记录的最后一行在上次写入时中断")), qPrintable(lines.join('\n')));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")),
             sound + text_lines({file_name(QStringLiteral("2001")) + QStringLiteral("2001")}));
    QCOMPARE(read_file(output(QStringLiteral("2001"))), expected_output_.value(QStringLiteral("2001")));
}

// A link put where the tool writes never carries a write outside the save root.
void TestFaultSaveFolder::links_are_never_followed_data()
{
    QTest::addColumn<QString>("at");       // where the link is, below the save root
    QTest::addColumn<bool>("hard");        // a hard link rather than a symbolic one
    QTest::addColumn<QString>("message");  // what the lesson's message says, empty when it completes

    QTest::newRow("symbolic link at the record") << "ydown.txt" << false << "{root}/ydown.txt 是指向别处的链接";
    QTest::newRow("hard link at the record") << "ydown.txt" << true << "{root}/ydown.txt 有不止一个名称";
    QTest::newRow("symbolic link at the failure log") << "{grade}/log.txt" << false
                                                      << "{root}/{grade}/log.txt 是指向别处的链接";
    QTest::newRow("hard link at the failure log") << "{grade}/log.txt" << true << "{root}/{grade}/log.txt 有不止一个名称";
    QTest::newRow("symbolic link at the partial output") << "{output}.part" << false << "";
    QTest::newRow("hard link at the partial output") << "{output}.part" << true << "";
    QTest::newRow("symbolic link at a segment in the cache") << "cache/seg1.ts" << false << "";
    QTest::newRow("symbolic link at a segment in the lesson's folder") << "{lesson}/seg1.ts" << false << "";
}

void TestFaultSaveFolder::links_are_never_followed()
{
    QFETCH(QString, at);
    QFETCH(bool, hard);
    QFETCH(QString, message);

    publish(QStringLiteral("2001"), QStringLiteral("2001"), {QStringLiteral("seg1.ts"), QStringLiteral("seg2.ts")});
    const bool log = at.endsWith(QLatin1String("log.txt"));
    if (log) // the lesson is given up, so its failure is logged
        media_->stall("/hls/2001/seg2.ts", MediaHost::every_time, 500);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    const QString victim = temp_->path() + QStringLiteral("/elsewhere/victim.txt");
    write_file(victim, "the user's own");
    QDir().mkpath(root_ + QLatin1Char('/') + kGrade);
    if (at.startsWith(QLatin1String("{lesson}"))) {
        QDir().mkpath(root_ + QStringLiteral("/cache"));
        LessonCache(root_ + QStringLiteral("/cache"), cache_key(QStringLiteral("2001"))).open();
    }
    const QString link = root_ + QLatin1Char('/') +
                         QString(at).replace(QStringLiteral("{grade}"), kGrade)
                             .replace(QStringLiteral("{output}"), QDir(root_).relativeFilePath(output("2001")))
                             .replace(QStringLiteral("{lesson}"), QStringLiteral("cache/") + cache_key("2001"));
    QDir().mkpath(QFileInfo(link).path());
    if (!hard && !symbolic_links_missing().isEmpty())
        QSKIP(qPrintable(symbolic_links_missing()));
    QVERIFY(hard ? make_hard_link(victim, link) : make_symbolic_link(victim, link));

    ModalAnswerer answerer;
    press_start();

    QCOMPARE(read_file(victim), QByteArray("the user's own"));
    if (message.isEmpty()) {
        QCOMPARE(answerer.seen.size(), 0);
        QCOMPARE(read_file(output(QStringLiteral("2001"))), expected_output_.value(QStringLiteral("2001")));
        QVERIFY(!QFileInfo::exists(output(QStringLiteral("2001")) + QStringLiteral(".part")));
        return;
    }
    const QString wanted = QString(message).replace(QStringLiteral("{root}"), root_).replace(QStringLiteral("{grade}"), kGrade);
    const QStringList causes = failure_causes(answerer);
    QCOMPARE(causes.size(), 1);
    QVERIFY2(causes.at(0).startsWith(wanted), qPrintable(causes.at(0)));
    QVERIFY(!QFileInfo::exists(output(QStringLiteral("2001"))));
}

// One walk at a time per save folder: a second instance that starts on the same folder is
// told so and downloads nothing; once the first has died, its lock is taken over.
void TestFaultSaveFolder::one_walk_per_save_folder()
{
    publish(QStringLiteral("2001"), QStringLiteral("2001"), {QStringLiteral("a.ts")});
    QDir().mkpath(root_);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    QProcess holder;
    holder.start(QStringLiteral(DOWNLOAD_HELPER), {QStringLiteral("--hold-lock"), root_});
    QVERIFY(holder.waitForStarted());
    QByteArray said;
    for (int wait = 0; !said.contains("holding the lock"); ++wait) {
        QVERIFY2(holder.state() == QProcess::Running && wait < 60, "the other instance never took the lock");
        holder.waitForReadyRead(1000);
        said += holder.readAllStandardError();
    }

    ModalAnswerer refused;
    press_start();
    QCOMPARE(refused.seen.size(), 1);
    QCOMPARE(refused.seen.at(0).parent, window_->btn_down);
    QCOMPARE(refused.seen.at(0).text, QStringLiteral("另一个窗口正在向此文件夹下载。\n%1\n锁文件：%1/%2")
                                          .arg(root_, WalkLock::file_name()));
    QVERIFY(media_->requests().empty());
    QCOMPARE(tree(root_), QStringList{WalkLock::file_name()});

    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    ModalAnswerer taken_over;
    press_start();
    QCOMPARE(taken_over.seen.size(), 0);
    QCOMPARE(read_file(output(QStringLiteral("2001"))), expected_output_.value(QStringLiteral("2001")));
    QVERIFY(!QFileInfo::exists(root_ + QLatin1Char('/') + WalkLock::file_name()));
}

// A lock that no live walk of ours on this host vouches for is taken over once it is a few
// seconds old; something at its name that cannot be taken away is named to the user.
void TestFaultSaveFolder::lock_nobody_holds_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("fresh"); // changed just now rather than a minute ago
    QTest::addColumn<QString>("message"); // empty: the walk runs

    QTest::newRow("empty, left by a power cut") << "empty" << false << QString();
    QTest::newRow("junk") << "junk" << false << QString();
    QTest::newRow("junk still within the grace") << "junk" << true << QString();
    QTest::newRow("written on another host") << "other host" << false << QString();
    QTest::newRow("link to nowhere") << "dangling link" << false << QString();
    QTest::newRow("link to a user's file") << "link" << false << QString();
    QTest::newRow("empty folder") << "folder" << false << QString();
    QTest::newRow("named pipe") << "pipe" << true << QString();
    QTest::newRow("huge, no line end") << "huge" << false << QString();
    QTest::newRow("folder with a file in it")
        << "full folder" << false
        << QStringLiteral("{lock} 是一个不空的文件夹，无法用来锁定保存文件夹。请移走它再开始下载。");
}

void TestFaultSaveFolder::lock_nobody_holds()
{
    QFETCH(QString, lock);
    QFETCH(bool, fresh);
    QFETCH(QString, message);

    publish(QStringLiteral("2001"), QStringLiteral("2001"), {QStringLiteral("a.ts")});
    QDir().mkpath(root_);
    const QString path = root_ + QLatin1Char('/') + WalkLock::file_name();
    const QString users = temp_->path() + QStringLiteral("/users.txt");
    write_file(users, "the user's own");
    if (lock.endsWith(QLatin1String("link")) && !symbolic_links_missing().isEmpty())
        QSKIP(qPrintable(symbolic_links_missing()));
    if (lock == "pipe" && !named_pipes_missing().isEmpty())
        QSKIP(qPrintable(named_pipes_missing()));
    if (lock == "empty")
        write_file(path, QByteArray());
    else if (lock == "junk")
        write_file(path, "\x01\x02 not a lock\n");
    else if (lock == "other host")
        write_file(path, "1\norvanta\nanother-host.invalid\n");
    else if (lock == "dangling link")
        QVERIFY(make_symbolic_link(temp_->path() + QStringLiteral("/nowhere"), path));
    else if (lock == "link")
        QVERIFY(make_symbolic_link(users, path));
    else if (lock == "folder" || lock == "full folder")
        QVERIFY(QDir().mkdir(path));
    else if (lock == "pipe")
        QVERIFY(make_named_pipe(path));
    else if (lock == "huge") {
        // Gigabytes without a line end, sparse where the file system allows.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("1") == 1 && file.resize(qint64(3) << 30));
    }
    if (lock == "full folder")
        write_file(path + QStringLiteral("/keep.txt"), "kept");
    if (!fresh && QFileInfo(path).isFile() && !QFileInfo(path).isSymLink())
        set_modified(path, QDateTime::currentDateTimeUtc().addSecs(-60));

    open_window({QStringLiteral("第一周")});
    choose_every_lesson();
    ModalAnswerer answerer;
    press_start();

    QCOMPARE(read_file(users), QByteArray("the user's own"));
    QVERIFY(!QFileInfo::exists(temp_->path() + QStringLiteral("/nowhere")));
    if (!message.isEmpty()) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.at(0).text, QString(message).replace(QStringLiteral("{lock}"), path));
        QVERIFY(media_->requests().empty());
        QCOMPARE(tree(root_), (QStringList{WalkLock::file_name() + "/", WalkLock::file_name() + "/keep.txt"}));
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(read_file(output(QStringLiteral("2001"))), expected_output_.value(QStringLiteral("2001")));
    QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
}

// The console's reading end is gone from the start: the download goes on to its end.
void TestFaultSaveFolder::closed_standard_output()
{
    const QString id = QStringLiteral("4001");
    const QString name = QStringLiteral("三年级-第一周-数学-一师一优-4001");
    publish(id, id, {QStringLiteral("a.ts"), QStringLiteral("b.ts"), QStringLiteral("c.ts")}, 100 * 1024);
    QDir().mkpath(root_);

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("http_proxy"));
    helper.setProcessEnvironment(environment);
    start_with_closed_output(helper, QStringLiteral(DOWNLOAD_HELPER),
                             {root_, media_->url("/hls/4001/index.m3u8"), id, name, kGrade});
    QVERIFY(helper.waitForStarted());
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(helper.readAllStandardOutput(), QByteArray()); // every line went to the closed pipe
    QCOMPARE(read_file(root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + name + QStringLiteral(".mp4")),
             expected_output_.value(id));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), text_lines({name + id}));
}

// A grade clicked while the walk runs changes nothing for it: every lesson goes into the
// folder of the grade current at the click.
void TestFaultSaveFolder::grade_click_during_a_walk()
{
    for (const QString id : {"2001", "2002", "2003"})
        publish(id, id, {QStringLiteral("a.ts"), QStringLiteral("b.ts")});
    site_->set_page(QStringLiteral("/tbkt/tbktxx41/index.html"),
                    fixture_pages::week_page({QStringLiteral("第一周")}, {}));
    QDir().mkpath(root_);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    MainOrvanta *window = window_.get();
    media_->on_request([window](const std::string &target) {
        if (target == "/hls/2001/b.ts")
            QMetaObject::invokeMethod(window, [window] { window->btn_group->button(4)->click(); }, Qt::QueuedConnection);
    });
    ModalAnswerer answerer;
    press_start();

    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(window_->grade_name, QStringLiteral("四年级"));
    for (const QString id : {"2001", "2002", "2003"})
        QCOMPARE(read_file(output(id)), expected_output_.value(id));
    QVERIFY(!QFileInfo::exists(root_ + QStringLiteral("/四年级")));
}

QTEST_MAIN(TestFaultSaveFolder)
#include "tst_faultsavefolder.moc"
