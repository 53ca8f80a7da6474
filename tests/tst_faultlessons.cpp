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
#include "plentyofroom.h"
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

// One fault of a lesson at a time, what its parts turn out to be, and hostile names.
class TestFaultLessons : public QObject, protected FaultWalkFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void init() { set_up(); }
    void cleanup() { tear_down(); }

    void lesson_fault_data();
    void lesson_fault();
    void hostile_names_stay_under_the_save_root_data();
    void hostile_names_stay_under_the_save_root();
    void parts_that_are_not_what_was_asked_data();
    void parts_that_are_not_what_was_asked();
};

// One row per fault that hits the middle lesson of three (2001, 2002, 2003). The save root
// already holds a record line and an earlier download of lesson 2002.
void TestFaultLessons::lesson_fault_data()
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

void TestFaultLessons::lesson_fault()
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
void TestFaultLessons::hostile_names_stay_under_the_save_root_data()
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

void TestFaultLessons::hostile_names_stay_under_the_save_root()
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

// A part whose reply is not what was asked for fails the lesson with its cause and is not
// kept: the next start could not tell it from a good one.
void TestFaultLessons::parts_that_are_not_what_was_asked_data()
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

void TestFaultLessons::parts_that_are_not_what_was_asked()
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

QTEST_MAIN(TestFaultLessons)
#include "tst_faultlessons.moc"
