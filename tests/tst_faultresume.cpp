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

// A lesson killed, reset or started again: what the cache keeps, and that resume is never
// fooled nor takes the user's files.
class TestFaultResume : public QObject, protected FaultWalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void killed_during_the_merge_data();
    void killed_during_the_merge();
    void users_files_in_the_cache_stay();
    void resume_after_a_reset();
    void resume_is_never_fooled_data();
    void resume_is_never_fooled();
    void idle_clean_up_takes_only_its_own_data();
    void idle_clean_up_takes_only_its_own();
};

// The downloader process is killed in the middle of its merge; the next start must see
// the lesson as not downloaded and fetch it whole.
void TestFaultResume::killed_during_the_merge_data()
{
    QTest::addColumn<bool>("downloaded_before");
    QTest::newRow("first download") << false;
    QTest::newRow("download again over an earlier one") << true;
}

void TestFaultResume::killed_during_the_merge()
{
    QFETCH(bool, downloaded_before);

    const QString id = QStringLiteral("4001");
    const QString name = QStringLiteral("三年级-第一周-数学-一师一优-4001");
    publish(id, id, {QStringLiteral("a.ts"), QStringLiteral("b.ts"), QStringLiteral("c.ts")}, 200 * 1024);
    const QString playlist = media_->url("/hls/4001/index.m3u8");
    const QString output = root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + name + QStringLiteral(".mp4");
    const QByteArray earlier_record = text_lines({name + id});
    QDir().mkpath(root_);
    if (downloaded_before) {
        write_file(root_ + QStringLiteral("/ydown.txt"), earlier_record);
        write_file(output, "an earlier download");
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("http_proxy"));
    QProcess killed;
    killed.setProcessEnvironment(environment);
    killed.start(QStringLiteral(DOWNLOAD_HELPER), {QStringLiteral("--hold-in-merge"), root_, playlist, id, name, kGrade});
    QVERIFY(killed.waitForStarted());
    QByteArray said;
    for (int wait = 0; !said.contains("holding in the merge"); ++wait) {
        QVERIFY2(killed.state() == QProcess::Running, "the downloader ended before its merge");
        QVERIFY2(wait < 120, "the downloader never reached its merge");
        killed.waitForReadyRead(1000);
        said += killed.readAllStandardError();
    }
    QVERIFY(QFile::exists(output + QStringLiteral(".part")));
    killed.kill();
    QVERIFY(killed.waitForFinished(10000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);

    // No broken video under the lesson's name, no record line for it.
    if (downloaded_before)
        QCOMPARE(read_file(output), QByteArray("an earlier download"));
    else
        QVERIFY(!QFile::exists(output));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), downloaded_before ? earlier_record : QByteArray());

    // The next start downloads the lesson whole and leaves nothing behind.
    QProcess next;
    next.setProcessEnvironment(environment);
    next.start(QStringLiteral(DOWNLOAD_HELPER), {root_, playlist, id, name, kGrade});
    QVERIFY(next.waitForFinished(60000));
    QCOMPARE(next.exitCode(), 0);
    const QString console = QString::fromUtf8(next.readAllStandardOutput());
    QVERIFY2(console.contains(QStringLiteral("开始下载:\n") + name + QLatin1Char('\n')), qPrintable(console));
    QVERIFY2(console.contains(QStringLiteral("合并文件完毕...")), qPrintable(console));
    QCOMPARE(read_file(output), expected_output_.value(id));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")),
             (downloaded_before ? earlier_record : QByteArray()) + earlier_record);
    QCOMPARE(tree(root_), (QStringList{"cache/", "ydown.txt", kGrade + "/", kGrade + "/" + name + ".mp4"}));
}

// What the user keeps in "cache" is never touched: a segment of the same name that fails or
// succeeds, the clean-up after a completed lesson, the removal of idle lesson folders.
void TestFaultResume::users_files_in_the_cache_stay()
{
    publish(QStringLiteral("2001"), QStringLiteral("2001"), {QStringLiteral("notes.txt"), QStringLiteral("thesis.docx")});
    publish(QStringLiteral("2002"), QStringLiteral("2002"), {QStringLiteral("notes.txt"), QStringLiteral("0.ts")});
    media_->fail("/hls/2001/thesis.docx", 404);
    const QString cache = root_ + QStringLiteral("/cache");
    const QMap<QString, QByteArray> users = {{"notes.txt", "my notes"}, {"thesis.docx", "my thesis"},
                                             {"0.ts", "my clip"}, {"old/plan.txt", "my plan"}};
    for (auto it = users.begin(); it != users.end(); ++it)
        write_file(cache + QLatin1Char('/') + it.key(), it.value());
    const QDateTime weeks_ago = QDateTime::currentDateTimeUtc().addDays(-8);
    set_modified(cache + QStringLiteral("/old/plan.txt"), weeks_ago);
    // Lesson folders of earlier runs: one idle for 8 days, one used 2 days ago.
    LessonCache idle(cache, QStringLiteral("1~000000000001"));
    idle.open();
    const QString stale = idle.file_path(LessonCache::part_file_name(QStringLiteral("http://h.test/a.ts")));
    write_file(stale, "stale");
    LessonCache recent(cache, QStringLiteral("2~000000000002"));
    recent.open();
    for (const QString &file : {idle.file_path(LessonCache::marker_name()), stale})
        set_modified(file, weeks_ago);
    set_modified(recent.file_path(LessonCache::marker_name()), weeks_ago.addDays(6));

    open_window({QStringLiteral("第一周")});
    choose_every_lesson();
    ModalAnswerer answerer;
    press_start();

    QCOMPARE(answerer.seen.size(), 1);
    QVERIFY2(answerer.seen.at(0).detailed_text.contains(QStringLiteral("服务器返回 404")), qPrintable(answerer.seen.at(0).detailed_text));
    QCOMPARE(read_file(output(QStringLiteral("2002"))), expected_output_.value(QStringLiteral("2002")));
    for (auto it = users.begin(); it != users.end(); ++it)
        QCOMPARE(read_file(cache + QLatin1Char('/') + it.key()), it.value());
    // The failed lesson keeps what it got; the completed one and the idle one are gone.
    const QString failed = cache_key(QStringLiteral("2001"));
    QStringList expected{"0.ts", "2~000000000002/", "2~000000000002/" + LessonCache::marker_name(),
                                       failed + "/", failed + "/" + LessonCache::marker_name(),
                                       failed + "/" + cached_name("2001", "notes.txt"),
                                       failed + "/" + LessonCache::sidecar_name(cached_name("2001", "notes.txt")),
                                       "notes.txt", "old/", "old/plan.txt", "thesis.docx"};
    expected.sort();
    QCOMPARE(tree(cache), expected);
}

// A reset at segment 3 of 5 fails the lesson; the next start fetches segments 3 to 5 only
// and joins the same bytes a download in one go gives.
void TestFaultResume::resume_after_a_reset()
{
    ResettingHost resetting;
    QStringList five;
    for (int i = 1; i <= 5; ++i)
        five << QStringLiteral("seg%1.ts").arg(i);
    publish(QStringLiteral("2001"), QStringLiteral("2001"), five);
    const std::string playlist = "/hls/2001/index.m3u8";
    QByteArray cut = "#EXTM3U\n";
    for (int i = 1; i <= 5; ++i)
        cut += "#EXTINF:2,\n" + (i == 3 ? resetting.url(QStringLiteral("/seg3.ts")) : five.at(i - 1)).toUtf8() + '\n';
    QByteArray plain = "#EXTM3U\n";
    for (const QString &uri : five)
        plain += "#EXTINF:2,\n" + uri.toUtf8() + '\n';
    media_->put(playlist, cut);
    QDir().mkpath(root_);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    ModalAnswerer first;
    press_start();
    QCOMPARE(first.seen.size(), 1);
    // Where a reset may not be told from an orderly end, the segment still ends short.
    const QString cause = first.seen.at(0).detailed_text;
    QVERIFY2(cause.contains(QStringLiteral("Connection reset"))
                 || (!ResettingHost::resets_missing().isEmpty() && cause.contains(QStringLiteral("transfer closed with"))),
             qPrintable(cause));
    QVERIFY(!QFile::exists(output(QStringLiteral("2001"))));

    media_->put(playlist, plain);
    const size_t before = media_->requests().size();
    ModalAnswerer second;
    const QStringList lines = press_start();
    QCOMPARE(second.seen.size(), 0);

    // The missing segments travel side by side, in no fixed order; the first kept one is asked
    // for again only as its last bytes, the server giving no validators.
    const std::vector<std::string> all = media_->requests();
    std::vector<std::string> asked(all.begin() + long(before), all.end());
    std::sort(asked.begin(), asked.end());
    QCOMPARE(asked, (std::vector<std::string>{"/hls/2001/index.m3u8", "/hls/2001/seg1.ts", "/hls/2001/seg3.ts",
                                              "/hls/2001/seg4.ts", "/hls/2001/seg5.ts"}));
    QCOMPARE(read_file(output(QStringLiteral("2001"))), expected_output_.value(QStringLiteral("2001")));
    // The console reads as for any download: one line per segment, reused ones included.
    const int start = lines.indexOf(QStringLiteral("开始下载:"));
    QVERIFY(start >= 0);
    QCOMPARE(lines.mid(start + 2, 6), (QStringList{"正在下载第1个分段", "正在下载第2个分段", "正在下载第3个分段",
                                                   "正在下载第4个分段", "正在下载第5个分段", "分段下载完成"}));
    QCOMPARE(tree(root_ + QStringLiteral("/cache")), QStringList());
}

// A lesson that failed part way is started again after the server changed under it: what
// the second start joins equals a fresh download from the server as it is now.
void TestFaultResume::resume_is_never_fooled_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("discarded"); // the console says the kept parts were dropped
    QTest::addColumn<bool>("healed");    // the console says a kept segment is fetched again

    QTest::newRow("nothing changed") << "none" << false << false;
    QTest::newRow("the master playlist picks another variant") << "variant" << false << false;
    QTest::newRow("re-encoded, a new ETag") << "etag" << true << false;
    QTest::newRow("re-encoded, a new Last-Modified") << "last-modified" << true << false;
    QTest::newRow("re-encoded, no validators, new lengths") << "lengths" << true << false;
    // Only the bytes tell: the first kept segment's last bytes are asked for again.
    QTest::newRow("re-encoded, no validators, same lengths") << "same lengths" << true << false;
    QTest::newRow("an error page served at first") << "error page" << false << false;
    QTest::newRow("a kept segment hard-linked to a user's file") << "hard link" << false << false;
    // Without validators the kept segment's bytes are compared with the server's.
    QTest::newRow("a kept segment spoiled on the disk") << "spoiled" << true << false;
    QTest::newRow("a kept segment spoiled on the disk, under an ETag") << "spoiled under an ETag" << false << true;
}

void TestFaultResume::resume_is_never_fooled()
{
    QFETCH(QString, change);
    QFETCH(bool, discarded);
    QFETCH(bool, healed);

    const QString id = QStringLiteral("2001");
    const QStringList three = {QStringLiteral("s0.ts"), QStringLiteral("s1.ts"), QStringLiteral("s2.ts")};
    publish(id, id, three);
    const std::string folder = "/hls/2001/";
    // Puts a generation of the segments under prefix and returns their joined bytes.
    auto put_generation = [&](const std::string &prefix, int generation, int size) {
        QByteArray all;
        for (int i = 0; i < 3; ++i) {
            const QByteArray bytes = segment_bytes(generation * 10 + i, size);
            media_->put(prefix + "s" + std::to_string(i) + ".ts", bytes);
            all += bytes;
        }
        return all;
    };
    std::string failing = folder + "s2.ts";
    if (change == "variant") {
        media_->put(folder + "index.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n720/list.m3u8\n");
        media_->put_playlist(folder + "720/list.m3u8", three);
        media_->put_playlist(folder + "1080/list.m3u8", three);
        put_generation(folder + "720/", 7, 1500);
        failing = folder + "720/s2.ts";
    } else if (change == "etag" || change == "last-modified" || change == "spoiled under an ETag") {
        for (int i = 0; i < 3; ++i)
            media_->set_headers(folder + "s" + std::to_string(i) + ".ts",
                                {{change == "last-modified" ? "Last-Modified" : "ETag",
                                  change == "last-modified" ? "Mon, 01 Jan 2024 00:00:00 GMT" : "\"v1\""}});
    } else if (change == "error page") {
        media_->put(folder + "s0.ts", "<!DOCTYPE html><html><body>Service busy</body></html>");
        media_->set_headers(folder + "s0.ts", {{"Content-Type", "text/html"}});
    }
    media_->fail(failing, 500);
    QDir().mkpath(root_);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    ModalAnswerer first;
    press_start();
    QCOMPARE(first.seen.size(), 1);
    QVERIFY(!QFileInfo::exists(output(id)));

    QByteArray expected = expected_output_.value(id);
    const QString user_file = temp_->path() + QStringLiteral("/user.ts");
    media_->heal(failing);
    if (change == "variant") {
        media_->put(folder + "index.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n720/list.m3u8\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=2000\n1080/list.m3u8\n");
        expected = put_generation(folder + "1080/", 8, 1500);
    } else if (change == "etag" || change == "last-modified") {
        expected = put_generation(folder, 2, 1500);
        for (int i = 0; i < 3; ++i)
            media_->set_headers(folder + "s" + std::to_string(i) + ".ts",
                                {{change == "etag" ? "ETag" : "Last-Modified",
                                  change == "etag" ? "\"v2\"" : "Tue, 02 Jan 2024 00:00:00 GMT"}});
    } else if (change == "lengths") {
        expected = put_generation(folder, 3, 1400);
    } else if (change == "same lengths") {
        expected = put_generation(folder, 4, 1500);
    } else if (change == "error page") {
        media_->set_headers(folder + "s0.ts", {});
        media_->put(folder + "s0.ts", segment_bytes(id.toInt() * 100, 1500));
    } else if (change == "spoiled" || change == "spoiled under an ETag") {
        // As long as it was, so only its bytes tell.
        write_file(root_ + QStringLiteral("/cache/") + cache_key(id) + QLatin1Char('/') + cached_name(id, "s0.ts"),
                   QByteArray(1500, 'x'));
    } else if (change == "hard link") {
        const QString kept = root_ + QStringLiteral("/cache/") + cache_key(id) + QLatin1Char('/') + cached_name(id, "s0.ts");
        // Bytes that pass for a segment: only its other name tells.
        write_file(user_file, segment_bytes(99, 1500));
        QVERIFY(QFile::remove(kept));
        QVERIFY(make_hard_link(user_file, kept));
    }

    ModalAnswerer second;
    const QStringList lines = press_start();
    QCOMPARE(second.seen.size(), 0);
    QCOMPARE(read_file(output(id)), expected);
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), text_lines({file_name(id) + id}));
    QCOMPARE(lines.filter(QStringLiteral("视频在服务器上已更改")).size(), discarded ? 1 : 0);
    QCOMPARE(lines.filter(QStringLiteral("之前下载的分段不能使用")).size(), healed ? 1 : 0);
    QCOMPARE(tree(root_ + QStringLiteral("/cache")), QStringList());
    if (change == "hard link")
        QCOMPARE(read_file(user_file), segment_bytes(99, 1500));
}

// The clean-up at the start of a walk removes a lesson folder idle for 8 days only when it
// is all the tool's own; it follows no link, and a cache or grade folder that is a link is
// refused.
void TestFaultResume::idle_clean_up_takes_only_its_own_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<QStringList>("left"); // below cache/, the idle folder being "old/"
    QTest::addColumn<QString>("message");  // what the lesson's box says, empty for none

    const QString part = QStringLiteral("old/s0~0123456789abcdef.ts");
    QTest::newRow("the tool's own idle folder") << "own" << QStringList{} << QString();
    QTest::newRow("a user's folder inside it")
        << "sub-folder"
        << QStringList{"old/", "old/" + LessonCache::marker_name(), part, "old/mine/", "old/mine/today.txt"}
        << QString();
    QTest::newRow("a link inside it")
        << "link" << QStringList{"old/", "old/link~0123456789abcdef.ts"} << QString();
    QTest::newRow("a marker copied into a user's folder")
        << "forged" << QStringList{"old/", "old/notes.txt"} << QString();
    QTest::newRow("the cache folder is a link") << "cache link" << QStringList{}
                                                << QStringLiteral("{root}/cache 是指向别处的链接，不会通过它读写");
    QTest::newRow("the grade folder is a link") << "grade link" << QStringList{}
                                                << QStringLiteral("{root}/三年级 是指向别处的链接，不会通过它读写");
}

void TestFaultResume::idle_clean_up_takes_only_its_own()
{
    QFETCH(QString, case_);
    QFETCH(QStringList, left);
    QFETCH(QString, message);

    const QString id = QStringLiteral("2001");
    publish(id, id, {QStringLiteral("s0.ts")});
    const QString outside = temp_->path() + QStringLiteral("/outside");
    const QString users = outside + QStringLiteral("/users.txt");
    write_file(users, "the user's own");
    const QString cache = root_ + QStringLiteral("/cache");
    const QDateTime idle = QDateTime::currentDateTimeUtc().addDays(-8);
    QDir().mkpath(root_);
    if (case_.contains(QLatin1String("link")) && !symbolic_links_missing().isEmpty())
        QSKIP(qPrintable(symbolic_links_missing()));
    if (case_ == "cache link" || case_ == "grade link") {
        QVERIFY(make_symbolic_link(outside, case_ == "cache link" ? cache : root_ + QLatin1Char('/') + kGrade));
    } else {
        const QString old = cache + QStringLiteral("/old");
        QDir().mkpath(cache);
        if (case_ == "forged") {
            // A folder of the user's with the marker's text written in by hand.
            write_file(old + QStringLiteral("/notes.txt"), "the user's notes");
            write_file(old + QLatin1Char('/') + LessonCache::marker_name(),
                       "This folder holds the segment files of one lesson that orvanta is downloading.\n");
        } else {
            LessonCache(cache, QStringLiteral("old")).open();
            write_file(old + QStringLiteral("/s0~0123456789abcdef.ts"), "an old segment");
        }
        if (case_ == "sub-folder")
            write_file(old + QStringLiteral("/mine/today.txt"), "written today");
        if (case_ == "link")
            QVERIFY(make_symbolic_link(users, old + QStringLiteral("/link~0123456789abcdef.ts")));
        for (const QString &file : tree(old)) {
            if (!file.endsWith(QLatin1Char('/')) && !file.startsWith(QStringLiteral("mine/")) && !file.startsWith(QStringLiteral("link")))
                set_modified(old + QLatin1Char('/') + file, idle);
        }
    }
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    ModalAnswerer answerer;
    press_start();
    QCOMPARE(read_file(users), QByteArray("the user's own"));
    QCOMPARE(tree(outside), QStringList{"users.txt"});
    if (!message.isEmpty()) {
        QCOMPARE(failure_causes(answerer), QStringList{QString(message).replace(QStringLiteral("{root}"), root_)});
        QVERIFY(!QFileInfo::exists(output(id)));
        return;
    }
    QCOMPARE(answerer.seen.size(), 0);
    QCOMPARE(read_file(output(id)), expected_output_.value(id));
    QStringList expected = left;
    expected.sort();
    QCOMPARE(tree(cache), expected);
}

QTEST_MAIN(TestFaultResume)
#include "tst_faultresume.moc"
