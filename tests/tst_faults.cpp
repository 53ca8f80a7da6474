// Faults and hostile input against real servers on 127.0.0.1 and real files: for each, what
// the user sees (the per-lesson message box, the console lines) and that nothing is lost
// (earlier outputs untouched, no record line for a failed lesson, no stray or half-written
// files, nothing written outside the save root).
#include "closedoutput.h"
#include "consolecapture.h"
#include "downloadwalk.h"
#include "filelinks.h"
#include "filenames.h"
#include "fixturepages.h"
#include "fixturesite.h"
#include "lessoncache.h"
#include "lessonchoice.h"
#include "mainorvanta.h"
#include "mediahost.h"
#include "modalanswerer.h"
#include "opaquesegments.h"
#include "plentyofroom.h"
#include "playlist.h"
#include "resettinghost.h"
#include "scratchsettings.h"
#include "shorttimeouts.h"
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

namespace {

const QString kGrade = QStringLiteral("三年级");
// The end box's first line, over the failed lessons.
QString failed_headline(int failed)
{
    return QStringLiteral("%1 课下载失败：\n").arg(failed);
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void init();
    void cleanup();

    void lesson_fault_data();
    void lesson_fault();
    void hostile_names_stay_under_the_save_root_data();
    void hostile_names_stay_under_the_save_root();
    void killed_during_the_merge_data();
    void killed_during_the_merge();
    void users_files_in_the_cache_stay();
    void resume_after_a_reset();
    void colliding_titles_keep_both_videos();
    void torn_record_line_is_cut_off();
    void links_are_never_followed_data();
    void links_are_never_followed();
    void one_walk_per_save_folder();
    void lock_nobody_holds_data();
    void lock_nobody_holds();
    void resume_is_never_fooled_data();
    void resume_is_never_fooled();
    void parts_that_are_not_what_was_asked_data();
    void parts_that_are_not_what_was_asked();
    void idle_clean_up_takes_only_its_own_data();
    void idle_clean_up_takes_only_its_own();
    void closed_standard_output();
    void grade_click_during_a_walk();

private:
    // Publishes a lesson: its page on the course site, its playlist and segments on the media host.
    void publish(const QString &id, const QString &heading, const QStringList &uris, int segment_size = 1500);
    void open_window(const QStringList &weeks);
    // Presses start and returns, once the walk is over, the console lines it printed. A
    // ModalAnswerer made before answers its message boxes.
    QStringList press_start();
    // The technical causes of the failed lessons, after checking the one message the walk
    // ended with; a marker in angle brackets when that message is missing or wrong.
    QStringList failure_causes(const ModalAnswerer &answerer) const;
    void choose_every_lesson();
    QString file_name(const QString &id) const
    {
        for (const SelectionEntry &entry : window_->dict_subject.entries()) {
            if (entry.path.endsWith(QLatin1Char('/') + id + QStringLiteral(".html")))
                return entry.file_name;
        }
        return QString();
    }
    QString output(const QString &id) const
    {
        return root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + FileNames::output_file_name(file_name(id), id);
    }

    // The name of a published lesson's segment in its cache folder.
    QString cached_name(const QString &id, const QString &uri) const
    {
        return LessonCache::part_file_name(media_->url("/hls/" + id.toStdString() + "/" + uri.toStdString()));
    }

    // The name of a published lesson's own folder in the cache.
    QString cache_key(const QString &id) const
    {
        return LessonCache::key(id, media_->url("/hls/" + id.toStdString() + "/index.m3u8"));
    }

    std::unique_ptr<QTemporaryDir> temp_;
    QString root_;
    std::unique_ptr<FixtureSite> site_;
    std::unique_ptr<MediaHost> media_;
    std::unique_ptr<ScratchSettings> settings_;
    std::unique_ptr<MainOrvanta> window_;
    QVector<QPair<QString, QString>> lessons_;
    QMap<QString, QByteArray> expected_output_;
};

void TestFaults::init()
{
    settings_ = std::make_unique<ScratchSettings>();
    temp_ = std::make_unique<QTemporaryDir>();
    root_ = temp_->path() + QStringLiteral("/a/b/c/save");
    site_ = std::make_unique<FixtureSite>();
    // The course site answers as a proxy for its built-in address; the media host is
    // reached directly.
    qputenv("no_proxy", "127.0.0.1");
    media_ = std::make_unique<MediaHost>();
    lessons_.clear();
    expected_output_.clear();
}

void TestFaults::cleanup()
{
    window_.reset();
    media_.reset();
    site_.reset();
    temp_.reset();
    qunsetenv("no_proxy");
    settings_.reset();
}

void TestFaults::publish(const QString &id, const QString &heading, const QStringList &uris, int segment_size)
{
    const QString page = QStringLiteral("/lesson/") + id + QStringLiteral(".html");
    lessons_.append({heading, page});
    const std::string folder = "/hls/" + id.toStdString() + "/";
    site_->set_page(page, fixture_pages::lesson_page(media_->url(folder + "index.m3u8")));
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    QByteArray all;
    for (int i = 0; i < uris.size(); ++i) {
        playlist += "#EXTINF:2.0,\n" + uris.at(i).toUtf8() + '\n';
        const QByteArray bytes = segment_bytes(id.toInt() * 100 + i, segment_size);
        media_->put(folder + uris.at(i).toStdString(), bytes);
        all += bytes;
    }
    playlist += "#EXT-X-ENDLIST\n";
    media_->put(folder + "index.m3u8", playlist);
    expected_output_[id] = all;
}

void TestFaults::open_window(const QStringList &weeks)
{
    const Subject maths{QStringLiteral("shuxue1"), {Course{QString(), lessons_}}};
    site_->set_page(QStringLiteral("/tbkt/tbktxx31/index.html"), fixture_pages::week_page(weeks, {maths}));
    window_ = std::make_unique<MainOrvanta>(nullptr, short_timeouts());
    window_->show();
    const QString root = root_;
    window_->folder_chooser = [root](QWidget *, const QString &, const QString &) { return root; };
    window_->btn_dz->click();
    QCOMPARE(window_->download_path, root_);
}

QStringList TestFaults::failure_causes(const ModalAnswerer &answerer) const
{
    QStringList causes;
    const QVector<DownloadWalk::FailedLesson> failures = window_->walk()->failures();
    for (const DownloadWalk::FailedLesson &failed : failures)
        causes << failed.failure.technical();
    if (failures.isEmpty()) {
        if (!answerer.seen.isEmpty())
            qWarning("a message came up without a failed lesson: %s", qPrintable(answerer.seen.at(0).text));
        return answerer.seen.isEmpty() ? causes : QStringList{QStringLiteral("<unexpected message>")};
    }
    // One message after the walk names every failed lesson, and holds each cause whole in
    // its details.
    if (answerer.seen.size() != 1)
        return QStringList{QStringLiteral("<%1 messages>").arg(answerer.seen.size())};
    const ModalAnswerer::Seen &seen = answerer.seen.at(0);
    if (seen.caption != QStringLiteral("提示") || seen.icon != QMessageBox::Warning || seen.parent != window_->btn_down)
        return QStringList{QStringLiteral("<not the failures' message>")};
    if (seen.text != DownloadWalk::failures_text(failures) || !seen.text.startsWith(failed_headline(failures.size())) ||
        seen.detailed_text != DownloadWalk::failures_details(failures))
        return QStringList{QStringLiteral("<message does not match: %1>").arg(seen.text)};
    for (const QString &cause : causes) {
        if (!seen.detailed_text.contains(cause))
            return QStringList{QStringLiteral("<details lack: %1>").arg(cause)};
    }
    return causes;
}

void TestFaults::choose_every_lesson()
{
    ::choose_every_lesson(*window_);
    QCOMPARE(window_->tableWidget->rowCount(), lessons_.size());
}

// One row per fault that hits the middle lesson of three (2001, 2002, 2003). The save root
// already holds a record line and an earlier download of lesson 2002.
void TestFaults::lesson_fault_data()
{
    QTest::addColumn<QString>("fault");
    // What the message boxes say below their first line, one per failed lesson, in order;
    // {root}, {media} and {reset} stand for the save root and the hosts' addresses, {cache}
    // for the cache folder of lesson 2002.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("completed");
    // Console lines that must appear, in this order ({name} is the file name of 2002).
    QTest::addColumn<QStringList>("console");

    const QString cause2002 = QStringLiteral("{name}：");
    QTest::newRow("connection reset during a segment")
        << "reset" << QStringList{"传输中断：{reset}/seg2.ts（Recv failure: Connection reset by peer）"}
        << QStringList{"2001", "2003"}
        << QStringList{"开始下载:", "{name}", "正在下载第1个分段", "正在下载第2个分段",
                       cause2002 + "传输中断：{reset}/seg2.ts（Recv failure: Connection reset by peer）"};
    QTest::newRow("short body")
        << "short" << QStringList{"传输中断：{media}/hls/2002/seg2.ts（transfer closed with 99000 bytes remaining to read）"}
        << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段",
                       cause2002 + "传输中断：{media}/hls/2002/seg2.ts（transfer closed with 99000 bytes remaining to read）"};
    QTest::newRow("HTTP 500 for a segment")
        << "500" << QStringList{"服务器返回 500：{media}/hls/2002/seg2.ts"} << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段", cause2002 + "服务器返回 500：{media}/hls/2002/seg2.ts"};
    QTest::newRow("HTTP 404 for the playlist")
        << "404" << QStringList{"无法读取播放列表：服务器返回 404：{media}/hls/2002/index.m3u8"}
        << QStringList{"2001", "2003"}
        << QStringList{cause2002 + "无法读取播放列表：服务器返回 404：{media}/hls/2002/index.m3u8"};
    // Given up: no failure of the lesson itself, but named in the walk's message all the same.
    QTest::newRow("stall in a segment")
        << "stall" << QStringList{"分段多次下载超时，已放弃（已记入失败日志）"} << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段", "Reloading for 1 time",  "Reloading for 2 times", "Reloading for 3 times",
                       "Reloading for 4 times", "Reloading for 5 times", "下载失败", "开始删除已下载ts文件...",
                       "开始写入下载记录：", "2002：下载失败", "删除完成..."};
    QTest::newRow("lesson page without a script")
        << "no script" << QStringList{"页面中没有找到播放列表地址"} << QStringList{"2001", "2003"}
        << QStringList{cause2002 + "页面中没有找到播放列表地址"};
    QTest::newRow("lesson link naming another host")
        << "at host" << QStringList{"课程页面地址不在课程网站上：{site}@127.0.0.1:"} << QStringList{"2001", "2003"}
        << QStringList{cause2002 + "课程页面地址不在课程网站上：{site}@127.0.0.1:"};
    // A save root that cannot exist stops the start before any lesson: one box, whole text.
    QTest::newRow("save root under a regular file")
        << "blocked root" << QStringList{"找不到保存文件夹“{root}”。\n请点击“浏览”选择保存文件夹。"}
        << QStringList{} << QStringList{};
    QTest::newRow("record that is not UTF-8")
        << "bad record"
        << QStringList{"{root}/ydown.txt 不是有效的 UTF-8 文本（第 2 行）", "{root}/ydown.txt 不是有效的 UTF-8 文本（第 2 行）",
                       "{root}/ydown.txt 不是有效的 UTF-8 文本（第 2 行）"}
        << QStringList{} << QStringList{cause2002 + "{root}/ydown.txt 不是有效的 UTF-8 文本（第 2 行）"};
    QTest::newRow("disk full during a segment")
        << "full disk segment" << QStringList{"磁盘空间不足：{cache}/{seg2}（No space left on device）"}
        << QStringList{"2001", "2003"}
        << QStringList{"正在下载第2个分段", cause2002 + "磁盘空间不足：{cache}/{seg2}（No space left on device）"};
    QTest::newRow("disk full during the merge")
        << "full disk merge"
        << QStringList{"磁盘空间不足：{root}/三年级/{name}.mp4.part（No space left on device）"}
        << QStringList{"2001", "2003"}
        << QStringList{"分段下载完成", "开始合并文件", "",
                       cause2002 + "磁盘空间不足：{root}/三年级/{name}.mp4.part（No space left on device）"};
}

void TestFaults::lesson_fault()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, completed);
    QFETCH(QStringList, console);

    if (fault == QLatin1String("reset") && !ResettingHost::resets_missing().isEmpty())
        QSKIP(qPrintable(ResettingHost::resets_missing()));
    ResettingHost resetting;
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<PlentyOfRoom> room;
    const bool full_disk = fault.startsWith(QLatin1String("full disk"));
    if (full_disk) {
        // The disk fills while the lesson is written, past the check before its segments.
        room = std::make_unique<PlentyOfRoom>();
        disk = std::make_unique<SmallDisk>(root_);
        if (!disk->mounted())
            QSKIP("a small tmpfs cannot be mounted here (needs Linux, root and mount)");
    }

    const QStringList three = {QStringLiteral("seg1.ts"), QStringLiteral("seg2.ts"), QStringLiteral("seg3.ts")};
    publish(QStringLiteral("2001"), QStringLiteral("2001"), three);
    // On the 1 MiB disk three segments of 300 KiB fill the cache, so the merge has no room.
    int size_2002 = 1500;
    if (fault == QLatin1String("full disk merge"))
        size_2002 = 300 * 1024;
    publish(QStringLiteral("2002"), QStringLiteral("2002"), three, size_2002);
    // Segments travel side by side, so only a segment larger than the whole disk fails
    // there whatever the others do meanwhile.
    if (fault == QLatin1String("full disk segment"))
        media_->put("/hls/2002/seg2.ts", QByteArray(2 * 1024 * 1024, 'G'));
    publish(QStringLiteral("2003"), QStringLiteral("2003"), three);
    if (fault == QLatin1String("reset")) {
        QByteArray playlist = "#EXTM3U\n#EXTINF:2,\nseg1.ts\n#EXTINF:2,\n" + resetting.url("/seg2.ts").toUtf8() +
                              "\n#EXTINF:2,\nseg3.ts\n";
        media_->put("/hls/2002/index.m3u8", playlist);
    } else if (fault == QLatin1String("short")) {
        media_->cut_short("/hls/2002/seg2.ts", 100000, std::string(1000, 'x'));
    } else if (fault == QLatin1String("500")) {
        media_->fail("/hls/2002/seg2.ts", 500);
    } else if (fault == QLatin1String("404")) {
        media_->fail("/hls/2002/index.m3u8", 404);
    } else if (fault == QLatin1String("stall")) {
        media_->stall("/hls/2002/seg2.ts", MediaHost::every_time, 500);
    } else if (fault == QLatin1String("at host")) {
        // Glued to the base address, "@host:port" would make the site's name a user name
        // and send the fetch to the host the catalogue chose.
        lessons_[1].second = QLatin1Char('@') + media_->base_url().mid(int(qstrlen("http://"))) +
                             QStringLiteral("/lesson/2002.html");
        media_->put("/lesson/2002.html", fixture_pages::lesson_page(media_->url("/hls/2002/index.m3u8")));
    } else if (fault == QLatin1String("no script")) {
        site_->set_page(QStringLiteral("/lesson/2002.html"), "<html><body><p>file: \"x.m3u8\"</p></body></html>");
    }
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    // What was there before the start.
    const QString blocker = temp_->path() + QStringLiteral("/a/b");
    QByteArray record_before = QStringLiteral("三年级-第一周-数学-一师一优-19991999\n").toUtf8();
    if (fault == QLatin1String("blocked root")) {
        QVERIFY(QDir(temp_->path() + QStringLiteral("/a")).removeRecursively());
        write_file(blocker, "a file where a folder should be");
    } else {
        if (fault == QLatin1String("bad record"))
            record_before += "三年级-第一周-\xff\xfe-2000\n";
        write_file(root_ + QStringLiteral("/ydown.txt"), record_before);
        write_file(output(QStringLiteral("2002")), "an earlier download of 2002");
    }
    const QStringList outside_before = tree(temp_->path());

    ModalAnswerer answerer;
    const QStringList lines = press_start();

    // What the user sees: one message per failed lesson, and its cause on the console.
    auto expand = [&](QString text) {
        return text.replace(QStringLiteral("{root}"), root_)
            .replace(QStringLiteral("{media}"), media_->base_url())
            .replace(QStringLiteral("{reset}"), resetting.url(QString()))
            .replace(QStringLiteral("{site}"), SiteClient::base_address())
            .replace(QStringLiteral("{cache}"), root_ + QStringLiteral("/cache/") + cache_key(QStringLiteral("2002")))
            .replace(QStringLiteral("{seg2}"), cached_name(QStringLiteral("2002"), QStringLiteral("seg2.ts")))
            .replace(QStringLiteral("{name}"), file_name(QStringLiteral("2002")));
    };
    if (fault == QLatin1String("blocked root")) {
        // Refused before the walk: today's message.
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.at(0).icon, QMessageBox::Information);
        QCOMPARE(answerer.seen.at(0).parent, window_->btn_down);
        QCOMPARE(answerer.seen.at(0).text, expand(messages.at(0)));
    } else {
        const QStringList causes = failure_causes(answerer);
        QCOMPARE(causes.size(), messages.size());
        for (int i = 0; i < messages.size(); ++i)
            QVERIFY2(causes.at(i).startsWith(expand(messages.at(i))), qPrintable(causes.at(i)));
    }
    int from = 0;
    for (const QString &line : console) {
        const QString wanted = expand(line);
        const auto found = std::find_if(lines.begin() + from, lines.end(),
                                        [&](const QString &printed) { return printed.startsWith(wanted); });
        QVERIFY2(found != lines.end(), qPrintable(QStringLiteral("no line \"%1\" in:\n%2").arg(wanted, lines.join('\n'))));
        from = int(found - lines.begin()) + 1;
    }

    // No lesson page came from the media host, whatever a link said.
    for (const std::string &request : media_->requests()) {
        QVERIFY2(request.find("/lesson/") == std::string::npos, request.c_str());
        if (fault == QLatin1String("at host"))
            QVERIFY2(request.find("/hls/2002/") == std::string::npos, request.c_str());
    }

    // Nothing lost: the lessons that could be downloaded were, the record only grew by
    // their lines, and the failed lesson's earlier download is as it was.
    if (fault == QLatin1String("blocked root")) {
        QCOMPARE(tree(temp_->path()), outside_before);
        QCOMPARE(read_file(blocker), QByteArray("a file where a folder should be"));
        QCOMPARE(lines, QStringList());
        return;
    }
    QByteArray record = record_before;
    for (const QString &id : completed) {
        QCOMPARE(read_file(output(id)), expected_output_.value(id));
        record += text_lines({file_name(id) + id});
    }
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), record);
    QCOMPARE(read_file(output(QStringLiteral("2002"))), QByteArray("an earlier download of 2002"));

    // No stray files: nothing new outside the save root, no half-written output inside it,
    // a failure log only for the lesson given up, and the cache emptied by the lesson after.
    QStringList outside_after = tree(temp_->path());
    outside_after.erase(std::remove_if(outside_after.begin(), outside_after.end(),
                                       [](const QString &path) {
                                           return path.startsWith(QLatin1String("a/b/c/save/")) && path.size() > 11;
                                       }),
                        outside_after.end());
    QCOMPARE(outside_after, QStringList({"a/", "a/b/", "a/b/c/", "a/b/c/save/"}));
    QStringList expected_inside = {QStringLiteral("cache/"), QStringLiteral("ydown.txt"), kGrade + QLatin1Char('/'),
                                   QDir(root_).relativeFilePath(output(QStringLiteral("2002")))};
    for (const QString &id : completed)
        expected_inside << QDir(root_).relativeFilePath(output(id));
    if (fault == QLatin1String("stall")) {
        expected_inside << kGrade + QStringLiteral("/log.txt");
        QCOMPARE(read_file(root_ + QLatin1Char('/') + kGrade + QStringLiteral("/log.txt")),
                 text_lines({QStringLiteral("2002：下载失败")}));
    }
    // The failed lesson keeps the whole segments it got, in its own folder, for the next start.
    QStringList kept;
    if (fault == QLatin1String("full disk merge"))
        kept = three;
    else if (QStringList{"reset", "short", "500", "stall", "full disk segment"}.contains(fault))
        kept = QStringList{QStringLiteral("seg1.ts")};
    if (!kept.isEmpty()) {
        const QString folder = QStringLiteral("cache/") + cache_key(QStringLiteral("2002")) + QLatin1Char('/');
        expected_inside << folder << folder + LessonCache::marker_name();
        for (const QString &segment : kept) {
            const QString name = cached_name(QStringLiteral("2002"), segment);
            expected_inside << folder + name << folder + LessonCache::sidecar_name(name);
        }
    }
    if (fault == QLatin1String("bad record")) {
        expected_inside.removeAll(QStringLiteral("cache/"));
        QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), record_before);
    }
    expected_inside.sort();
    QCOMPARE(tree(root_), expected_inside);
}

// Lesson titles, week names and segment URIs that try to leave their folder.
void TestFaults::hostile_names_stay_under_the_save_root_data()
{
    QTest::addColumn<QString>("week");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QStringList>("uris");

    const QStringList plain = {QStringLiteral("seg1.ts"), QStringLiteral("seg2.ts")};
    QTest::newRow("title climbing with slashes") << QStringLiteral("第一周") << QStringLiteral("../../../escape/x")
                                                 << plain;
    QTest::newRow("title climbing with backslashes") << QStringLiteral("第一周") << QStringLiteral("..\\..\\..\\x")
                                                     << plain;
    QTest::newRow("title that is dots") << QStringLiteral("第一周") << QStringLiteral("..") << plain;
    QTest::newRow("control characters in the title")
        << QStringLiteral("第一周") << QStringLiteral("a\x01" "b\x1b" "c\x7f" "d:e|f") << plain;
    QTest::newRow("300-byte title") << QStringLiteral("第一周") << QString(100, QChar(0x8bfe)) << plain;
    QTest::newRow("week name climbing") << QStringLiteral("../../../周") << QStringLiteral("w") << plain;
    QTest::newRow("segment URIs climbing")
        << QStringLiteral("第一周") << QStringLiteral("u")
        << QStringList{"../../../../up.ts", "/abs/root.ts", "..\\..\\win.ts", "%2e%2e%2fenc.ts", "sub/../../x.ts",
                       "seg.ts?next=../../y.ts"};
    QTest::newRow("segment URIs that are dots or controls")
        << QStringLiteral("第一周") << QStringLiteral("d")
        << QStringList{".", "..", "a\x01" "b.ts", "tab\there.ts", "con.x.ts", "NUL"};
    QTest::newRow("300-byte segment names")
        << QStringLiteral("第一周") << QStringLiteral("l")
        << QStringList{QString(300, QLatin1Char('s')) + ".ts", QString(100, QChar(0x6bb5)) + ".ts"};
}

void TestFaults::hostile_names_stay_under_the_save_root()
{
    QFETCH(QString, week);
    QFETCH(QString, heading);
    QFETCH(QStringList, uris);

    media_->serve_any_target();
    const QString page = QStringLiteral("/lesson/3001.html");
    lessons_.append({heading, page});
    site_->set_page(page, fixture_pages::lesson_page(media_->url("/hls/3001/index.m3u8")));
    QByteArray playlist = "#EXTM3U\n";
    for (const QString &uri : uris)
        playlist += "#EXTINF:2,\n" + uri.toUtf8() + '\n';
    media_->put("/hls/3001/index.m3u8", playlist);
    QDir().mkpath(root_);
    open_window({week});
    choose_every_lesson();

    ModalAnswerer answerer;
    window_->btn_down->click();
    QCOMPARE(answerer.seen.size(), 0);

    // Every segment was fetched once (side by side, so in no fixed order) and joined in
    // playlist order.
    const QString playlist_url = media_->url("/hls/3001/index.m3u8");
    const QString media_base = media_->base_url();
    QByteArray expected;
    std::vector<std::string> targets;
    const Playlist parsed = Playlist::parse(playlist, QUrl(playlist_url));
    for (const PlaylistSegment &segment : parsed.segments()) {
        QVERIFY(segment.absolute_uri.startsWith(media_base));
        targets.push_back(segment.absolute_uri.mid(media_base.size()).toStdString());
        expected += MediaHost::any_body(targets.back());
    }
    std::vector<std::string> requests = media_->requests();
    QCOMPARE(requests.front(), std::string("/hls/3001/index.m3u8"));
    requests.erase(requests.begin());
    std::sort(requests.begin(), requests.end());
    std::sort(targets.begin(), targets.end());
    QCOMPARE(requests, targets);

    // The only files are the record and the one output, directly in the grade folder; the
    // record keeps the lesson file name as it was.
    const QString name = file_name(QStringLiteral("3001"));
    const QString output_name = FileNames::output_file_name(name, QStringLiteral("3001"));
    QVERIFY(!output_name.contains(QLatin1Char('/')) && !output_name.contains(QLatin1Char('\\')));
    QVERIFY(output_name.toUtf8().size() <= 251);
    QCOMPARE(tree(temp_->path()),
             (QStringList{"a/", "a/b/", "a/b/c/", "a/b/c/save/", "a/b/c/save/cache/", "a/b/c/save/ydown.txt",
                          "a/b/c/save/" + kGrade + "/", "a/b/c/save/" + kGrade + "/" + output_name}));
    QCOMPARE(read_file(root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + output_name), expected);
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), text_lines({name + QStringLiteral("3001")}));
}

// The downloader process is killed in the middle of its merge; the next start must see
// the lesson as not downloaded and fetch it whole.
void TestFaults::killed_during_the_merge_data()
{
    QTest::addColumn<bool>("downloaded_before");
    QTest::newRow("first download") << false;
    QTest::newRow("download again over an earlier one") << true;
}

void TestFaults::killed_during_the_merge()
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

QStringList TestFaults::press_start()
{
    ConsoleCapture capture;
    window_->btn_down->click();
    return capture.download_lines();
}

// What the user keeps in "cache" is never touched: a segment of the same name that fails or
// succeeds, the clean-up after a completed lesson, the removal of idle lesson folders.
void TestFaults::users_files_in_the_cache_stay()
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
void TestFaults::resume_after_a_reset()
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

// Two titles that differ only in characters a file name cannot hold give two videos.
void TestFaults::colliding_titles_keep_both_videos()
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
void TestFaults::torn_record_line_is_cut_off()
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
void TestFaults::links_are_never_followed_data()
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

void TestFaults::links_are_never_followed()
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
void TestFaults::one_walk_per_save_folder()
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
void TestFaults::lock_nobody_holds_data()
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

void TestFaults::lock_nobody_holds()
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

// A lesson that failed part way is started again after the server changed under it: what
// the second start joins equals a fresh download from the server as it is now.
void TestFaults::resume_is_never_fooled_data()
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

void TestFaults::resume_is_never_fooled()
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

// A part whose reply is not what was asked for fails the lesson with its cause and is not
// kept: the next start could not tell it from a good one.
void TestFaults::parts_that_are_not_what_was_asked_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("cause"); // {media}: the media host

    QTest::newRow("HTML page with 200")
        << "html" << QStringLiteral("收到的是网页而不是媒体数据：{media}/hls/2001/s1.ts");
    QTest::newRow("JSON with 200") << "json" << QStringLiteral("收到的是 JSON 文本而不是媒体数据：{media}/hls/2001/s1.ts");
    QTest::newRow("gzip not asked for")
        << "gzip" << QStringLiteral("服务器发来了未请求的压缩内容（Content-Encoding: gzip）：{media}/hls/2001/s1.ts");
    QTest::newRow("another range than the one asked")
        << "range" << QStringLiteral("服务器回复的字节范围（bytes 0-999/3000）不是所请求的 1000-1999：{media}/hls/2001/all.ts");
    QTest::newRow("initialisation section at the playlist's address")
        << "map" << QStringLiteral("初始化分段的地址就是播放列表本身：{media}/hls/2001/index.m3u8");
    QTest::newRow("random bytes where MPEG-TS is expected")
        << "random" << QStringLiteral("收到的数据不是 MPEG-TS 分段（没有 0x47 同步字节）：{media}/hls/2001/s1.ts");
    // Each part is what it should be, but the sections would outweigh the media.
    QTest::newRow("initialisation sections that alternate")
        << "alternating maps"
        << QStringLiteral("初始化分段在输出中共占 12000 字节，多于全部媒体分段的 400 字节：播放列表中的 EXT-X-MAP 不合理");
}

void TestFaults::parts_that_are_not_what_was_asked()
{
    QFETCH(QString, reply);
    QFETCH(QString, cause);

    const QString id = QStringLiteral("2001");
    publish(id, id, {QStringLiteral("s0.ts"), QStringLiteral("s1.ts"), QStringLiteral("s2.ts")});
    const std::string s1 = "/hls/2001/s1.ts";
    if (reply == "html") {
        media_->put(s1, "<!DOCTYPE html><html><head><title>404</title></head><body>Not here</body></html>");
        media_->set_headers(s1, {{"Content-Type", "text/html; charset=utf-8"}});
    } else if (reply == "json") {
        media_->put(s1, "{\"error\": \"token expired\"}");
        media_->set_headers(s1, {{"Content-Type", "application/json"}});
    } else if (reply == "gzip") {
        media_->set_headers(s1, {{"Content-Encoding", "gzip"}});
    } else if (reply == "range") {
        QByteArray all;
        for (int i = 0; i < 3; ++i)
            all += segment_bytes(i, 1000);
        media_->put("/hls/2001/all.ts", all);
        media_->misplace_ranges("/hls/2001/all.ts");
        media_->put("/hls/2001/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
                                            "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@1000\nall.ts\n#EXT-X-ENDLIST\n");
    } else if (reply == "map") {
        media_->put("/hls/2001/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"index.m3u8\"\n"
                                            "#EXTINF:2,\ns0.ts\n#EXT-X-ENDLIST\n");
    } else if (reply == "alternating maps") {
        // An MP4 box of the given type and size, zeros inside.
        auto box = [](const char *type, int size) {
            QByteArray bytes(size, '\0');
            bytes[2] = char(size >> 8);
            bytes[3] = char(size & 0xff);
            bytes.replace(4, 4, type);
            return bytes;
        };
        media_->put("/hls/2001/a.mp4", box("ftyp", 3000));
        media_->put("/hls/2001/b.mp4", box("ftyp", 3000));
        QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
        for (int i = 0; i < 4; ++i) {
            playlist += QByteArray("#EXT-X-MAP:URI=\"") + (i % 2 ? "b" : "a") + ".mp4\"\n#EXTINF:2,\nf" + QByteArray::number(i) + ".m4s\n";
            media_->put("/hls/2001/f" + std::to_string(i) + ".m4s", box("moof", 100));
        }
        media_->put("/hls/2001/index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    } else if (reply == "random") {
        QByteArray noise = segment_bytes(7, 1500);
        noise[0] = 0x12;
        media_->put(s1, noise);
    }
    QDir().mkpath(root_);
    open_window({QStringLiteral("第一周")});
    choose_every_lesson();

    ModalAnswerer answerer;
    press_start();
    const QString wanted = QString(cause).replace(QStringLiteral("{media}"), media_->base_url());
    QCOMPARE(failure_causes(answerer), QStringList{wanted});
    QVERIFY(!QFileInfo::exists(output(id)));
    QCOMPARE(read_file(root_ + QStringLiteral("/ydown.txt")), QByteArray());
    // What stays in the lesson's folder is only what arrived whole and right.
    for (const QString &file : tree(root_ + QStringLiteral("/cache"))) {
        QVERIFY2(!file.contains(QStringLiteral("s1~")) && !file.contains(QStringLiteral("index~"))
                     && !file.endsWith(QStringLiteral(".part~")),
                 qPrintable(file));
    }
}

// The clean-up at the start of a walk removes a lesson folder idle for 8 days only when it
// is all the tool's own; it follows no link, and a cache or grade folder that is a link is
// refused.
void TestFaults::idle_clean_up_takes_only_its_own_data()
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

void TestFaults::idle_clean_up_takes_only_its_own()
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

// The console's reading end is gone from the start: the download goes on to its end.
void TestFaults::closed_standard_output()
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
void TestFaults::grade_click_during_a_walk()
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

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
