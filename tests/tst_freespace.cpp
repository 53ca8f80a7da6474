/*
 * Checks that a lesson is stopped before its segments are fetched when the disk is too small, and
 * that its size is learned with as few requests as possible. A local server offers small
 * playlists, and each test compares the figure reached with the segment requests the server noted.
 * The lower tests load a LessonStream and hand it to FreeSpaceCheck directly, while the others run
 * a whole DownM3u8 through shortage_of and then look at the save folder. Except on the small real
 * disk, free space in tests that judge the room comes from a FixedFreeSpace, which must exist
 * before the check runs and replaces a setting shared by the whole process.
 */
#include "consolecapture.h"
#include "diskspaceshortage.h"
#include "downm3u8.h"
#include "freespacecheck.h"
#include "httpfetch.h"
#include "lessonstream.h"
#include "mediahost.h"
#include "opaquesegments.h"
#include "shorttimeouts.h"
#include "smalldisk.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <optional>

// The room a lesson needs before its segments are fetched: how its size is told and what
// happens when the save folder has too little.
namespace {
constexpr qint64 reserve = FreeSpaceCheck::reserve_bytes;
const QString lesson_id = QStringLiteral("123");
const QString lesson = QStringLiteral("三年级-第1周-语文-古诗两首");
const QString grade = QStringLiteral("三年级");

QByteArray ranged_playlist()
{
    // Only the first range gives an offset. The other two continue where the one before ended, at
    // 1000 and at 3000, so the last ends at 6000, the full length of all.ts.
    return "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:10\n"
           "#EXTINF:10.0,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
           "#EXTINF:10.0,\n#EXT-X-BYTERANGE:2000\nall.ts\n"
           "#EXTINF:10.0,\n#EXT-X-BYTERANGE:3000\nall.ts\n#EXT-X-ENDLIST\n";
}

// Lessons whose size each way of estimating tells:
//   /r/  three byte ranges of one file: 6,000 bytes exactly;
//   /b/  a master naming BANDWIDTH=800000 for three 10 s segments: 3,000,000 bytes;
//   /f/  four segments, the first of 5,000 bytes, its length in the HEAD reply: 20,000;
//   /n/  a master without BANDWIDTH over two segments, the first of 700 bytes: 1,400.
class SpaceHost : public MediaHost {
public:
    SpaceHost()
    {
        put("/r/list.m3u8", ranged_playlist());
        put("/r/all.ts", segment_bytes(0, 6000));
        // 800,000 bits per second are 100,000 bytes, times 30 s gives 3,000,000. The segments put
        // below hold 1,000 bytes each, so an estimate taken from them could not reach that figure
        // by accident.
        put("/b/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nv/list.m3u8\n");
        put_playlist("/b/v/list.m3u8", {"a.ts", "b.ts", "c.ts"});
        put_playlist("/f/list.m3u8", {"a.ts", "b.ts", "c.ts", "d.ts"});
        put("/f/a.ts", segment_bytes(1, 5000));
        // Makes b.ts, c.ts and d.ts shorter than a.ts: the true sum is 8,000 bytes, so 20,000 can
        // only come from the first length times four.
        for (int k = 1; k < 4; ++k)
            put("/f/" + std::string(1, char('a' + k)) + ".ts", segment_bytes(k + 1, 1000));
        // CODECS alone leaves the stream without a bitrate, which forces the estimate on to the
        // first segment of the variant's playlist.
        put("/n/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\"\nv/list.m3u8\n");
        put_playlist("/n/v/list.m3u8", {"a.ts", "b.ts"});
        put("/n/v/a.ts", segment_bytes(1, 700));
        for (int k = 0; k < 3; ++k)
            put("/b/v/" + std::string(1, char('a' + k)) + ".ts", segment_bytes(k, 1000));
    }

    // The segment requests (GET and HEAD) made so far: every target that is no playlist.
    QStringList segment_gets() const { return segments_of(requests()); }
    QStringList segment_heads() const { return segments_of(heads()); }

private:
    // Keeps order and repeats of the targets passed in, so a segment asked for twice shows up
    // twice in the comparisons.
    static QStringList segments_of(const std::vector<std::string> &targets)
    {
        QStringList list;
        for (const std::string &target : targets) {
            if (!QString::fromStdString(target).endsWith(QLatin1String(".m3u8")))
                list << QString::fromStdString(target);
        }
        return list;
    }
};

// Free space from a fixed figure while it lives, noting the folder asked about.
class FixedFreeSpace {
public:
    explicit FixedFreeSpace(qint64 bytes)
    {
        // The function keeps a pointer to this object, which is why copying is deleted and why the
        // destructor has to clear it. Two of these alive at once would not stack: the later one
        // replaces the earlier, and the first to go clears the setting for both.
        FreeSpaceCheck::set_free_space([this, bytes](const QString &folder) {
            asked = folder;
            return bytes;
        });
    }
    ~FixedFreeSpace() { FreeSpaceCheck::set_free_space({}); }
    FixedFreeSpace(const FixedFreeSpace &) = delete;
    FixedFreeSpace &operator=(const FixedFreeSpace &) = delete;

    // The folder of the latest call only; empty as long as nothing has asked.
    QString asked;
};

// Runs the lesson at url on a downloader saving to root; the shortage it met, if any.
std::optional<DiskSpaceShortage> shortage_of(const QString &root, const QString &url)
{
    // Other exceptions pass through and fail the calling test. An empty result says only that no
    // shortage came out, so a test of success must also check the record and the files.
    DownM3u8 down(root, nullptr, short_timeouts());
    try {
        down.down_message_box(nullptr, url, lesson_id, lesson, grade);
    } catch (const DiskSpaceShortage &shortage) {
        return shortage;
    }
    return std::nullopt;
}

QStringList entries(const QString &folder)
{
    // Hidden entries are listed too, so leftovers with a leading dot are noticed. A folder that
    // does not exist gives an empty list, just like an empty one.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}
} // namespace

class TestFreeSpace : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }
    void estimate_data();
    void estimate();
    void first_segment_fetched_when_head_is_refused();
    void a_missing_save_folder_is_judged_by_the_folder_above();
    void too_little_room_stops_before_the_segments_data();
    void too_little_room_stops_before_the_segments();
    void enough_room_goes_on_data();
    void enough_room_goes_on();
    void a_small_disk_stops_the_lesson();

private:
    // Qt Test calls all slots on one instance, so this capture spans the whole run. Slots run in
    // declaration order: the shortage test searches the lines before enough_room_goes_on has
    // downloaded anything.
    ConsoleCapture console_;
};

void TestFreeSpace::estimate_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QStringList>("heads");
    QTest::addColumn<QStringList>("gets");

    // Byte ranges and bandwidth are answered by the playlists alone, hence no HEAD and no GET. The
    // other two rows cost one HEAD of the first segment.
    QTest::newRow("byte ranges") << "/r/list.m3u8" << qint64(6000) << QStringList() << QStringList();
    QTest::newRow("bandwidth") << "/b/master.m3u8" << qint64(3000000) << QStringList() << QStringList();
    QTest::newRow("first segment") << "/f/list.m3u8" << qint64(20000) << QStringList{"/f/a.ts"} << QStringList();
    QTest::newRow("master without bandwidth") << "/n/master.m3u8" << qint64(1400) << QStringList{"/n/v/a.ts"}
                                              << QStringList();
}

void TestFreeSpace::estimate()
{
    QFETCH(QString, playlist);
    QFETCH(qint64, bytes);
    QFETCH(QStringList, heads);
    QFETCH(QStringList, gets);

    SpaceHost host;
    const std::atomic<bool> cancelled{false};
    HttpFetch fetch(short_timeouts());
    LessonStream stream(fetch, cancelled);
    // The estimate works on the playlist loaded here. Playlist requests themselves are left out of
    // the lists compared below.
    stream.load(host.url(playlist.toStdString()));
    QCOMPARE(FreeSpaceCheck(fetch, cancelled).estimate(stream), bytes);
    QCOMPARE(host.segment_heads(), heads);
    QCOMPARE(host.segment_gets(), gets);
}

void TestFreeSpace::first_segment_fetched_when_head_is_refused()
{
    LocalHttpServer server;
    QStringList requests;
    std::mutex mutex;
    // httplib passes HEAD requests to the Get handlers as well, so this one handler sees both
    // methods and can refuse one of them.
    server.server().Get(".*", [&](const httplib::Request &request, httplib::Response &response) {
        {
            // Handlers run on the server's own threads, while the test reads the list from its
            // thread; the inner block frees the lock before the reply is built.
            const std::lock_guard<std::mutex> lock(mutex);
            requests << QString::fromStdString(request.method + ' ' + request.path);
        }
        if (request.path == "/list.m3u8") {
            response.set_content("#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n#EXT-X-ENDLIST\n",
                                 "application/vnd.apple.mpegurl");
        } else if (request.method == "HEAD") {
            response.status = 405;
        } else {
            response.set_content(std::string(5000, 'G'), "video/mp2t");
        }
    });
    server.start();

    const std::atomic<bool> cancelled{false};
    HttpFetch fetch(short_timeouts());
    LessonStream stream(fetch, cancelled);
    stream.load(server.base_url() + QStringLiteral("/list.m3u8"));
    // With HEAD refused, the 5,000 bytes of the fetched a.ts are counted for both segments.
    QCOMPARE(FreeSpaceCheck(fetch, cancelled).estimate(stream), qint64(10000));
    const std::lock_guard<std::mutex> lock(mutex);
    // The exact sequence matters: HEAD is tried first, GET follows only the refusal, and b.ts is
    // not touched.
    QCOMPARE(requests, (QStringList{"GET /list.m3u8", "HEAD /a.ts", "GET /a.ts"}));
}

void TestFreeSpace::a_missing_save_folder_is_judged_by_the_folder_above()
{
    SpaceHost host;
    const QTemporaryDir dir;
    const std::atomic<bool> cancelled{false};
    HttpFetch fetch(short_timeouts());
    LessonStream stream(fetch, cancelled);
    stream.load(host.url("/r/list.m3u8"));
    // With no free byte the check must throw for a lesson of any size, since the reserve alone is
    // more than that.
    const FixedFreeSpace free_space(0);

    QVERIFY_EXCEPTION_THROWN(FreeSpaceCheck(fetch, cancelled).require(dir.path() + QStringLiteral("/a/b/c"), stream),
                             DiskSpaceShortage);
    // None of a, b and c exists, so the search climbs to the temporary folder, and it creates
    // nothing on the way.
    QCOMPARE(free_space.asked, dir.path());
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/a")));
}

void TestFreeSpace::too_little_room_stops_before_the_segments_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("byte ranges") << "/r/list.m3u8" << qint64(6000)
                                 << QStringLiteral("磁盘空间不足：这一课约需 200.0 MB，可用 200.0 MB");
    // Twice 3,000,000 bytes is 5.7 in units of 1,048,576, on top of a reserve shown as 200.0. In
    // the other rows the 12,000 and 40,000 bytes vanish in the rounding, as does the one missing
    // byte in all three.
    QTest::newRow("bandwidth") << "/b/master.m3u8" << qint64(3000000)
                               << QStringLiteral("磁盘空间不足：这一课约需 205.7 MB，可用 205.7 MB");
    QTest::newRow("first segment") << "/f/list.m3u8" << qint64(20000)
                                   << QStringLiteral("磁盘空间不足：这一课约需 200.0 MB，可用 200.0 MB");
}

void TestFreeSpace::too_little_room_stops_before_the_segments()
{
    QFETCH(QString, playlist);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);

    SpaceHost host;
    const QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/save");
    // Another lesson's kept parts: left as they are.
    write_file(root + QStringLiteral("/cache/older/0.ts"), "kept");
    const qint64 needed = 2 * bytes + reserve;
    // One byte short is the tightest failing case; enough_room_goes_on has the matching rows with
    // exactly enough.
    const FixedFreeSpace free_space(needed - 1);

    const std::optional<DiskSpaceShortage> shortage = shortage_of(root, host.url(playlist.toStdString()));
    QVERIFY(shortage);
    QCOMPARE(shortage->needed(), needed);
    QCOMPARE(shortage->available(), needed - 1);
    QCOMPARE(shortage->cause(), text);
    QVERIFY(!shortage->transient());
    // The save folder already exists because of the kept part written above, so it is asked about
    // itself and not a parent.
    QCOMPARE(free_space.asked, root);

    // Only GETs are ruled out, as the "first segment" row needs its HEAD to learn the size.
    QCOMPARE(host.segment_gets(), QStringList());
    QCOMPARE(entries(root + QStringLiteral("/cache")), QStringList{"older"});
    QCOMPARE(entries(root + QStringLiteral("/cache/older")), QStringList{"0.ts"});
    QVERIFY(!QFileInfo::exists(root + QLatin1Char('/') + grade));
    QVERIFY(!console_.lines().contains(QStringLiteral("开始下载:")));
}

void TestFreeSpace::enough_room_goes_on_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<QStringList>("heads");
    QTest::addColumn<QStringList>("gets");

    const QStringList b = {"/b/v/a.ts", "/b/v/b.ts", "/b/v/c.ts"};
    const QStringList f = {"/f/a.ts", "/f/b.ts", "/f/c.ts", "/f/d.ts"};
    // Free space equal to the need is enough: here 6,000,000 bytes plus the reserve.
    QTest::newRow("bandwidth, just enough") << "/b/master.m3u8" << 2 * qint64(3000000) + reserve << QStringList() << b;
    QTest::newRow("first segment, just enough") << "/f/list.m3u8" << 2 * qint64(20000) + reserve
                                                << QStringList{"/f/a.ts"} << f;
    // Four 10 s segments at the ceiling bitrate: nothing to ask the server.
    const qint64 ceiling = 2 * (FreeSpaceCheck::ceiling_bits_per_second / 8 * 40) + reserve;
    // When even the highest bitrate assumed would fit, the size need not be learned and the HEAD
    // is saved. One byte less, in the next row, brings the HEAD back, and the measured 20,000
    // bytes then fit easily.
    QTest::newRow("room for any bitrate") << "/f/list.m3u8" << ceiling << QStringList() << f;
    QTest::newRow("room short of any bitrate") << "/f/list.m3u8" << ceiling - 1 << QStringList{"/f/a.ts"} << f;
}

void TestFreeSpace::enough_room_goes_on()
{
    QFETCH(QString, playlist);
    QFETCH(qint64, free);
    QFETCH(QStringList, heads);
    QFETCH(QStringList, gets);

    SpaceHost host;
    const QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/save");
    QDir().mkpath(root);
    const FixedFreeSpace free_space(free);

    QVERIFY(!shortage_of(root, host.url(playlist.toStdString())));
    QCOMPARE(host.segment_heads(), heads);
    QStringList fetched = host.segment_gets();
    // Segments may reach the server in any order, so the list is sorted to match the expected
    // names. Sorting keeps repeats, so a second fetch of a segment would still fail the
    // comparison.
    fetched.sort();
    QCOMPARE(fetched, gets);
    QCOMPARE(read_file(root + QStringLiteral("/ydown.txt")), text_lines({lesson + lesson_id}));
    // Exactly one entry, hidden ones counted: the finished lesson with no partial file beside it.
    QCOMPARE(entries(root + QLatin1Char('/') + grade).size(), 1);
}

// The real free space of a small tmpfs, as QStorageInfo reads it.
void TestFreeSpace::a_small_disk_stops_the_lesson()
{
    SpaceHost host;
    const QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/save");
    // Declared after dir and so destroyed before it, ahead of the removal of the temporary folder.
    const SmallDisk disk(root);
    if (!disk.mounted())
        QSKIP("needs root and a tmpfs mount");

    const std::optional<DiskSpaceShortage> shortage = shortage_of(root, host.url("/r/list.m3u8"));
    QVERIFY(shortage);
    QCOMPARE(shortage->needed(), 2 * 6000 + reserve);
    // The file system decides the exact figure, so a range is checked. At most 1 MiB is far below
    // the reserve, which makes the shortage certain even for 6,000 bytes.
    QVERIFY2(shortage->available() > 0 && shortage->available() <= 1024 * 1024,
             qPrintable(QString::number(shortage->available())));
    QCOMPARE(host.segment_gets(), QStringList());
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/cache")));
}

QTEST_GUILESS_MAIN(TestFreeSpace)
#include "tst_freespace.moc"
