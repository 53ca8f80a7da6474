/*
 * Runs whole lesson downloads through DownM3u8 against HTTP hosts started by the test itself, then
 * compares what each run leaves behind: console lines, requests the host saw, files under a
 * temporary save root, and whether the call returned, failed or was cancelled. A typical test
 * publishes a playlist and segments on a MediaHost, builds a Downloader, calls down_message_box
 * inside outcome_of and checks these traces. Expected console output is assembled by the line
 * helpers, so a changed message is edited in one place. Segments are fetched side by side, so
 * request lists are sorted before comparison, while console lines are compared in order.
 */
#include "console.h"
#include "consolecapture.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "duplicateprompt.h"
#include "filelinks.h"
#include "filenames.h"
#include "httpengine.h"
#include "lessoncache.h"
#include "mediahost.h"
#include "opaquesegments.h"
#include "outputfile.h"
#include "shorttimeouts.h"
#include "stdoutcapture.h"
#include "testfiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

#ifdef Q_OS_WIN
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {
// Used as the folder name below the save root; the finished .mp4 and log.txt of a lesson land
// inside it.
const QString grade = QStringLiteral("三年级");
const QString lesson = QStringLiteral("三年级-第1周-语文-古诗两首");
// In ydown.txt the id follows the title with nothing between them, so this lesson's record line is
// its title directly followed by 123.
const QString lesson_id = QStringLiteral("123");

// At most one of the two flags is set, since one call ends in at most one exception. Both stay
// false after a normal return, and that includes a lesson given up after its time-outs, which is
// reported by console lines and log.txt and not by an exception.
struct Outcome {
    bool failed = false;
    bool cancelled = false;
    QString cause;
};

// Turns the way a call ends into a value, so a test can go on to look at files and requests after
// a failure. Just the two download exceptions are caught; another type passes through and ends the
// test function as an unexpected exception.
template <typename Call>
Outcome outcome_of(Call call)
{
    Outcome outcome;
    try {
        call();
    } catch (const DownloadCancelled &) {
        outcome.cancelled = true;
    } catch (const DownloadError &error) {
        outcome.failed = true;
        outcome.cause = error.cause();
    }
    return outcome;
}

// Answers the duplicate question with a fixed value and counts how often it was put. The default
// No makes a recorded lesson download again, as recorded_lesson_downloaded_again_replaces_output
// shows; with Yes, record_lookup sees no segment fetched.
class ScriptedPrompt : public DuplicatePrompt {
public:
    DuplicateAnswer ask(QWidget *, const QString &) override
    {
        ++asked;
        return answer;
    }
    DuplicateAnswer answer = DuplicateAnswer::No;
    int asked = 0;
};

// A downloader on a fresh save root, with its console lines captured.
struct Downloader {
    // The initialisers run in the order the members are declared: dir, root, console, down. So the
    // temporary folder exists before root is built from its path, and console is there before down
    // can print. The save folder is made in the body, after down has been constructed with its
    // path.
    explicit Downloader(DuplicatePrompt *prompt = nullptr)
        : root(dir.path() + QStringLiteral("/save")), down(root, prompt, short_timeouts())
    {
        QDir().mkpath(root);
    }

    QStringList lines() const { return console.lines(); }
    // The helpers below take paths relative to the save root, with forward slashes; an absolute
    // path handed to them would be glued behind the root.
    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    QByteArray read(const QString &relative) const { return read_file(path(relative)); }
    void write(const QString &relative, const QByteArray &bytes) const { write_file(path(relative), bytes); }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
    // Hidden entries are listed too, so a leftover whose name starts with a dot shows up. QDir
    // gives an empty list for a folder that does not exist, so a test that needs the folder itself
    // has to ask exists("cache") as well, as plain_lesson does.
    QStringList cache_entries() const
    {
        return QDir(path(QStringLiteral("cache"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                             QDir::Name);
    }
    // Fits just lessons whose title can stand as a file name unchanged; output_names covers titles
    // that are altered and get the id appended.
    QString output() const { return grade + QLatin1Char('/') + lesson + QStringLiteral(".mp4"); }
    // The lesson's own cache folder, relative to the save root.
    static QString lesson_cache(const QString &url, const QString &id = lesson_id)
    {
        return QStringLiteral("cache/") + LessonCache::key(id, url);
    }
    // The files of the lesson's cache folder but for the sidecars, by name.
    QStringList lesson_cache_files(const QString &url, const QString &id = lesson_id) const
    {
        // Sidecars and the folder's marker are left out by name, so what remains is the parts plus
        // anything that should not be there, such as a half-written file. Subfolders are not
        // listed.
        QStringList files;
        const QDir folder(path(lesson_cache(url, id)));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!LessonCache::is_sidecar_name(name) && name != LessonCache::marker_name())
                files << name;
        }
        return files;
    }
    // The same, each by the last path piece of its address (the hash taken out of its name),
    // and marked when the sidecar that makes it usable is missing.
    QStringList lesson_cache_entries(const QString &url, const QString &id = lesson_id) const
    {
        // Matches a tilde followed by sixteen lower-case hex digits, the piece that keeps cached
        // names of different addresses apart. Static, so the pattern is built once and not at each
        // call.
        static const QRegularExpression hash(QStringLiteral("~[0-9a-f]{16}"));
        QStringList entries;
        // Two byte ranges of one resource have different cached names but read the same once the
        // hash is gone, so they appear as a.ts twice; the list is a count as well as a set of
        // names.
        for (const QString &name : lesson_cache_files(url, id)) {
            // A part without its sidecar gets a suffix, so comparing with a plain list such as
            // {"a.ts"} checks in one step that the part is there and that its sidecar is too.
            const bool noted = QFileInfo::exists(path(lesson_cache(url, id) + QLatin1Char('/') + LessonCache::sidecar_name(name)));
            entries << QString(name).remove(hash) + (noted ? QString() : QStringLiteral(" (no sidecar)"));
        }
        // The files came sorted by their full names; taking the hash out can change which name is
        // smaller, so the shortened ones are sorted again.
        entries.sort();
        return entries;
    }
    // Where the segment at segment_url of the lesson at url is cached, relative to the save root.
    static QString cached(const QString &url, const QString &segment_url, const QString &id = lesson_id)
    {
        return lesson_cache(url, id) + QLatin1Char('/') + LessonCache::part_file_name(segment_url);
    }

    // Declaration order is also what makes the teardown work: members go in reverse, so down ends
    // first, then the console capture, and the temporary folder is deleted last, when the
    // downloader no longer uses it.
    QTemporaryDir dir;
    QString root;
    ConsoleCapture console;
    DownM3u8 down;
};

// The count is that of the segments announced on the console, not of those that arrived: a lesson
// failing at its second segment has printed two of these lines, whatever was fetched beside them.
QStringList download_lines(const QString &name, int segments)
{
    QStringList lines = {QStringLiteral("开始下载:"), name};
    // Segments are numbered from 1 on the console, also where a test names its files from s0.ts.
    for (int k = 1; k <= segments; ++k)
        lines << QStringLiteral("正在下载第%1个分段").arg(k);
    return lines;
}

// The segments of these tests are no media, so the merge joins their bytes as they are.
const QString joined_as_is = QStringLiteral("无法转换为 MP4，已按原样合并：认不出分段的格式");

// The lines of a lesson given up at segment `segments` after its sixth timed-out attempt.
QStringList given_up_lines(const QString &name, const QString &id, int segments)
{
    QStringList lines = download_lines(name, segments);
    // The first attempt's time-out prints nothing, so six time-outs give five lines: one in the
    // singular, then 2 to 5 in the plural.
    lines << QStringLiteral("Reloading for 1 time");
    for (int j = 2; j <= 5; ++j)
        lines << QStringLiteral("Reloading for %1 times").arg(j);
    // The line after the heading is the very text put into log.txt, the id followed by the failure
    // message; the title is not part of it.
    lines << QStringLiteral("下载失败") << QStringLiteral("开始删除已下载ts文件...")
          << QStringLiteral("开始写入下载记录：") << id + QStringLiteral("：下载失败") << QStringLiteral("删除完成...");
    return lines;
}

// Nine lines in a fixed order. The first three, up to the empty one, are out before the merge has
// succeeded, which failed_merge_keeps_earlier_output relies on when it takes mid(0, 3); inserting
// a line near the top changes that test too.
QStringList merge_lines(const QString &name, const QString &id)
{
    return {QStringLiteral("分段下载完成"),      QStringLiteral("开始合并文件"),   QString(),
            joined_as_is,                        QStringLiteral("合并文件完毕..."), QStringLiteral("开始写入下载记录："),
            name + id,                           QStringLiteral("开始删除缓存TS文件..."), QStringLiteral("删除完成...")};
}

// Serves a, b, c (c larger than the merge buffer) at /v/ and returns their bytes.
QList<QByteArray> put_three_segments(MediaHost &site)
{
    // The sizes differ, and so do the seeds given to segment_bytes, so segments joined in the
    // wrong order or cut short cannot produce the expected output.
    const QList<QByteArray> bytes = {segment_bytes(1, 1000), segment_bytes(2, 777), segment_bytes(3, 2600 * 1024)};
    site.put("/v/a.ts", bytes[0]);
    site.put("/v/b.ts", bytes[1]);
    site.put("/v/c.ts", bytes[2]);
    // Tests change the behaviour of a single segment afterwards, with stall, fail or cut_short on
    // its target, and leave the playlist as it is.
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts", "c.ts"});
    return bytes;
}
} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the slot of the same name ending in _data. A new test has to be declared here to run at all,
// and a data slot must keep its partner's name.
class TestDownM3u8 : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test, so what it sets up holds for the whole run.
    void initTestCase() { serve_opaque_segments(); }
    void plain_lesson();
    void earliest_segment_decides_the_outcome();
    void map_applies_only_to_the_segments_after_it();
    void recorded_lesson_downloaded_again_replaces_output();
    void four_segments_in_flight_data();
    void four_segments_in_flight();
    void retries_after_time_outs_data();
    void retries_after_time_outs();
    void all_attempts_time_out();
    void failures_are_not_retried_data();
    void failures_are_not_retried();
    void pages_in_any_letter_case_are_refused_data();
    void pages_in_any_letter_case_are_refused();
    void master_playlist_follows_the_best_variant();
    void playlist_behind_a_redirect_data();
    void playlist_behind_a_redirect();
    void playlist_failures_data();
    void playlist_failures();
    void hostile_segment_uris_stay_in_the_cache();
    void output_names_data();
    void output_names();
    void lessons_equal_but_for_case_keep_two_files();
    void lesson_path_past_260_characters_is_saved_and_recorded();
    void failed_merge_keeps_earlier_output();
    void record_lookup_data();
    void record_lookup();
    void missing_record_file_is_created_empty();
    void record_that_is_not_utf8_fails();
    void torn_last_record_line_is_cut_off_data();
    void torn_last_record_line_is_cut_off();
    void resume_fetches_only_the_missing_segments();
    void resume_keeps_the_parts_the_server_still_has_data();
    void resume_keeps_the_parts_the_server_still_has();
    void tampered_sidecars_are_never_trusted_data();
    void tampered_sidecars_are_never_trusted();
    void folders_and_lines();
    void cancel_while_a_segment_stalls();
    void cancel_during_the_merge();
    void stop_or_close_at_every_moment_data();
    void stop_or_close_at_every_moment();
    void merge_begins_before_the_last_segment_arrives();
    void console_goes_to_standard_output();
    void console_redirects_nest();
    void console_shows_chinese_in_a_chinese_console();
};

// The plain case from start to end, with no prompt and no fault. Later tests change one thing
// about it and compare against the same line helpers.
void TestDownM3u8::plain_lesson()
{
    MediaHost site;
    const QByteArray a = segment_bytes(1, 1000);
    const QByteArray b = segment_bytes(2, 555);
    const QByteArray c = segment_bytes(3, 2600 * 1024);
    site.put("/v/a.ts", a);
    site.put("/v/b.ts", b);
    site.put("/v/c.ts", c);
    // a.ts is listed twice on purpose: a repeated URI is a segment of its own, joined at both
    // places and, as the request list below shows, fetched twice.
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts", "a.ts", "c.ts"});

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(d.read(d.output()), a + b + a + c);
    // The merge writes to a file with .part behind the output's name; after a success that name
    // must be gone.
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({lesson + lesson_id}));
    // The shared cache folder stays after a success, but empty: only the lesson's own folder
    // inside it is removed. Checking both lines matters, since an absent folder would also list as
    // empty.
    QVERIFY(d.exists(QStringLiteral("cache")));
    QCOMPARE(d.cache_entries(), QStringList());
    // log.txt is written for lessons given up after time-outs, so a good download must not create
    // it.
    QVERIFY(!d.exists(grade + QStringLiteral("/log.txt")));
    QCOMPARE(d.lines(), download_lines(lesson, 4) + merge_lines(lesson, lesson_id));
    // Segments travel side by side, so only the playlist's place in the order is fixed.
    std::vector<std::string> requests = site.requests();
    // This has to be checked before the sort, which moves the playlist to the end, as /v/list.m3u8
    // comes after /v/a.ts, /v/b.ts and /v/c.ts.
    QCOMPARE(requests.front(), std::string("/v/list.m3u8"));
    std::sort(requests.begin(), requests.end());
    QCOMPARE(requests, (std::vector<std::string>{"/v/a.ts", "/v/a.ts", "/v/b.ts", "/v/c.ts", "/v/list.m3u8"}));
    // Connections open at the same time have different client ports, so a small set of ports means
    // the connections were reused and not opened anew for each request.
    QVERIFY(site.client_ports().size() <= size_t(FetchSettings::max_host_connections));
    // Without a prompt nobody can have answered for all lessons, so the value is still the one it
    // starts with.
    QCOMPARE(d.down.yes_to_all, 0);
}

// A lesson already in the record is asked about once and, as the prompt says No to skipping it,
// fetched and merged like a new one. The output it had is replaced as a whole.
void TestDownM3u8::recorded_lesson_downloaded_again_replaces_output()
{
    MediaHost site;
    const QList<QByteArray> bytes = put_three_segments(site);

    ScriptedPrompt prompt;
    Downloader d(&prompt);
    const QByteArray line = text_lines({lesson + lesson_id});
    d.write(QStringLiteral("ydown.txt"), line);
    // The old output is longer than the new one, 4,194,304 bytes against 1000 + 777 + 2,662,400 =
    // 2,664,177. If the merge wrote over the old file in place, a tail of x bytes would remain and
    // the comparison would show it.
    d.write(d.output(), QByteArray(4 * 1024 * 1024, 'x'));

    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(prompt.asked, 1);
    QCOMPARE(d.read(d.output()), bytes[0] + bytes[1] + bytes[2]);
    // The record is only appended to: downloading the lesson again adds a second equal line and
    // leaves the first alone.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), line + line);
    // The duplicate notice comes before the heading of the download, so it is printed when the
    // record is looked up and not while segments are fetched.
    QCOMPARE(d.lines(), QStringList{QStringLiteral("重复下载：") + lesson} + download_lines(lesson, 3)
                            + merge_lines(lesson, lesson_id));
}

void TestDownM3u8::four_segments_in_flight_data()
{
    // Each row pairs a fault with the exact console lines it must give. The two faults hit
    // different segments, the second and whichever "missing" names, so they could be combined in a
    // row without getting in each other's way.
    QTest::addColumn<int>("timeouts"); // attempts of the second segment that time out
    QTest::addColumn<int>("missing"); // segment (from 1) that answers 404, 0 for none
    QTest::addColumn<QStringList>("lines");

    const QStringList ten = download_lines(lesson, 10);
    QTest::newRow("all arrive") << 0 << 0 << ten + merge_lines(lesson, lesson_id);
    // A first attempt's time-out prints nothing; the first retry's prints its line.
    QTest::newRow("second times out once") << 1 << 0 << ten + merge_lines(lesson, lesson_id);
    // Index 4 is right behind the second segment's line: the list starts with the heading (0), the
    // title (1), segment 1 (2) and segment 2 (3). The retry line must stand there although
    // segments 3 and 4 are already on their way.
    QStringList retried = ten;
    retried.insert(4, QStringLiteral("Reloading for 1 time"));
    QTest::newRow("second times out twice") << 2 << 0 << retried + merge_lines(lesson, lesson_id);
    QTest::newRow("third answers 404") << 0 << 3 << download_lines(lesson, 3);
}

// Segments travel four at a time over at most four connections, while the console shows
// exactly what fetching them one after another shows.
void TestDownM3u8::four_segments_in_flight()
{
    // Both the concurrency and the order of the console lines are checked in one run, since the
    // point is that the first must not show in the second.
    QFETCH(int, timeouts);
    QFETCH(int, missing);
    QFETCH(QStringList, lines);

    MediaHost site;
    QStringList uris;
    QByteArray whole;
    // Sizes run from 50,001 to 50,010 bytes and the seed changes with them, so two segments
    // swapped in the output would be noticed.
    for (int i = 1; i <= 10; ++i) {
        const std::string target = "/v/s" + std::to_string(i) + ".ts";
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put(target, segment_bytes(i, 50000 + i));
        whole += segment_bytes(i, 50000 + i);
        // In the rows without time-outs this asks for zero stalls, so the call needs no condition
        // of its own.
        if (i == 2)
            site.stall(target, timeouts);
        if (i == missing)
            site.fail(target, 404);
    }
    site.put_playlist("/v/list.m3u8", uris);
    // Set before the download starts, so that the peak of four checked below does not hang on how
    // quickly single answers happen to come back.
    site.hold_until_in_flight(4);

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    // An exact comparison: a smaller peak would mean the segments do not travel side by side, a
    // larger one that the limit is not kept.
    QCOMPARE(site.max_in_flight(), 4);
    QCOMPARE(d.lines(), lines);
    // The failing lesson stops at segment 3: three lines announced, the cause naming s3.ts, no
    // output and an empty record, even if later segments were fetched in the meantime.
    if (missing) {
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.cause, QStringLiteral("服务器返回 404：") + site.url("/v/s3.ts"));
        QVERIFY(!d.exists(d.output()));
        QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
        return;
    }
    QVERIFY2(!outcome.failed && !outcome.cancelled, qPrintable(outcome.cause));
    QCOMPARE(d.read(d.output()), whole);
    QCOMPARE(d.cache_entries(), QStringList());
    if (!timeouts) // a timed-out attempt closes its connection, so the retry opens another
        QVERIFY(site.client_ports().size() <= size_t(FetchSettings::max_host_connections));
    // One request for each time-out and one for the attempt that succeeds; for two time-outs that
    // is three. The other transfers must not cause extra requests for this segment.
    QCOMPARE(site.count("/v/s2.ts"), timeouts + 1);
}

// Ties the number of stalled attempts to what check_down returns and prints. The result is 1 with
// no time-out and also with one; from then on it equals the number of time-outs, always one more
// than the lines printed: three stalls give 3 and two lines.
void TestDownM3u8::retries_after_time_outs_data()
{
    QTest::addColumn<int>("stalls");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("first attempt") << 0 << 1 << QStringList();
    QTest::newRow("first retry") << 1 << 1 << QStringList();
    QTest::newRow("second retry") << 2 << 2 << QStringList{"Reloading for 1 time"};
    QTest::newRow("third retry") << 3 << 3 << QStringList{"Reloading for 1 time", "Reloading for 2 times"};
}

// Calls check_down directly, without a playlist, a lesson cache or a record, so the counting of
// attempts is seen by itself.
void TestDownM3u8::retries_after_time_outs()
{
    QFETCH(int, stalls);
    QFETCH(int, result);
    QFETCH(QStringList, lines);

    MediaHost site;
    site.put("/slow.ts", ts_bytes("the bytes"));
    site.stall("/slow.ts", stalls);

    Downloader d;
    const QString target = d.path(QStringLiteral("seg.ts"));
    // The target is an absolute path straight below the save root; check_down puts the finished
    // bytes there under exactly that name.
    QCOMPARE(d.down.check_down(site.url("/slow.ts"), target), result);
    QCOMPARE(d.lines(), lines);
    QCOMPARE(d.read(QStringLiteral("seg.ts")), ts_bytes("the bytes"));
    // Each stalled attempt is a request the host counts, and the one that succeeds is the last:
    // nothing is asked for again afterwards.
    QCOMPARE(site.count("/slow.ts"), stalls + 1);
}

// Segments travel side by side, but the outcome is that of fetching them one by one: the
// earliest segment that ends the walk decides, not the first to end in time. Segment 1
// stalls on every attempt while segment 3 answers 404 at once: the lesson is given up.
void TestDownM3u8::earliest_segment_decides_the_outcome()
{
    // The files are named from 0 here, so s1.ts is the second segment on the console and s3.ts the
    // fourth. That is why the expected lines below are those for two segments.
    MediaHost site;
    QStringList uris;
    for (int i = 0; i < 4; ++i) {
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000));
    }
    site.put_playlist("/v/list.m3u8", uris);
    // The two faults race on purpose: the 404 is known at once, while the stall needs all six
    // attempts to run out. Reporting the first fault in time would make this lesson a failure with
    // a cause.
    site.stall("/v/s1.ts", MediaHost::every_time);
    site.fail("/v/s3.ts", 404);

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    // Giving up is a normal return: neither flag is set, and the caller learns of it through the
    // lines and log.txt only.
    QVERIFY2(!outcome.failed && !outcome.cancelled, qPrintable(outcome.cause));
    QCOMPARE(d.lines(), given_up_lines(lesson, lesson_id, 2));
    QCOMPARE(d.read(grade + QStringLiteral("/log.txt")), text_lines({lesson_id + QStringLiteral("：下载失败")}));
    // A given-up lesson is noted in log.txt in its grade's folder and not in ydown.txt, so it is
    // not taken for downloaded at the next start.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
}

// An initialisation section goes in front of the segments after its tag only: "0.ts",
// then the map, then "1.m4s" joins as segment 0, the section, segment 1.
void TestDownM3u8::map_applies_only_to_the_segments_after_it()
{
    // An MP4 box of the given type and size, its inside marked.
    auto box = [](const char *type, int size, char inside) {
        // An MP4 box starts with its size as four big-endian bytes and then a four-letter type.
        // The first two size bytes are zero here, so sizes must stay below 65,536; 300 becomes 00
        // 00 01 2C. The explicit length 2 is needed because a C string would end at its first zero
        // byte.
        QByteArray bytes(size, inside);
        bytes.replace(0, 8, QByteArray("\0\0", 2) + char(size >> 8) + char(size & 0xff) + type);
        return bytes;
    };
    MediaHost site;
    // The three pieces are easy to tell apart: made-up segment bytes, a ftyp box filled with i and
    // a moof box filled with f. The order in the output is therefore readable from a failed
    // comparison.
    const QByteArray plain = segment_bytes(0, 1000);
    const QByteArray section = box("ftyp", 300, 'i');
    const QByteArray fragment = box("moof", 500, 'f');
    site.put("/v/0.ts", plain);
    site.put("/v/init.mp4", section);
    site.put("/v/1.m4s", fragment);
    // Written out by hand because the place of the map tag between the two segments is what is
    // tested; put_playlist is given segment names only.
    site.put("/v/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n0.ts\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                             "#EXTINF:2,\n1.m4s\n#EXT-X-ENDLIST\n");

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY2(!outcome.failed, qPrintable(outcome.cause));
    const QByteArray output = d.read(d.output());
    // Looked at first so that a section put at the head of the whole file, and not in front of
    // segment 1, fails on a line of its own before the full comparison.
    QVERIFY(!output.startsWith(section));
    QCOMPARE(output, plain + section + fragment);
}

// One segment uses up its attempts and the lesson is given up. Besides the lines and the log, the
// test guards what must survive: the earlier output, foreign files in the cache folder and the
// segments already fetched.
void TestDownM3u8::all_attempts_time_out()
{
    MediaHost site;
    put_three_segments(site);
    // Six stalls are exactly as many as there are attempts; a seventh request would be answered
    // normally, and the lesson would then succeed.
    site.stall("/v/b.ts", 6);

    Downloader d;
    // An output from before has to stay as it was, because the new one is built under another name
    // and takes its place only when it is complete.
    d.write(d.output(), "earlier download");
    // A file put into the shared cache folder by somebody else. Cleaning up may touch the lesson's
    // own folder only, never the siblings next to it.
    d.write(QStringLiteral("cache/notes.txt"), "the user's own");

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY2(!outcome.failed && !outcome.cancelled, qPrintable(outcome.cause));
    QCOMPARE(d.lines(), given_up_lines(lesson, lesson_id, 2));
    QCOMPARE(site.count("/v/b.ts"), 6);
    QCOMPARE(d.read(grade + QStringLiteral("/log.txt")), text_lines({lesson_id + QStringLiteral("：下载失败")}));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QCOMPARE(d.read(d.output()), QByteArray("earlier download"));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    // The user's file stays, and so does the lesson's folder, ready for the next start.
    const QString url = site.url("/v/list.m3u8");
    QCOMPARE(d.cache_entries(), (QStringList{LessonCache::key(lesson_id, url), "notes.txt"}));
    QCOMPARE(d.read(QStringLiteral("cache/notes.txt")), QByteArray("the user's own"));
    // Just the segment before the failing one is kept. The third may have been fetched meanwhile,
    // but parts behind the point of failure are not left in the folder.
    QCOMPARE(d.lesson_cache_entries(url), QStringList{"a.ts"});
}

void TestDownM3u8::failures_are_not_retried_data()
{
    // The causes hold placeholders, {site} and {b}, because the host's port and the temporary
    // folder are not known when the rows are made. They are fragments as well: the wording after
    // the opening bracket comes from the system or the transfer library.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("requests");
    QTest::newRow("error status") << QStringLiteral("404") << QStringLiteral("服务器返回 404：{site}/v/b.ts") << 1;
    QTest::newRow("short body") << QStringLiteral("short") << QStringLiteral("传输中断：{site}/v/b.ts（transfer closed with") << 1;
    // The request count is 1 here too: the segment is fetched, and the trouble shows only when its
    // bytes are to be put in place.
    QTest::newRow("cache file cannot be written") << QStringLiteral("folder")
                                                  << QStringLiteral("无法写入 {b}（") << 1;
}

// Errors other than time-outs end the lesson at the first attempt. Each row spoils segment b in
// its own way, and the checks afterwards are the same for the three.
void TestDownM3u8::failures_are_not_retried()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    QFETCH(int, requests);

    MediaHost site;
    const QList<QByteArray> bytes = put_three_segments(site);
    if (fault == QLatin1String("404"))
        site.fail("/v/b.ts", 404);
    else if (fault == QLatin1String("short"))
        site.cut_short("/v/b.ts", 10000, "a few bytes");

    Downloader d;
    const QString url = site.url("/v/list.m3u8");
    const QString cache = Downloader::lesson_cache(url);
    if (fault == QLatin1String("folder")) {
        // The lesson's folder from an earlier start, with a folder where segment b goes.
        QDir().mkpath(d.path(QStringLiteral("cache")));
        // Opened through LessonCache and not merely created with mkpath, so the folder is set up
        // the way the tool sets up its own before the obstacle is put into it.
        LessonCache(d.path(QStringLiteral("cache")), LessonCache::key(lesson_id, url)).open();
        // A folder under the segment's file name cannot be replaced by a file, so storing b fails
        // on any system. It does not disturb the listing below, which takes files only.
        QDir().mkpath(d.path(Downloader::cached(url, site.url("/v/b.ts"))));
    }

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY(outcome.failed);
    // The placeholders are filled in now that the host and the save root exist. {b} becomes the
    // full path of b's cached file.
    cause.replace(QStringLiteral("{site}"), site.base_url())
        .replace(QStringLiteral("{b}"), d.path(Downloader::cached(url, site.url("/v/b.ts"))));
    QVERIFY2(outcome.cause.contains(cause), qPrintable(outcome.cause));
    QCOMPARE(site.count("/v/b.ts"), requests);
    // The segment before the failure is kept byte for byte, so that a later start need not fetch
    // it again.
    QCOMPARE(d.read(Downloader::cached(url, site.url("/v/a.ts"))), bytes[0]);
    // Nothing half-written under a segment's name or beside it, and nothing of the
    // segments after the failure, though they may have been fetched side by side.
    QCOMPARE(d.lesson_cache_entries(url), QStringList{"a.ts"});
    // Two segments announced and no retry line: for these faults the console shows nothing but the
    // lesson's start, the cause being left to the exception.
    QCOMPARE(d.lines(), download_lines(lesson, 2));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    // log.txt belongs to the time-out case; a lesson ended by an error must not appear in it.
    QVERIFY(!d.exists(grade + QStringLiteral("/log.txt")));
}

// An error page sent as an octet stream, its markup in capitals or mixed case, is refused as
// a page wherever it stands in for a part: a ".ts" is told it got a page, not that its sync
// byte is missing, and a page of exactly 16 bytes is no key.
void TestDownM3u8::pages_in_any_letter_case_are_refused_data()
{
    // Each kind of part is crossed with each page, four times four rows. The row name joins both,
    // so a failing row says which part and which page it was.
    QTest::addColumn<QString>("part");
    QTest::addColumn<QByteArray>("page");

    // The first page is 16 bytes long with its line end, 15 characters and a newline, just the
    // length of an AES-128 key. Checking the length alone would accept it as a key.
    const QList<QPair<const char *, QByteArray>> pages = {
        {"<!DOCTYPE html>", "<!DOCTYPE html>\n"},
        {"<HTML>", "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD></HTML>\n"},
        {"mixed case after a BOM and blank lines", "\xEF\xBB\xBF\r\n\t <!DocType Html><Html lang=\"zh\"></Html>"},
        {"<Html> alone", "<Html>\n<Body>busy</Body>\n</Html>\n"},
    };
    for (const char *part : {"segment .ts", "segment named by no extension", "initialisation section", "key"}) {
        for (const auto &page : pages)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(part), QLatin1String(page.first))))
                << QString::fromLatin1(part) << page.second;
    }
}

void TestDownM3u8::pages_in_any_letter_case_are_refused()
{
    // The part under test is served as a page while anything else the playlist names is good data,
    // so the refusal can only come from that part.
    QFETCH(QString, part);
    QFETCH(QByteArray, page);

    MediaHost site;
    // A fragment box a demuxer would take for the start of an MP4 segment.
    QByteArray box(64, '\0');
    // The box gets its own full length as its size, 64 in the last of the four big-endian size
    // bytes, and the type moof behind it.
    box[3] = 64;
    box.replace(4, 4, "moof");
    std::string bad;
    QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    // Every branch sets the target that will hold the page and adds the playlist lines leading to
    // it. The final branch takes the key, so a new kind of part needs a branch before it.
    if (part == QLatin1String("segment .ts")) {
        bad = "/v/b.ts";
        playlist += "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n";
        // A good segment stands first, so the page is met as the second part of a lesson already
        // under way.
        site.put("/v/a.ts", segment_bytes(1, 1000));
    } else if (part == QLatin1String("segment named by no extension")) {
        bad = "/v/chunk";
        playlist += "#EXTINF:2,\nchunk\n";
    } else if (part == QLatin1String("initialisation section")) {
        bad = "/v/init.mp4";
        playlist += "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n";
        site.put("/v/a.m4s", box);
    } else {
        bad = "/v/k.key";
        playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:2,\na.ts\n";
        // 1024 bytes are 64 whole AES blocks of 16, so the segment's length gives no reason of its
        // own to refuse it.
        site.put("/v/a.ts", segment_bytes(1, 1024));
    }
    site.put("/v/list.m3u8", playlist + "#EXT-X-ENDLIST\n");
    site.put(bad, page); // as an octet stream: only its bytes tell what it is

    Downloader d;
    const QString url = site.url("/v/list.m3u8");
    const Outcome outcome = outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); });
    QVERIFY(outcome.failed);
    // The key has a message of its own, as a key is judged by being text where 16 raw bytes are
    // expected; the other parts share the one about a page in place of media data.
    const QString what = part == QLatin1String("key") ? QStringLiteral("收到的是文本（网页）而不是 16 字节的密钥")
                                                      : QStringLiteral("收到的是网页而不是媒体数据");
    QCOMPARE(outcome.cause, what + QStringLiteral("：") + site.url(bad));
    // A page counts as an answer and not as a time-out, so it is not asked for again within the
    // same run.
    QCOMPARE(site.count(bad), 1);
    // The page is kept nowhere: the next start asks for the part again.
    const QString page_name = QString::fromStdString(bad).section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
    // The name is cut down to its stem, /v/init.mp4 to init and /v/chunk to chunk, and used as a
    // filter. Good parts such as a.ts may still be listed; only entries of the refused part must
    // be absent.
    QCOMPARE(d.lesson_cache_entries(url).filter(page_name), QStringList());
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
}

// The variant with the highest bandwidth is taken, and of two equal ones the first listed: hi and
// hi2 both offer 2,000,000, and hi is followed. The codecs value of hi holds a comma inside
// quotes, which must not end the attribute early.
void TestDownM3u8::master_playlist_follows_the_best_variant()
{
    MediaHost site;
    site.put("/m/master.m3u8", "#EXTM3U\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=500000\nlow/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"avc1.4d401f,mp4a.40.2\"\nhi/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=2000000\nhi2/index.m3u8\n"
                               "#EXT-X-STREAM-INF:BANDWIDTH=1000000\nmid/index.m3u8\n");
    // The segments of low and hi2 are not served and mid has not even a playlist, so following
    // another variant ends in a 404 and not in a similar-looking success.
    site.put_playlist("/m/low/index.m3u8", {"s0.ts"});
    site.put_playlist("/m/hi2/index.m3u8", {"s0.ts"});
    // Segment addresses count from the variant's own playlist: below /m/hi/ the URI
    // ../shared/s1.ts leads to /m/shared/s1.ts.
    site.put_playlist("/m/hi/index.m3u8", {"s0.ts", "../shared/s1.ts"});
    site.put("/m/hi/s0.ts", segment_bytes(1, 300));
    site.put("/m/shared/s1.ts", segment_bytes(2, 400));

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/m/master.m3u8"), lesson_id, lesson, grade);

    QCOMPARE(d.read(d.output()), segment_bytes(1, 300) + segment_bytes(2, 400));
    // The two playlists in turn, then the segments, which travel side by side.
    std::vector<std::string> requests = site.requests();
    // Guards the sort, which starts at the third element and would run past the end of a shorter
    // list.
    QVERIFY(requests.size() >= 2);
    std::sort(requests.begin() + 2, requests.end());
    QCOMPARE(requests, (std::vector<std::string>{"/m/master.m3u8", "/m/hi/index.m3u8", "/m/hi/s0.ts",
                                                 "/m/shared/s1.ts"}));
    // Following a master playlist leaves no trace on the console; the lines are those of a plain
    // lesson with two segments.
    QCOMPARE(d.lines(), download_lines(lesson, 2) + merge_lines(lesson, lesson_id));
}

// Relative URIs count from where the playlist finally came from: under the address
// first asked for, on another host, nothing else is served.
void TestDownM3u8::playlist_behind_a_redirect_data()
{
    // final_target is where the redirect leads, and segment_folder is where the media playlist
    // found from there lies. For the master playlist they differ, since its variant sits one
    // folder deeper, in hi/.
    QTest::addColumn<QByteArray>("final_target");
    QTest::addColumn<QByteArray>("segment_folder");

    QTest::newRow("media playlist") << QByteArray("/real/list.m3u8") << QByteArray("/real/");
    QTest::newRow("master playlist") << QByteArray("/real/master.m3u8") << QByteArray("/real/hi/");
}

void TestDownM3u8::playlist_behind_a_redirect()
{
    QFETCH(QByteArray, final_target);
    QFETCH(QByteArray, segment_folder);
    const std::string folder = segment_folder.toStdString();

    MediaHost site;
    // Served in both rows, though only the second is led to it; the media playlist is put wherever
    // the row says.
    site.put("/real/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000000\nhi/list.m3u8\n");
    site.put_playlist(folder + "list.m3u8", {"a.ts", "b.ts"});
    site.put(folder + "a.ts", segment_bytes(1, 300));
    site.put(folder + "b.ts", segment_bytes(2, 400));

    LocalHttpServer jumper;
    // The handler runs on the server's threads while the test reads the list on its own, so both
    // sides take this mutex.
    std::mutex mutex;
    std::vector<std::string> jumper_requests;
    const std::string final_url = site.url(final_target.toStdString()).toStdString();
    // The pattern catches every GET. Only the lesson's address is redirected, and anything else
    // gets a 404, so a segment resolved against the first address would end the download.
    jumper.server().Get(".*", [&](const httplib::Request &request, httplib::Response &response) {
        {
            // The inner block lets the lock go before the answer is prepared; it has to cover no
            // more than the push.
            std::lock_guard<std::mutex> lock(mutex);
            jumper_requests.push_back(request.target);
        }
        if (request.target == "/lesson/list.m3u8")
            response.set_redirect(final_url);
        else
            response.status = 404;
    });
    jumper.start();

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, jumper.base_url() + QStringLiteral("/lesson/list.m3u8"), lesson_id, lesson,
                                grade);
    });

    QVERIFY2(!outcome.failed, qPrintable(outcome.cause));
    QCOMPARE(d.read(d.output()), segment_bytes(1, 300) + segment_bytes(2, 400));
    QCOMPARE(site.count(folder + "a.ts"), 1);
    QCOMPARE(site.count(folder + "b.ts"), 1);
    std::lock_guard<std::mutex> lock(mutex);
    // The first host must have been asked exactly once: not for segments, and not for the playlist
    // again after the redirect.
    QCOMPARE(jumper_requests, std::vector<std::string>{"/lesson/list.m3u8"});
}

void TestDownM3u8::playlist_failures_data()
{
    // An address beginning with a slash is put behind the host's base address, any other is used
    // as it stands. %1 in a cause stands for that base address; a cause without it is just a piece
    // of the message.
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("cause");

    QTest::newRow("no segments") << QStringLiteral("/p/empty.m3u8")
                                 << QStringLiteral("播放列表中没有媒体分段");
    QTest::newRow("missing playlist") << QStringLiteral("/p/missing.m3u8")
                                      << QStringLiteral("无法读取播放列表：服务器返回 404：%1/p/missing.m3u8");
    QTest::newRow("not a playlist") << QStringLiteral("/p/page.html")
                                    << QStringLiteral("无法读取播放列表：%1/p/page.html 不是 HLS 播放列表");
    QTest::newRow("sample encryption") << QStringLiteral("/p/key.m3u8")
                                       << QStringLiteral("不支持这种加密的分段（EXT-X-KEY METHOD=SAMPLE-AES）");
    QTest::newRow("byte range continuing nothing")
        << QStringLiteral("/p/range.m3u8")
        << QStringLiteral("无法读取播放列表：%1/p/range.m3u8 第 2 行：EXT-X-BYTERANGE 没有偏移");
    // The variant's playlist meets the same checks as one asked for directly: encryption that is
    // not supported is found behind the master as well.
    QTest::newRow("encrypted variant") << QStringLiteral("/p/master-key.m3u8") << QStringLiteral("EXT-X-KEY");
    QTest::newRow("sound only in a separate playlist") << QStringLiteral("/p/master-audio.m3u8")
                                                       << QStringLiteral("单独的音频播放列表");
    QTest::newRow("variant without segments") << QStringLiteral("/p/master-empty.m3u8")
                                              << QStringLiteral("播放列表中没有媒体分段");
    QTest::newRow("master below a master") << QStringLiteral("/p/master-master.m3u8")
                                           << QStringLiteral("本身又是主播放列表");
    QTest::newRow("master naming no stream") << QStringLiteral("/p/master-none.m3u8")
                                             << QStringLiteral("中没有任何码流");
    // The last two rows never reach the host: one has another scheme and the other none, and both
    // are refused as no complete http or https address.
    QTest::newRow("not an http address") << QStringLiteral("file:///etc/hostname")
                                         << QStringLiteral("不是完整的 http 或 https 地址：file:///etc/hostname");
    QTest::newRow("relative address") << QStringLiteral("p/key.m3u8")
                                      << QStringLiteral("不是完整的 http 或 https 地址");
}

void TestDownM3u8::playlist_failures()
{
    QFETCH(QString, address);
    QFETCH(QString, cause);

    MediaHost site;
    // Shared tail of several playlists. It names a segment that really is served, so the zero
    // requests checked further down mean it was never asked for, and not that it could not be had.
    const QByteArray segment = "#EXTINF:10,\ns.ts\n";
    site.put("/p/empty.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-ENDLIST\n");
    // One line of the page reads like a segment name. It must not be taken for one, as the text
    // does not start as an HLS playlist does.
    site.put("/p/page.html", "<html><body>\ns.ts\n</body></html>");
    site.put("/p/key.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n" + segment);
    site.put("/p/range.m3u8", "#EXTM3U\n#EXT-X-BYTERANGE:100\n" + segment);
    // The variant below this master would be refused too, for its encryption. The expected cause
    // speaks of the separate audio, so that is found without the variant's own fault being
    // reported.
    site.put("/p/master-audio.m3u8", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"empty.m3u8\"\n"
                                     "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nkey.m3u8\n");
    site.put("/p/master-key.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nkey.m3u8\n");
    site.put("/p/master-empty.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nempty.m3u8\n");
    site.put("/p/master-master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster-key.m3u8\n");
    // A stream tag with no address line after it: the playlist counts as a master but offers
    // nothing to follow.
    site.put("/p/master-none.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n");
    site.put("/p/s.ts", ts_bytes("segment"));

    Downloader d;
    const QString url = address.startsWith(QLatin1Char('/')) ? site.base_url() + address : address;
    const Outcome outcome = outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); });

    QVERIFY(outcome.failed);
    // arg is called only where %1 occurs, since QString warns about an argument it has no place
    // for.
    QVERIFY2(outcome.cause.contains(cause.contains(QLatin1String("%1")) ? cause.arg(site.base_url()) : cause),
             qPrintable(outcome.cause));
    QCOMPARE(site.count("/p/s.ts"), 0);
    // These failures come before the download proper begins: no line is printed, and neither the
    // cache nor the grade's folder has been made.
    QCOMPARE(d.lines(), QStringList());
    QVERIFY(!d.exists(QStringLiteral("cache")));
    QVERIFY(!d.exists(grade));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
}

// Segment URIs that climb out of the folder, name another host or hold separators must be fetched
// from where they really point, yet stored only inside the lesson's cache folder. Nine such URIs
// are fetched in one failing and one successful lesson.
void TestDownM3u8::hostile_segment_uris_stay_in_the_cache()
{
    MediaHost site;
    MediaHost other;
    const QString elsewhere = other.base_url() + QStringLiteral("/o/y.ts");
    // Takes the port as the piece after the last colon of the host's address. The URI has no
    // scheme, so the one of the playlist applies.
    const QString protocol_relative = QStringLiteral("//127.0.0.1:%1/o/z.ts").arg(other.url("").section(':', -1));
    const QStringList uris = {QStringLiteral("../x"), QStringLiteral("/abs/x"), QStringLiteral("x?a=/b"),
                              QStringLiteral("."),    QStringLiteral(".."),     elsewhere,
                              QStringLiteral("x"),    protocol_relative,        QStringLiteral("..\\x")};
    // In the same order as the URIs: entry i is where URI i leads from /v/. So ../x becomes /x, a
    // single dot /v/ and two dots /. The backslash is no separator in a URL, so ..\x stays one
    // name and is sent as %5C. Adding a URI means adding its target at the same position.
    const std::vector<std::pair<MediaHost *, std::string>> targets = {
        {&site, "/x"},      {&site, "/abs/x"},  {&site, "/v/x?a=/b"},
        {&site, "/v/"},     {&site, "/"},       {&other, "/o/y.ts"},
        {&site, "/v/x"},    {&other, "/o/z.ts"}, {&site, "/v/..%5Cx"}};
    QByteArray all;
    for (size_t i = 0; i < targets.size(); ++i) {
        // Sizes from 100 to 108 and a seed for each, so a segment stored under another's name
        // would be seen.
        targets[i].first->put(targets[i].second, segment_bytes(int(i), 100 + int(i)));
        all += segment_bytes(int(i), 100 + int(i));
    }
    // The extra name at the end is not served. The nine before it are all fetched first, and the
    // failure then keeps them in the cache where they can be looked at.
    site.put_playlist("/v/fails.m3u8", uris + QStringList{QStringLiteral("missing.ts")});
    site.put_playlist("/v/list.m3u8", uris);

    Downloader d;
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/fails.m3u8"), QStringLiteral("1"), lesson, grade);
    });
    QVERIFY2(outcome.cause.contains(QStringLiteral("服务器返回 404")), qPrintable(outcome.cause));

    // The failed lesson leaves its segments in its cache folder, one file per URI, nothing elsewhere.
    const QString failed = site.url("/v/fails.m3u8");
    QStringList expected;
    for (int i = 0; i < uris.size(); ++i) {
        // Resolves the URI the way Qt does and encodes it fully, since the cached name is taken
        // from the absolute address and not from the text in the playlist.
        const QString absolute = QUrl(failed).resolved(QUrl(uris.at(i), QUrl::TolerantMode)).toString(QUrl::FullyEncoded);
        const QString name = LessonCache::part_file_name(absolute);
        expected << name;
        QCOMPARE(d.read(Downloader::lesson_cache(failed, QStringLiteral("1")) + QLatin1Char('/') + name),
                 segment_bytes(i, 100 + i));
    }
    expected.sort();
    // Joined into one string, so a mismatch prints the complete lists. Equal lists also prove one
    // file for each URI: x, /x and /abs/x end in the same name but did not overwrite each other.
    QCOMPARE(d.lesson_cache_files(failed, QStringLiteral("1")).join(QLatin1Char('|')), expected.join(QLatin1Char('|')));
    QCOMPARE(d.cache_entries(), QStringList{LessonCache::key(QStringLiteral("1"), failed)});
    // Looks one level above the save root, where a name with ../ in it would have landed.
    QCOMPARE(QDir(d.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"save"});
    QCOMPARE(QDir(d.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"cache", "ydown.txt", grade}));

    // Another id and another address, so this lesson has a cache folder of its own. It is gone
    // after the success, while the folder of the failed lesson stays for a later start.
    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QStringLiteral("2"), lesson, grade);
    QCOMPARE(d.read(d.output()), all);
    QCOMPARE(d.cache_entries(), QStringList{LessonCache::key(QStringLiteral("1"), failed)});
}

void TestDownM3u8::output_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    // The slash, the two angle brackets and the question mark each turn into an underscore, while
    // the full-width colon may stay. As the name was changed, a tilde and the id go behind it,
    // which keeps it apart from other titles that would end up the same.
    QTest::newRow("refused characters") << QStringLiteral("三年级-第1周-数学-1/2：分数<上>?")
                                        << QStringLiteral("三年级-第1周-数学-1_2：分数_上__~123.mp4");
    // The title has 11 + 120 = 131 characters and is cut to 83 before the id. In UTF-8 those 83
    // are 25 + 72 × 3 = 241 bytes, 249 with ~123.mp4 and 254 with .part behind it, just within the
    // 255 bytes common file systems allow for a name.
    const QString long_name = QStringLiteral("三年级-第1周-语文-") + QString(120, QChar(0x8bfe));
    QTest::newRow("too long") << long_name << long_name.left(83) + QStringLiteral("~123.mp4");
}

void TestDownM3u8::output_names()
{
    QFETCH(QString, name);
    QFETCH(QString, file);

    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, name, grade);
    // The list must hold exactly this file, so nothing is left under the unaltered name or a
    // partial one.
    QCOMPARE(QDir(d.path(grade)).entryList(QDir::Files), QStringList{file});
    QCOMPARE(d.read(grade + QLatin1Char('/') + file), ts_bytes("bytes"));
    // The record keeps the title as it was given and not the file name made from it; otherwise a
    // later lookup by title would not find the lesson.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({name + lesson_id}));
}

// Two titles that differ only in the case of a letter would share one file where the file system
// ignores case. The second lesson therefore gets its id behind the name, on any system.
void TestDownM3u8::lessons_equal_but_for_case_keep_two_files()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("lower case"));
    site.put_playlist("/v/a.m3u8", {"a.ts"});
    site.put("/v/b.ts", ts_bytes("upper case"));
    site.put_playlist("/v/b.m3u8", {"b.ts"});
    // The titles differ in one letter, and the ids differ as well, so the record can tell the two
    // lessons apart.
    const QString lower = QStringLiteral("七年级-第1周-英语-unit a");
    const QString upper = QStringLiteral("七年级-第1周-英语-Unit A");

    Downloader d;
    d.down.down_message_box(nullptr, site.url("/v/a.m3u8"), QStringLiteral("701"), lower, grade);
    d.down.down_message_box(nullptr, site.url("/v/b.m3u8"), QStringLiteral("702"), upper, grade);
    // Downloaded again, the lesson replaces its own file.
    site.put("/v/b.ts", ts_bytes("upper case again"));
    // By now the record holds this lesson, and without a prompt it is simply downloaded again. It
    // must find its own file ~702 and not take the name of the other or make a third.
    d.down.down_message_box(nullptr, site.url("/v/b.m3u8"), QStringLiteral("702"), upper, grade);

    // Upper case comes before lower case in this sort, so the file with the id is listed first.
    QCOMPARE(QDir(d.path(grade)).entryList(QDir::Files, QDir::Name),
             (QStringList{upper + QStringLiteral("~702.mp4"), lower + QStringLiteral(".mp4")}));
    QCOMPARE(d.read(grade + QLatin1Char('/') + lower + QStringLiteral(".mp4")), ts_bytes("lower case"));
    QCOMPARE(d.read(grade + QLatin1Char('/') + upper + QStringLiteral("~702.mp4")), ts_bytes("upper case again"));
}

// Windows' own calls stop at 260 characters unless given the long form of a path.
void TestDownM3u8::lesson_path_past_260_characters_is_saved_and_recorded()
{
    // No Downloader here, because the save root has to lie much deeper than the one it builds.
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("first"));
    site.put("/v/b.ts", ts_bytes("second"));
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts"});

    QTemporaryDir dir;
    // Four folders of 40 characters with a slash each add 164 to the temporary path; grade folder,
    // title and extension then bring the output past the limit.
    QString root = dir.path();
    for (int depth = 0; depth < 4; ++depth)
        root += QLatin1Char('/') + QString(40, QChar(0x4fdd + depth));
    QVERIFY(QDir().mkpath(root));
    const QString title = QStringLiteral("三年级-第1周-语文-") + QString(200, QChar(0x8bfe));
    const QString output = root + QLatin1Char('/') + grade + QLatin1Char('/') + FileNames::output_file_name(title, lesson_id);
    // Makes sure the test tests what it says: with shorter names it would pass without ever
    // meeting a long path.
    QVERIFY(output.size() > 260);

    ConsoleCapture console;
    DownM3u8 down(root, nullptr, short_timeouts());
    down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, title, grade);

    QCOMPARE(read_file(output), ts_bytes("first") + ts_bytes("second"));
    QVERIFY(read_file(root + QStringLiteral("/ydown.txt")).startsWith((title + lesson_id).toUtf8()));
    // The file name had to be cut, but the record is searched with the full title, so the lesson
    // is still found.
    QVERIFY(down.exist_id(lesson_id, {title}));
    QCOMPARE(QDir(root + QStringLiteral("/cache")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A merge that fails halfway must leave the earlier output and the record as they were, and no
// partial file. The failure is brought about by taking away a segment file at a known console
// line.
void TestDownM3u8::failed_merge_keeps_earlier_output()
{
    MediaHost site;
    put_three_segments(site);

    Downloader d;
    d.write(d.output(), "earlier download");
    // Once every segment is in, a segment file disappears, so the merge cannot read it.
    const QString vanishing = d.path(Downloader::cached(site.url("/v/list.m3u8"), site.url("/v/a.ts")));
    // The callback runs as the line is written, so the file is gone before the downloader goes on
    // from there.
    d.console.on_line = [vanishing](const QString &line) {
        if (line == QStringLiteral("开始合并文件"))
            QFile::remove(vanishing);
    };

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY(outcome.failed);
    // The path of the removed file must be in the cause, right behind the words that it cannot be
    // read; the reason given by the system may follow.
    QVERIFY2(outcome.cause.startsWith(QStringLiteral("无法读取 ") + vanishing), qPrintable(outcome.cause));
    QCOMPARE(d.read(d.output()), QByteArray("earlier download"));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    // The console stops after the third merge line, the empty one: no word of a finished merge and
    // nothing about a record.
    QCOMPARE(d.lines(), download_lines(lesson, 3) + merge_lines(lesson, lesson_id).mid(0, 3));
}

// A lesson counts as recorded only by a line of its own: one of its file names followed by
// its id. Ids and titles that share their tails with another lesson's are that lesson's.
void TestDownM3u8::record_lookup_data()
{
    // Each row is one record file and one question put to it. Most are near misses, where looking
    // for the id or title anywhere in a line, or just at its end, would give the wrong answer.
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("earlier"); // the names earlier versions gave the lesson
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("recorded");

    const QString poem = QStringLiteral("三年级-第1周-语文-古诗");
    // The lesson's whole line, title and id without a separator. As nothing marks where one ends
    // and the other begins, the lookup has to compare complete lines.
    const QByteArray line = (poem + QStringLiteral("123\n")).toUtf8();
    QTest::newRow("its own line") << line << poem << QStringList() << QStringLiteral("123") << true;
    // With id 23 the line would have to read ...古诗23; the record's ...古诗123 ends in the same
    // digits but is another line.
    QTest::newRow("a longer id is no shorter one") << line << poem << QStringList() << QStringLiteral("23") << false;
    QTest::newRow("another id with the same tail")
        << (poem + QStringLiteral("12345\n")).toUtf8() << poem << QStringList() << QStringLiteral("2345") << false;
    QTest::newRow("another title ending in the id's first digits")
        << QStringLiteral("三年级-第1周-语文-分数1\n").toUtf8() << QStringLiteral("三年级-第1周-语文-古诗")
        << QStringList() << QStringLiteral("1") << false;
    // Both the line and the wanted text end in 12345, yet the titles differ in their last digit:
    // 练习1 with 12345 in the record, 练习2 with 12345 asked for.
    QTest::newRow("a title of digits before another id")
        << QStringLiteral("三年级-第1周-数学-练习112345\n").toUtf8() << QStringLiteral("三年级-第1周-数学-练习2")
        << QStringList() << QStringLiteral("12345") << false;
    // The wanted text 语文-古诗123 is the end of the recorded line. Only a match from the line's
    // beginning counts.
    QTest::newRow("a longer title ending in this one")
        << QStringLiteral("三年级-第1周-语文-古诗123\n").toUtf8() << QStringLiteral("语文-古诗") << QStringList()
        << QStringLiteral("123") << false;
    QTest::newRow("the same id under another week")
        << QStringLiteral("三年级-第2周-语文-古诗123\n").toUtf8() << poem << QStringList() << QStringLiteral("123")
        << false;
    QTest::newRow("id inside a file name")
        << QStringLiteral("三年级-第1周-语文-123讲456\n").toUtf8() << QStringLiteral("三年级-第1周-语文-123讲")
        << QStringList() << QStringLiteral("123") << false;
    QTest::newRow("id no line ends with") << line << poem << QStringList() << QStringLiteral("124") << false;
    QTest::newRow("later line") << QByteArray("a-1\nb-2\nc-3\n") << "b-" << QStringList() << QStringLiteral("2") << true;
    // The carriage return belongs to the line end and not to the id; otherwise a record saved with
    // Windows line ends would match nothing.
    QTest::newRow("CRLF line ends") << QByteArray("a77\r\nb78\r\n") << "a" << QStringList() << QStringLiteral("77") << true;
    QTest::newRow("last line without line end") << QByteArray("a77\nb78") << "b" << QStringList() << QStringLiteral("78") << true;
    // The literal is split behind \xBF because a hex escape takes in all hex digits that follow,
    // and a77 would become part of it. The mark itself must not count as the beginning of the
    // first title.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "a77\n") << "a" << QStringList() << QStringLiteral("77") << true;
    const QString review = QStringLiteral("中考复习-物理-浮力");
    // The earlier form has two hyphens after the first word. A lesson recorded that way is still
    // found, as the lookup takes a list of names and tries each with the id.
    const QStringList review_earlier = {QStringLiteral("中考复习--物理-浮力")};
    QTest::newRow("review lesson recorded under the name of earlier versions")
        << QStringLiteral("中考复习--物理-浮力88\n").toUtf8() << review << review_earlier << QStringLiteral("88") << true;
    QTest::newRow("review lesson recorded under today's name")
        << QStringLiteral("中考复习-物理-浮力88\n").toUtf8() << review << review_earlier << QStringLiteral("88") << true;
    QTest::newRow("earlier name, another id with the same tail")
        << QStringLiteral("中考复习--物理-浮力188\n").toUtf8() << review << review_earlier << QStringLiteral("88") << false;
    // Line breaks in a title are written as spaces, one for each character: the \r\n gives two,
    // the \n at the end one before the id. The lookup has to change the title in the same way
    // before comparing.
    QTest::newRow("a name with a line break, recorded on one line")
        << QStringLiteral("三年级-第一  周-语文-古诗 123\n").toUtf8() << QStringLiteral("三年级-第一\r\n周-语文-古诗\n")
        << QStringList() << QStringLiteral("123") << true;
    QTest::newRow("a line that is only the id") << QByteArray("123\n") << poem << QStringList() << QStringLiteral("123")
                                                << false;
    // Without an id, a line consisting of the title alone would match it. The three rows with an
    // empty id state that such a lesson never counts as recorded.
    QTest::newRow("empty id, its name's line") << QByteArray("a\n") << "a" << QStringList() << QString() << false;
    QTest::newRow("empty id, empty record") << QByteArray() << "a" << QStringList() << QString() << false;
    QTest::newRow("empty id, empty line") << QByteArray("\n") << QString() << QStringList() << QString() << false;
}

void TestDownM3u8::record_lookup()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, name);
    QFETCH(QStringList, earlier);
    QFETCH(QString, id);
    QFETCH(bool, recorded);

    Downloader d;
    d.write(QStringLiteral("ydown.txt"), record);
    // Today's name and the earlier ones go in as one list; a match with any of them is enough.
    QCOMPARE(d.down.exist_id(id, QStringList{name} + earlier), recorded);
    // Looking something up changes neither the file nor the console, even with a byte-order mark
    // or a last line without its end.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), record);
    QCOMPARE(d.lines(), QStringList());

    // Through the entry: a recorded lesson meets the prompt, any other is downloaded.
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});
    ScriptedPrompt prompt;
    // Yes here means to leave the lesson out, so a recorded one is not fetched; the default answer
    // of the scripted prompt would download it again.
    prompt.answer = DuplicateAnswer::Yes;
    // A second downloader on the same save root, since the one inside d was made without a prompt.
    DownM3u8 down(d.root, &prompt, short_timeouts());
    down.down_message_box(nullptr, site.url("/v/list.m3u8"), id, name, grade, earlier);
    QCOMPARE(prompt.asked, recorded ? 1 : 0);
    // The counts are each other's opposite: either the question was asked and nothing fetched, or
    // nothing was asked and the segment was fetched once.
    QCOMPARE(site.count("/v/a.ts"), recorded ? 0 : 1);
}

void TestDownM3u8::missing_record_file_is_created_empty()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    Downloader d;
    // A lookup in a fresh save root answers no and leaves an empty record file behind, so later
    // appends find it there.
    QVERIFY(!d.down.exist_id(lesson_id, {lesson}));
    QVERIFY(d.exists(QStringLiteral("ydown.txt")));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());

    // An empty lesson id is never recorded, so the lesson is downloaded without a prompt.
    ScriptedPrompt prompt;
    // A save root of its own, so the record is again absent when the download starts.
    Downloader fresh(&prompt);
    fresh.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QString(), lesson, grade);
    QCOMPARE(prompt.asked, 0);
    // With an empty id the recorded line is the bare title. It is still written, though a lookup
    // will not accept it.
    QCOMPARE(fresh.read(QStringLiteral("ydown.txt")), text_lines({lesson}));

    // A save root that does not exist cannot hold a record.
    DownM3u8 nowhere(d.path(QStringLiteral("no/such/folder")), nullptr, short_timeouts());
    // The lookup creates the record file but not the folders leading to it, so here it fails
    // instead of answering that the lesson is not recorded.
    const Outcome outcome = outcome_of([&] { nowhere.exist_id(lesson_id, {lesson}); });
    QVERIFY(outcome.failed);
    QVERIFY2(outcome.cause.startsWith(QStringLiteral("无法创建 ") + d.path(QStringLiteral("no/such/folder/ydown.txt"))),
             qPrintable(outcome.cause));
}

void TestDownM3u8::record_that_is_not_utf8_fails()
{
    MediaHost site;
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    Downloader d;
    // The literal is split again so that the digit 2 is not read as part of the hex escape before
    // it. The bad bytes stand in the second line, which does have its line end.
    d.write(QStringLiteral("ydown.txt"), "a-1\nb-\xff\xfe" "2\n");
    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QStringLiteral("9"), lesson, grade);
    });
    QVERIFY(outcome.failed);
    QCOMPARE(outcome.cause, d.path(QStringLiteral("ydown.txt")) + QStringLiteral(" 不是有效的 UTF-8 文本（第 2 行）"));
    // The record is read before anything is asked of the network. If the lookup cannot be trusted,
    // not even the playlist is fetched.
    QVERIFY(site.requests().empty());
    QCOMPARE(d.lines(), QStringList());
}

// A crash during an append can leave a last line without its line end, cut inside a
// character; that line alone is cut off, with one console line, and the lookup goes on.
void TestDownM3u8::torn_last_record_line_is_cut_off_data()
{
    // "after" is what the record must hold afterwards: the part without the torn line, or the
    // unchanged file where the row expects a failure. In those rows "recorded" is not looked at,
    // because the lookup does not return.
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("failure");

    const QString name = QStringLiteral("三年级-第1周-语文-古诗");
    const QByteArray line = (name + QStringLiteral("123\n")).toUtf8();
    // The first 18 bytes reach up to the hyphen after the week; 20 bytes therefore end two bytes
    // into 数, a character of three bytes.
    const QByteArray torn = QStringLiteral("三年级-第1周-数学-分数456").toUtf8().left(20);
    // Only the torn tail goes. The complete line in front of it is kept and found.
    QTest::newRow("torn inside a character") << line + torn << QStringLiteral("123") << true << line << QString();
    QTest::newRow("torn line was the only one") << torn << QStringLiteral("9") << false << QByteArray() << QString();
    // A line that merely lacks its end may be complete, and here it is, so it counts and the file
    // stays as it is. Being cut inside a character is what proves a line torn.
    QTest::newRow("whole characters, no line end: kept")
        << line + (name + QStringLiteral("456")).toUtf8() << QStringLiteral("456") << true
        << line + (name + QStringLiteral("456")).toUtf8() << QString();
    // Read in pieces: a character cut between two pieces is whole all the same.
    const QByteArray long_line = QStringLiteral("三年级-第1周-语文-x").toUtf8() + QStringLiteral("长").repeated(30000).toUtf8();
    // The long line has 26 + 30,000 × 3 = 90,026 bytes, so reading in pieces is bound to cut some
    // three-byte characters apart. They have to be put together again before the text is judged.
    QTest::newRow("a line longer than a piece, then the lesson's")
        << long_line + "7\n" + line << QStringLiteral("123") << true << long_line + "7\n" + line << QString();
    // Taking one byte away leaves the last character with two of its three bytes, so all 90,025
    // bytes of that line are cut off.
    QTest::newRow("a line longer than a piece, torn")
        << line + long_line.left(long_line.size() - 1) << QStringLiteral("123") << true << line << QString();
    // The same bytes as in the torn rows, but with a line end behind them. A line that was
    // finished cannot have been cut by a crash, so this is an error and the file is left alone.
    QTest::newRow("not UTF-8 but ended: an error")
        << line + torn + '\n' << QStringLiteral("123") << false << line + torn + '\n'
        << QStringLiteral("不是有效的 UTF-8 文本（第 2 行）");
    QTest::newRow("not UTF-8 before the last line: an error")
        << torn + '\n' + line.left(line.size() - 1) << QStringLiteral("123") << false
        << torn + '\n' + line.left(line.size() - 1) << QStringLiteral("不是有效的 UTF-8 文本（第 1 行）");
}

void TestDownM3u8::torn_last_record_line_is_cut_off()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, id);
    const QString name = QStringLiteral("三年级-第1周-语文-古诗");
    QFETCH(bool, recorded);
    QFETCH(QByteArray, after);
    QFETCH(QString, failure);

    Downloader d;
    d.write(QStringLiteral("ydown.txt"), record);
    // Stays false if the lookup throws, and the failure rows return before it is compared.
    bool found = false;
    const Outcome outcome = outcome_of([&] { found = d.down.exist_id(id, {name}); });
    // Compared before the branch, as it has to hold either way: a failure must not have changed
    // the record.
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), after);
    if (!failure.isEmpty()) {
        QVERIFY2(outcome.failed && outcome.cause.endsWith(failure), qPrintable(outcome.cause));
        QCOMPARE(d.lines(), QStringList());
        return;
    }
    QVERIFY2(!outcome.failed, qPrintable(outcome.cause));
    QCOMPARE(found, recorded);
    // The number of bytes removed appears in the console line: 20 for the torn title above, and no
    // line at all when nothing was cut.
    const qint64 cut = record.size() - after.size();
    QCOMPARE(d.lines(), cut == 0 ? QStringList() : QStringList{QStringLiteral("下载记录的最后一行在上次写入时中断，已删去这%1个字节。").arg(cut)});
}

// A lesson that failed at segment 3 of 5 is started again by a new start: only segments 3
// to 5 are fetched, the console lines are those of any download, the bytes are the same.
void TestDownM3u8::resume_fetches_only_the_missing_segments()
{
    // The second start uses a downloader of its own on the same save root, so whatever it knows of
    // the first can only come from the cache folder on disk.
    MediaHost site;
    QStringList uris;
    QByteArray all;
    for (int i = 1; i <= 5; ++i) {
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000 + i));
        all += segment_bytes(i, 1000 + i);
    }
    site.put_playlist("/v/list.m3u8", uris);
    // An error status ends the lesson at once, without retries, and leaves the two segments before
    // it in the cache.
    site.fail("/v/s3.ts", 500);
    const QString url = site.url("/v/list.m3u8");

    Downloader d;
    const Outcome outcome = outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); });
    QVERIFY(outcome.failed);
    QCOMPARE(d.lesson_cache_entries(url), (QStringList{"s1.ts", "s2.ts"}));
    // Left by a crash while segment 4 was coming in: not a whole segment.
    d.write(Downloader::cached(url, site.url("/v/s4.ts")) + QStringLiteral(".part~"), "half");

    site.heal("/v/s3.ts");
    // Marks how many requests belonged to the first start, so that the second can be looked at by
    // itself.
    const size_t before = site.requests().size();
    DownM3u8 again(d.root, nullptr, short_timeouts());
    // Takes the console lines over from the capture inside d for as long as it lives, so it holds
    // the second start's lines and no others.
    ConsoleCapture console;
    again.down_message_box(nullptr, url, lesson_id, lesson, grade);

    // The playlist first, then the missing segments, which travel side by side, and the
    // kept first segment's last bytes, asked again: the server gives no validators. Requests
    // of the first start that the host took in late are not the second's.
    const std::vector<std::string> requests = site.requests();
    const auto playlist = std::find(requests.begin() + long(before), requests.end(), std::string("/v/list.m3u8"));
    std::vector<std::string> again_requested(playlist, requests.end());
    // The sort below leaves the first element in place and starts at the second, which needs a
    // list that is not empty.
    QVERIFY(!again_requested.empty());
    std::sort(again_requested.begin() + 1, again_requested.end());
    QCOMPARE(again_requested,
             (std::vector<std::string>{"/v/list.m3u8", "/v/s1.ts", "/v/s3.ts", "/v/s4.ts", "/v/s5.ts"}));
    // The first segment is 1001 bytes long, less than is asked for when comparing its end, so the
    // range covers it whole, from 0 to 1000. The second kept segment is not asked for: one
    // comparison speaks for the lot.
    QCOMPARE(site.ranges(), std::vector<std::string>{"/v/s1.ts bytes=0-1000"});
    QCOMPARE(d.read(d.output()), all);
    const QStringList expected = download_lines(lesson, 5) + merge_lines(lesson, lesson_id);
    // Compared as raw text with line ends. A resumed lesson announces its five segments like any
    // other, kept ones included.
    QCOMPARE(QString::fromUtf8(console.data()), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    // With the lesson complete its folder goes, and the half-written file planted in it goes too.
    QVERIFY(!d.exists(Downloader::lesson_cache(url)));
    QCOMPARE(d.cache_entries(), QStringList());
}

// A lesson failed at its third part. At the next start the parts kept from before are used
// while the server still has what they came from (the same validators, or without any the
// same length and the same last bytes of the first kept part), for whole segments and for
// byte ranges of one resource alike; once the server says otherwise, every kept part is
// dropped, with one console line, and fetched anew.
void TestDownM3u8::resume_keeps_the_parts_the_server_still_has_data()
{
    // A row names what the server tells, what changes between the two starts and whether the kept
    // parts may still be used. With no validators, a change called "validators" means new bytes at
    // the same length, which only the comparison of bytes can notice.
    QTest::addColumn<bool>("ranges");        // parts are byte ranges of two resources
    QTest::addColumn<QString>("validators"); // what the server sends: none, etag, last-modified, both
    QTest::addColumn<QString>("change");     // what differs at the second start: none, validators, lengths
    QTest::addColumn<bool>("kept");

    QTest::newRow("segments, no validators, same lengths") << false << "none" << "none" << true;
    QTest::newRow("segments, Last-Modified alone, unchanged") << false << "last-modified" << "none" << true;
    QTest::newRow("segments, ETag alone, unchanged") << false << "etag" << "none" << true;
    QTest::newRow("segments, both, unchanged") << false << "both" << "none" << true;
    QTest::newRow("segments, Last-Modified alone, changed") << false << "last-modified" << "validators" << false;
    QTest::newRow("segments, ETag alone, changed") << false << "etag" << "validators" << false;
    QTest::newRow("segments, both, changed") << false << "both" << "validators" << false;
    QTest::newRow("segments, no validators, new lengths") << false << "none" << "lengths" << false;
    QTest::newRow("segments, no validators, new bytes") << false << "none" << "validators" << false;
    QTest::newRow("byte ranges, no validators, same length") << true << "none" << "none" << true;
    QTest::newRow("byte ranges, Last-Modified alone, unchanged") << true << "last-modified" << "none" << true;
    QTest::newRow("byte ranges, ETag alone, unchanged") << true << "etag" << "none" << true;
    QTest::newRow("byte ranges, both, unchanged") << true << "both" << "none" << true;
    QTest::newRow("byte ranges, ETag alone, changed") << true << "etag" << "validators" << false;
    QTest::newRow("byte ranges, Last-Modified alone, changed") << true << "last-modified" << "validators" << false;
    QTest::newRow("byte ranges, no validators, new length") << true << "none" << "lengths" << false;
    QTest::newRow("byte ranges, no validators, new bytes") << true << "none" << "validators" << false;
}

void TestDownM3u8::resume_keeps_the_parts_the_server_still_has()
{
    // The same checks serve whole segments and byte ranges. Four parts either way, so the third is
    // always where the first start fails and two are kept.
    QFETCH(bool, ranges);
    QFETCH(QString, validators);
    QFETCH(QString, change);
    QFETCH(bool, kept);

    MediaHost site;
    // Parts 1 and 2 come from the first resource, 3 and 4 from the second.
    const std::vector<std::string> resources =
        ranges ? std::vector<std::string>{"/v/a.ts", "/v/b.ts"}
               : std::vector<std::string>{"/v/s1.ts", "/v/s2.ts", "/v/s3.ts", "/v/s4.ts"};
    // Used for the size of the segments as well as for the playlist's ranges and offsets, so the
    // two cannot drift apart.
    const int part_bytes = 1000;
    // Puts one generation of the media on the host and returns the lesson's bytes.
    auto publish = [&](int generation, int extra) {
        // Can be called again later to replace the media under the same addresses. It returns what
        // the merged lesson must then contain.
        QByteArray lesson_bytes;
        const int parts_per_resource = ranges ? 2 : 1;
        for (size_t r = 0; r < resources.size(); ++r) {
            // Each part begins as a segment does; a longer resource is longer at its end.
            QByteArray body;
            // The seeds are all different: generation 2 with ranges uses 20 and 21 for the first
            // resource, 22 and 23 for the second. A part of the old generation or from another
            // place would change the output.
            for (int p = 0; p < parts_per_resource; ++p)
                body += segment_bytes(generation * 10 + int(r) * parts_per_resource + p, part_bytes);
            body += QByteArray(extra, 'e');
            site.put(resources[r], body);
            // Ranges cover only the first 2000 bytes of a resource, so the extra bytes at its end
            // change its length but not the lesson. A whole segment takes them in.
            lesson_bytes += ranges ? body.left(part_bytes * parts_per_resource) : body;
            std::map<std::string, std::string> headers;
            const std::string day = generation == 1 ? "Mon, 01 Jan 2024" : "Tue, 02 Jan 2024";
            // The tag holds the generation and the resource, such as "g1-0", so it changes with a
            // new generation and is not shared by two resources.
            if (validators == QLatin1String("etag") || validators == QLatin1String("both"))
                headers["ETag"] = "\"g" + std::to_string(generation) + "-" + std::to_string(r) + "\"";
            if (validators == QLatin1String("last-modified") || validators == QLatin1String("both"))
                headers["Last-Modified"] = day + " 00:00:00 GMT";
            site.set_headers(resources[r], headers);
        }
        return lesson_bytes;
    };
    const QByteArray first = publish(1, 0);
    QByteArray playlist = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n";
    for (int part = 0; part < 4; ++part) {
        playlist += "#EXTINF:2,\n";
        if (ranges) {
            // Offsets are 0, 1000, 0 and 1000: the remainder starts again at zero with the third
            // part, where the second resource begins.
            playlist += "#EXT-X-BYTERANGE:" + QByteArray::number(part_bytes) + "@" +
                        QByteArray::number(part % 2 * part_bytes) + "\n" + (part < 2 ? "a.ts\n" : "b.ts\n");
        } else {
            playlist += "s" + QByteArray::number(part + 1) + ".ts\n";
        }
    }
    site.put("/v/list.m3u8", playlist + "#EXT-X-ENDLIST\n");
    // The third part in both forms, the first range of b.ts or the segment s3.ts. So two parts are
    // kept from the first start in every row.
    const std::string failing = ranges ? "/v/b.ts" : "/v/s3.ts";
    site.fail(failing, 500);
    const QString url = site.url("/v/list.m3u8");

    Downloader d;
    QVERIFY(outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); }).failed);
    // Both ranges of a.ts are kept as files of their own, which look alike once the hash is out of
    // their names.
    QCOMPARE(d.lesson_cache_entries(url),
             ranges ? (QStringList{"a.ts", "a.ts"}) : (QStringList{"s1.ts", "s2.ts"}));

    site.heal(failing);
    // If nothing changes, the second start must give the lesson as first published. After a change
    // it must give the new one entirely, not a mix of old kept parts and new ones.
    QByteArray expected = first;
    if (change == QLatin1String("validators"))
        expected = publish(2, 0); // re-encoded at the same lengths: only the validators tell, or the bytes
    else if (change == QLatin1String("lengths"))
        expected = publish(2, 100);
    const size_t before = site.requests().size();
    DownM3u8 again(d.root, nullptr, short_timeouts());
    ConsoleCapture console;
    again.down_message_box(nullptr, url, lesson_id, lesson, grade);

    // Requests of the first start that the host took in late are not the second's.
    const std::vector<std::string> requests = site.requests();
    const auto from = std::find(requests.begin() + long(before), requests.end(), std::string("/v/list.m3u8"));
    QVERIFY(from != requests.end());
    // Counts requests for a target from the second start's playlist to the end of the list.
    const auto asked = [&](const std::string &target) { return int(std::count(from, requests.end(), target)); };
    const int parts_per_resource = ranges ? 2 : 1;
    // Without validators the first kept part's last bytes are asked for (here the whole part).
    const bool bytes_compared = validators == QLatin1String("none") && change != QLatin1String("lengths");
    for (size_t r = 0; r < resources.size(); ++r) {
        // True for the resources that supplied the two kept parts: the first one with ranges (0 ×
        // 2 < 2), the first two with whole segments (0 and 1).
        const bool before_the_failure = int(r) * parts_per_resource < 2;
        const int compared = r == 0 && bytes_compared ? 1 : 0;
        // For whole segments without validators and unchanged, s1.ts is asked for once for the
        // comparison, s2.ts not at all, s3.ts and s4.ts once each. For ranges whose ETag changed,
        // both resources are asked for twice.
        QCOMPARE(asked(resources[r]), (before_the_failure && kept ? 0 : parts_per_resource) + compared);
    }
    // Left to whole segments because there the comparison is the only request with a range; with
    // byte ranges, fetching the parts needs them too.
    if (bytes_compared && !ranges)
        QCOMPARE(site.ranges(), std::vector<std::string>{"/v/s1.ts bytes=0-999"});
    const QStringList dropped = console.lines().filter(QStringLiteral("视频在服务器上已更改"));
    // The number in the line is that of the parts thrown away, two here. A start that keeps its
    // parts says nothing of it.
    QCOMPARE(dropped, kept ? QStringList() : QStringList{QStringLiteral("视频在服务器上已更改，丢弃之前下载的2个分段，重新下载")});
    QCOMPARE(d.read(d.output()), expected);
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({lesson + lesson_id}));
    QVERIFY(!d.exists(Downloader::lesson_cache(url)));
}

// What the server said of a kept part is read from its sidecar only while that is a plain,
// short file written as the tool writes it: anything else standing there makes the part
// fetched again, at once, without waiting on a named pipe or reading a huge file whole.
void TestDownM3u8::tampered_sidecars_are_never_trusted_data()
{
    // Each row replaces the sidecar of the first segment by something else; "trusted" says whether
    // the part may still be used. The first row leaves it alone and shows that the part is kept
    // when nothing was touched.
    QTest::addColumn<QString>("tampering");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("left as written") << "none" << true;
    QTest::newRow("junk") << "junk" << false;
    QTest::newRow("a length that is no number") << "bad length" << false;
    QTest::newRow("another length") << "other length" << false;
    QTest::newRow("huge, no line end") << "huge" << false;
    QTest::newRow("a little too long") << "long" << false;
    QTest::newRow("a link to a sidecar that fits") << "link" << false;
    QTest::newRow("a named pipe") << "pipe" << false;
    QTest::newRow("a folder") << "folder" << false;
}

void TestDownM3u8::tampered_sidecars_are_never_trusted()
{
    QFETCH(QString, tampering);
    QFETCH(bool, trusted);
    // The helper returns the reason why links cannot be made here, and an empty string if they
    // can. The row is then skipped with that reason and does not fail.
    if (tampering == QLatin1String("link") && !symbolic_links_missing().isEmpty())
        QSKIP(qPrintable(symbolic_links_missing()));
    if (tampering == QLatin1String("pipe") && !named_pipes_missing().isEmpty())
        QSKIP(qPrintable(named_pipes_missing()));

    MediaHost site;
    QByteArray all;
    for (int i = 1; i <= 3; ++i) {
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 1000));
        // With a validator a kept part is trusted without its bytes asked for again.
        site.set_headers("/v/s" + std::to_string(i) + ".ts", {{"ETag", "\"v1\""}});
        all += segment_bytes(i, 1000);
    }
    site.put_playlist("/v/list.m3u8", {"s1.ts", "s2.ts", "s3.ts"});
    // Ends the first start after two kept segments. Only the first one's sidecar is altered, so
    // the second shows what happens to an untouched part.
    site.fail("/v/s3.ts", 500);
    const QString url = site.url("/v/list.m3u8");
    Downloader d;
    QVERIFY(outcome_of([&] { d.down.down_message_box(nullptr, url, lesson_id, lesson, grade); }).failed);
    QCOMPARE(d.lesson_cache_entries(url), (QStringList{"s1.ts", "s2.ts"}));

    // This is the path of the kept segment itself; the path of its sidecar is derived from it in
    // the next line.
    const QString sidecar = d.path(Downloader::cached(url, site.url("/v/s1.ts")));
    const QString about = LessonCache::sidecar_name(sidecar);
    // The genuine content, saved for the rows that need it. read wants a path below the save root,
    // so the absolute one is made relative first.
    const QByteArray written = d.read(QDir(d.root).relativeFilePath(about));
    QVERIFY(written.startsWith("length 1000\n"));
    // The original has to go before a link, a pipe or a folder can take its name.
    if (tampering != QLatin1String("none"))
        QVERIFY(QFile::remove(about));
    if (tampering == QLatin1String("junk")) {
        write_file(about, "\x01\x02\xff not what the tool writes");
    } else if (tampering == QLatin1String("bad length")) {
        // Starts with the right number, so reading digits and ignoring the rest of the line would
        // accept it.
        write_file(about, "length 1000x\n");
    } else if (tampering == QLatin1String("other length")) {
        // Well-formed but one byte off: the cached file has 1000 bytes, and the note must agree
        // with it.
        write_file(about, "length 999\n");
    } else if (tampering == QLatin1String("huge")) {
        QFile file(about);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("length 1000") == 11);
        // The file grows to 3 GiB behind a beginning that looks right. The cast comes before the
        // shift, as 3 << 30 does not fit into a 32-bit int.
        QVERIFY(file.resize(qint64(3) << 30)); // sparse where the file system allows
    } else if (tampering == QLatin1String("long")) {
        // Begins with the genuine content and then gets an entry of more than 5000 bytes.
        write_file(about, written + "etag \"" + QByteArray(5000, 'x') + "\"\n");
    } else if (tampering == QLatin1String("link")) {
        // Lies outside the save root and holds exactly what the sidecar held, so following the
        // link would find a fitting note. The part must be refused because it is a link.
        const QString elsewhere = d.dir.path() + QStringLiteral("/elsewhere.about");
        write_file(elsewhere, written);
        QVERIFY(make_symbolic_link(elsewhere, about));
    } else if (tampering == QLatin1String("pipe")) {
        QVERIFY(make_named_pipe(about));
    } else if (tampering == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(about));
    }

    site.heal("/v/s3.ts");
    const size_t before = site.requests().size();
    const Outcome second = outcome_of([&] {
        // A new downloader that lives just for this call; its lines go to the capture in d, where
        // they are not looked at.
        DownM3u8(d.root, nullptr, short_timeouts()).down_message_box(nullptr, url, lesson_id, lesson, grade);
    });
    std::vector<std::string> requests = site.requests();
    requests.erase(requests.begin(), requests.begin() + long(before));
    const auto asked = [&](const std::string &target) { return int(std::count(requests.begin(), requests.end(), target)); };
    QVERIFY2(!second.failed, qPrintable(second.cause));
    // A sidecar that is not accepted costs one fetch of its own segment. The second segment is not
    // drawn into it and stays at zero requests.
    QCOMPARE(asked("/v/s1.ts"), trusted ? 0 : 1);
    QCOMPARE(asked("/v/s2.ts"), 0);
    QCOMPARE(asked("/v/s3.ts"), 1);
    QCOMPARE(d.read(d.output()), all);
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), text_lines({lesson + lesson_id}));
    // Writing the new sidecar must not go through the link: the file it pointed to still has its
    // old content.
    if (tampering == QLatin1String("link"))
        QCOMPARE(read_file(d.dir.path() + QStringLiteral("/elsewhere.about")), written);
    // A folder the tool did not make stays where it is.
    QCOMPARE(QFileInfo(about).isDir(), tampering == QLatin1String("folder"));
}

// Calls the two small file helpers directly: create_dir, which takes a path below the save root,
// and create_write_txt, which takes a full path.
void TestDownM3u8::folders_and_lines()
{
    Downloader d;
    QCOMPARE(d.down.create_dir(QStringLiteral("a/b")), d.root + QStringLiteral("/a/b"));
    QVERIFY(QFileInfo(d.path(QStringLiteral("a/b"))).isDir());
    // Asking for a folder that is already there is no error and returns the same path.
    QCOMPARE(d.down.create_dir(QStringLiteral("a/b")), d.root + QStringLiteral("/a/b"));

    const QString log = d.path(QStringLiteral("a/b/log.txt"));
    d.down.create_write_txt(log, QStringLiteral("7：下载失败"));
    // The second call adds a line and does not replace the first. Both calls also print a heading
    // and the line to the console.
    d.down.create_write_txt(log, QStringLiteral("8：下载失败"));
    QCOMPARE(d.read(QStringLiteral("a/b/log.txt")),
             text_lines({QStringLiteral("7：下载失败"), QStringLiteral("8：下载失败")}));
    QCOMPARE(d.lines(), (QStringList{"开始写入下载记录：", "7：下载失败", "开始写入下载记录：", "8：下载失败"}));

    // A plain file stands where a parent folder would be needed, so the folder cannot be made.
    d.write(QStringLiteral("blocker"), "a file");
    const Outcome folder = outcome_of([&] { d.down.create_dir(QStringLiteral("blocker/inside")); });
    QVERIFY(folder.failed);
    QCOMPARE(folder.cause, QStringLiteral("无法创建文件夹 ") + d.path(QStringLiteral("blocker/inside")));

    // The path given is the folder made above, and a folder cannot be opened for writing as a
    // file.
    const Outcome line = outcome_of([&] { d.down.create_write_txt(d.path(QStringLiteral("a")), QStringLiteral("x")); });
    QVERIFY(line.failed);
    QVERIFY2(line.cause.startsWith(QStringLiteral("无法写入 ") + d.path(QStringLiteral("a")) + QStringLiteral("（")),
             qPrintable(line.cause));
}

void TestDownM3u8::cancel_while_a_segment_stalls()
{
    MediaHost site;
    put_three_segments(site);
    // Stalled once only: if the cancel did not work, the retry would bring the segment and the
    // lesson would succeed.
    site.stall("/v/b.ts", 1);

    Downloader d;
    // As the window would: the close reaches the event loop while the server holds b.
    QTimer closer;
    // Both conditions are needed. Segments are requested ahead of their turn, so b may be asked
    // for before its line is printed, and a cancel at that moment would leave fewer lines than
    // expected below.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (site.count("/v/b.ts") == 1 && d.lines().contains(QStringLiteral("正在下载第2个分段")))
            d.down.cancel();
    });
    // The timer can fire only while down_message_box processes events, so the test also shows that
    // it does so while it waits for the server.
    closer.start(5);

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY(outcome.cancelled);
    QVERIFY(d.down.is_cancelled());
    // Ended by the cancel, not by the stall's time-out: b was asked for once, no retry line.
    QCOMPARE(site.count("/v/b.ts"), 1);
    QCOMPARE(d.lines(), download_lines(lesson, 2));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QVERIFY(!d.exists(d.output()));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    // Cut off: the whole segments before the cut stay for the next start, nothing
    // half-written, and nothing fetched beside the stalled one.
    QCOMPARE(d.lesson_cache_entries(site.url("/v/list.m3u8")), QStringList{"a.ts"});

    // The second half: a downloader that was cancelled stays so. A new lesson on the same object
    // ends in a cancel again, without a request, a line or a change to the record.
    const size_t requests = site.requests().size();
    d.write(QStringLiteral("ydown.txt"), "untouched");
    const Outcome later = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), QStringLiteral("456"), lesson, grade);
    });
    QVERIFY(later.cancelled);
    QCOMPARE(site.requests().size(), requests);
    QCOMPARE(d.lines(), download_lines(lesson, 2));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray("untouched"));
}

namespace {
// Written on the main thread and read on the merge's, hence atomic. It outlives a single test
// function, so the test sets it back before use.
std::atomic<bool> cancel_issued{false};

// Re-posts itself to the GUI thread at every event processing and cancels after `left` of them.
struct CancelLater {
    // Holds a plain pointer: the downloader must still exist when the last of the posted calls
    // runs.
    DownM3u8 *down;
    int left;
    void operator()() const
    {
        // With left at 4, three calls post the next one and the fourth cancels. Each post waits
        // for another round of event processing, which puts the cancel some way into the merge and
        // not at its first moment.
        if (left > 1) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), CancelLater{down, left - 1}, Qt::QueuedConnection);
            return;
        }
        // The flag is set after the cancel, never before, so a merge released by it finds the
        // cancel already made.
        down->cancel();
        cancel_issued = true;
    }
};

// Holds the merge's sync until the cancel has been issued (for at most a minute), so the
// merge cannot end before it; the merge runs on a thread of its own.
void sync_after_the_cancel()
{
    // Sleeps a millisecond at a time. The upper bound keeps a cancel that never comes from hanging
    // the test run; the checks then fail instead.
    for (int waited = 0; !cancel_issued && waited < 60000; ++waited)
        QThread::msleep(1);
}

// The hook is shared by the whole process, so it is taken out again when the scope ends, also when
// a check leaves the test early. Two of these must not overlap, since the end of either clears the
// hook.
struct SyncHook {
    explicit SyncHook(OutputFile::SyncHook hook) { OutputFile::set_sync_hook(hook); }
    ~SyncHook() { OutputFile::set_sync_hook(nullptr); }
};
} // namespace

// A cancel that comes once the segments are in, while the output is being put together. It must
// still count: no output is replaced, nothing is recorded and the eight segments stay cached.
void TestDownM3u8::cancel_during_the_merge()
{
    MediaHost site;
    QStringList uris;
    for (int i = 0; i < 8; ++i) {
        uris << QStringLiteral("s%1.ts").arg(i);
        site.put("/v/s" + std::to_string(i) + ".ts", segment_bytes(i, 300 * 1024));
    }
    site.put_playlist("/v/list.m3u8", uris);

    Downloader d;
    d.write(d.output(), "earlier download");
    DownM3u8 *down = &d.down;
    // Set back before the hook is installed, as a value left over from an earlier run would let
    // the merge pass without waiting.
    cancel_issued = false;
    const SyncHook hold(&sync_after_the_cancel);
    // The cancel is not made within the callback but posted to the main thread's event loop, so it
    // arrives while the merge is running, as a click in a window would.
    d.console.on_line = [down](const QString &line) {
        if (line == QStringLiteral("开始合并文件"))
            QMetaObject::invokeMethod(QCoreApplication::instance(), CancelLater{down, 4}, Qt::QueuedConnection);
    };

    const Outcome outcome = outcome_of([&] {
        d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    });

    QVERIFY(outcome.cancelled);
    const QStringList lines = d.lines();
    QVERIFY2(lines.contains(QStringLiteral("开始合并文件")), qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(!lines.contains(QStringLiteral("合并文件完毕...")));
    // The empty line is the last one printed before the merge reports its result, so nothing was
    // said after the cancel.
    QCOMPARE(lines.last(), QString());
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    QCOMPARE(d.read(d.output()), QByteArray("earlier download"));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QCOMPARE(d.lesson_cache_entries(site.url("/v/list.m3u8")).size(), 8);
}

namespace {
// Set by the hook on the merge's thread and polled by the test's timer, to tell when the moment
// "final sync" has come.
std::atomic<bool> merge_in_final_sync{false};
std::atomic<bool> stop_issued{false};

// Holds the merge's sync until the stop has come (for at most a minute).
void hold_sync_until_the_stop()
{
    // Announces first and waits then; the other way round the timer would never see the moment and
    // the stop would not come.
    merge_in_final_sync = true;
    for (int waited = 0; !stop_issued && waited < 60000; ++waited)
        QThread::msleep(1);
}

// Every file below root, relative to it, hidden ones included.
QStringList files_below(const QString &root)
{
    QStringList files;
    // Hidden and system entries are included so that nothing left behind is overlooked, whatever
    // its name or kind.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    return files;
}
} // namespace

void TestDownM3u8::stop_or_close_at_every_moment_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("close"); // the window closed: every transfer aborted besides
    QTest::addColumn<bool>("recorded");

    // The lesson page is fetched by the walk before the downloader has the lesson: a stop
    // or close then is tst_downloadwalk's.
    const struct {
        // "recorded" marks the point of no return: from the line reporting the finished merge on,
        // a stop comes too late and the lesson is completed, record and cleaning up included.
        // Before it, the lesson ends as cancelled.
        const char *moment;
        bool recorded;
    } moments[] = {{"segments in flight", false}, {"merge reading behind", false}, {"final sync", false},
                   {"merge finished", true},      {"record", true},                {"cache removal", true}};
    for (const auto &at : moments) {
        // Six moments, each once with a plain stop and once with a close, make twelve rows.
        for (const bool close : {false, true})
            QTest::addRow("%s, %s", close ? "close" : "stop", at.moment) << QString::fromLatin1(at.moment) << close << at.recorded;
    }
}

// Whenever the stop or the close comes, no partial file stays, an output exists only with
// its record line, and a recorded lesson is whole; one that is not recorded keeps its
// whole segments in its cache.
void TestDownM3u8::stop_or_close_at_every_moment()
{
    QFETCH(QString, moment);
    QFETCH(bool, close);
    QFETCH(bool, recorded);

    MediaHost site;
    QStringList uris;
    QByteArray all;
    // Keyed by the full address, from which the cached file's name can be derived again at the
    // end.
    QMap<QString, QByteArray> served;
    for (int i = 0; i < 8; ++i) {
        const QByteArray bytes = segment_bytes(i, 300 * 1024);
        uris << QStringLiteral("s%1.ts").arg(i);
        served.insert(site.url("/v/s" + std::to_string(i) + ".ts"), bytes);
        site.put("/v/s" + std::to_string(i) + ".ts", bytes);
        all += bytes;
    }
    site.put_playlist("/v/list.m3u8", uris);
    // A stall keeps the server from finishing this segment, which holds the download at the wanted
    // moment long enough for the timer to see it.
    if (moment == QLatin1String("segments in flight"))
        site.stall("/v/s5.ts", 1);
    if (moment == QLatin1String("merge reading behind"))
        site.stall("/v/s6.ts", 1);

    const QTemporaryDir dir;
    const QString root = dir.path();
    const QString output = root + QLatin1Char('/') + grade + QLatin1Char('/') + lesson + QStringLiteral(".mp4");
    const QString url = site.url("/v/list.m3u8");
    ConsoleCapture console;
    // Made here and handed to the downloader, so that the close can abort its transfers from
    // outside. It is declared first and so outlives the downloader that uses it.
    HttpEngine engine(short_timeouts());
    DownM3u8 down(root, nullptr, engine);
    bool stopped = false;
    // May be called from the console callback or at any tick of the timer; only the first call
    // does anything. The cancel is set before the transfers are aborted, so they end in a
    // downloader that already knows it is to stop. The flag that releases the held sync comes
    // last.
    const auto stop = [&] {
        if (stopped)
            return;
        stopped = true;
        down.cancel();
        if (close)
            engine.abort_all();
        stop_issued = true;
    };
    merge_in_final_sync = false;
    stop_issued = false;
    // A pointer, because only one of the moments needs the hook; in the other rows the sync runs
    // as usual.
    std::unique_ptr<SyncHook> hold;
    if (moment == QLatin1String("final sync"))
        hold = std::make_unique<SyncHook>(&hold_sync_until_the_stop);
    // Moments the downloader tells on the console are met there; the others are looked
    // for whenever it serves events.
    const QHash<QString, QString> line_of = {{QStringLiteral("merge finished"), QStringLiteral("合并文件完毕...")},
                                             {QStringLiteral("record"), QStringLiteral("开始写入下载记录：")},
                                             {QStringLiteral("cache removal"), QStringLiteral("开始删除缓存TS文件...")}};
    // Here the stop happens inside the downloader's own call to print the line, that is exactly at
    // that point of its work.
    console.on_line = [&](const QString &line) {
        if (line_of.contains(moment) && line_of.value(moment) == line)
            stop();
    };
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // For the merge reading behind it is not enough that s6.ts was asked for: the partial
        // output must have some bytes as well. A file that does not exist yet counts as size 0.
        if ((moment == QLatin1String("segments in flight") && site.count("/v/s5.ts") > 0)
            || (moment == QLatin1String("merge reading behind") && site.count("/v/s6.ts") > 0
                && QFileInfo(output + QStringLiteral(".part")).size() > 0)
            || (moment == QLatin1String("final sync") && merge_in_final_sync))
            stop();
    });
    watcher.start(2);

    const Outcome outcome = outcome_of([&] { down.down_message_box(nullptr, url, lesson_id, lesson, grade); });
    watcher.stop();
    // The hook is taken out as soon as the download is over, before the checks.
    hold.reset();

    // Without this, a row whose moment is never met would look like a normal download and fail
    // further down with a misleading message.
    QVERIFY2(stopped, "the moment never came");
    QCOMPARE(outcome.failed, false);
    // Neither kind of stop may show up as a failure. Closing aborts transfers, but the lesson
    // still ends as cancelled, or as complete if it was past the point of no return.
    QCOMPARE(outcome.cancelled, !recorded);
    // Looks through the whole save root for both endings a half-written file can have, .part for
    // the output and .part~ for a cached segment.
    for (const QString &file : files_below(root)) {
        QVERIFY2(!file.endsWith(QLatin1String(".part")) && !file.endsWith(QLatin1String(".part~")),
                 qPrintable(files_below(root).join(QLatin1Char('|'))));
    }
    const QString cache = root + QLatin1Char('/') + Downloader::lesson_cache(url);
    if (recorded) {
        QCOMPARE(read_file(root + QStringLiteral("/ydown.txt")), text_lines({lesson + lesson_id}));
        QVERIFY(read_file(output) == all);
        QVERIFY(!QFileInfo::exists(cache));
        QCOMPARE(console.lines().last(), QStringLiteral("删除完成..."));
        return;
    }
    QCOMPARE(read_file(root + QStringLiteral("/ydown.txt")), QByteArray());
    QVERIFY(!QFileInfo::exists(output));
    // What the cache keeps is whole, for the next start.
    QVERIFY(QFileInfo::exists(cache));
    // How many segments were in when the stop came is a matter of timing, so absent ones are
    // accepted; one that is there must be complete.
    for (auto segment = served.cbegin(); segment != served.cend(); ++segment) {
        const QString file = root + QLatin1Char('/') + Downloader::cached(url, segment.key());
        if (QFileInfo::exists(file))
            QVERIFY2(read_file(file) == segment.value(), qPrintable(segment.key()));
    }
    // At these two moments the first six segments are known to have arrived, since the merge waits
    // for s6.ts or has all eight. So s5.ts must have been kept.
    if (moment == QLatin1String("final sync") || moment == QLatin1String("merge reading behind"))
        QVERIFY(QFileInfo::exists(root + QLatin1Char('/') + Downloader::cached(url, site.url("/v/s5.ts"))));
}

// The merge takes each segment as soon as it is whole: while the last one is held up by the
// server, the output already holds the two before it (together longer than the look that
// finds them to be no media).
void TestDownM3u8::merge_begins_before_the_last_segment_arrives()
{
    // The first two segments have 700 and 600 KiB, the last is small. What the output holds while
    // the last is stalled tells whether the merge waits for the end of the download.
    MediaHost site;
    const QList<QByteArray> bytes = {segment_bytes(1, 700 * 1024), segment_bytes(2, 600 * 1024), segment_bytes(3, 1000)};
    site.put("/v/a.ts", bytes[0]);
    site.put("/v/b.ts", bytes[1]);
    site.put("/v/c.ts", bytes[2]);
    site.put_playlist("/v/list.m3u8", {"a.ts", "b.ts", "c.ts"});
    site.stall("/v/c.ts", 1);

    Downloader d;
    const QString partial = d.path(d.output() + QStringLiteral(".part"));
    // Minus one means that the timer never looked during the stall, which is not the same as
    // having seen an empty file.
    qint64 written_while_c_stalled = -1;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // One request so far means that c is being held. Its retry raises the count to two, and
        // later sizes, which would include c, are no longer taken. A new QFileInfo each time
        // avoids a remembered size.
        if (site.count("/v/c.ts") == 1)
            written_while_c_stalled = qMax(written_while_c_stalled, QFileInfo(partial).size());
    });
    watcher.start(5);

    d.down.down_message_box(nullptr, site.url("/v/list.m3u8"), lesson_id, lesson, grade);

    // The stall ended by a time-out and the retry brought the segment; a single time-out leaves no
    // line on the console.
    QCOMPARE(site.count("/v/c.ts"), 2);
    // Exactly 1300 KiB, 1,331,200 bytes: both earlier segments are completely written and not left
    // in a buffer, and nothing of the third is there.
    QCOMPARE(written_while_c_stalled, qint64(bytes[0].size() + bytes[1].size()));
    QCOMPARE(d.read(d.output()), bytes[0] + bytes[1] + bytes[2]);
    QCOMPARE(d.lines(), download_lines(lesson, 3) + merge_lines(lesson, lesson_id));
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
}

void TestDownM3u8::console_goes_to_standard_output()
{
    MediaHost site;
    site.put("/v/a.ts", ts_bytes("bytes"));
    site.put_playlist("/v/list.m3u8", {"a.ts"});

    QTemporaryDir dir;
    QProcess helper;
    // A separate program, whose path the build passes in as a macro, does the download, so its
    // standard output is a real pipe with no capture in between. The host answers on threads of
    // its own while this one waits.
    helper.start(QStringLiteral(DOWNLOAD_HELPER),
                 {dir.path(), site.url("/v/list.m3u8"), lesson_id, lesson, grade});
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitCode(), 0);
    const QStringList expected = download_lines(lesson, 1) + merge_lines(lesson, lesson_id);
    // Compared as bytes: UTF-8, a single newline after each line, and nothing else printed by the
    // program.
    QCOMPARE(helper.readAllStandardOutput(), (expected.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

// A redirect made while another lives takes the lines only while it lives; they go to the
// outer one again after it, and to standard output once both have ended.
void TestDownM3u8::console_redirects_nest()
{
    QBuffer outer;
    outer.open(QIODevice::WriteOnly);
    QBuffer inner;
    inner.open(QIODevice::WriteOnly);
    // Catches what reaches the real standard output, so the test can prove that redirected lines
    // do not go there as well.
    StdoutCapture standard_output;
    {
        // The blocks set the lifetimes: "two" is written while both redirects live, "three" after
        // the inner one has ended and "four" after both.
        const Console::Redirect to_outer(&outer);
        Console::write_line(QStringLiteral("one"));
        {
            const Console::Redirect to_inner(&inner);
            Console::write_line(QStringLiteral("two"));
        }
        Console::write_line(QStringLiteral("three"));
    }
    Console::write_line(QStringLiteral("four"));
    // The outer buffer must not have "two": a line goes to the innermost redirect only and is not
    // copied outwards.
    QCOMPARE(outer.data(), QByteArray("one\nthree\n"));
    QCOMPARE(inner.data(), QByteArray("two\n"));
    QCOMPARE(standard_output.lines(), QStringList{QStringLiteral("four")});
}

// A Windows console in code page 936, as on a Chinese system, shows the lines as written:
// bytes of UTF-8 would show there as other characters.
void TestDownM3u8::console_shows_chinese_in_a_chinese_console()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows has consoles with a code page of their own");
#else
    // A process can have one console at most, and AllocConsole fails while it is attached to one.
    // So the present one is let go first.
    FreeConsole();
    if (!AllocConsole())
        QSKIP("no console can be made for this process");
    SetConsoleOutputCP(936);
    // CONOUT$ is the active screen buffer of the console just made. Read access is asked for too,
    // because the shown characters are read back from it.
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO before;
    DWORD console_mode = 0;
    // GetConsoleMode succeeds only for a real console. The handle is not yet owned by a C file
    // descriptor here, so this way out has to close it itself.
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleMode(screen, &console_mode)
        || !GetConsoleScreenBufferInfo(screen, &before)) {
        if (screen != INVALID_HANDLE_VALUE)
            CloseHandle(screen);
        FreeConsole();
        // Wine without a display makes consoles that show nothing.
        QSKIP("the console made here cannot be read back");
    }
    // Text still buffered belongs to the old target; without the flush it would come out on the
    // new console.
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    // From here on the descriptor owns the handle: closing the descriptor closes it, and there
    // must be no CloseHandle besides.
    const int console_fd = _open_osfhandle(intptr_t(screen), _O_WRONLY);
    // Puts the console in the place of standard output, with the former target kept in the saved
    // descriptor. Between here and the restoring _dup2 no check may leave the function, or the
    // results of later tests would be lost.
    _dup2(console_fd, _fileno(stdout));

    const QString line = QStringLiteral("正在下载第1个分段：三年级-第1周-语文-古诗两首");
    Console::write_line(line);

    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool got_info = GetConsoleScreenBufferInfo(screen, &info) != 0;
    // One row of the screen, as wide as the buffer. With no screen information it is empty and
    // nothing is read.
    std::wstring cells(got_info ? size_t(info.dwSize.X) : 0, L' ');
    DWORD read = 0;
    // The line break has moved the cursor to the row below, so the text stands one row above it.
    // It needs 45 cells, 20 characters of two and 5 of one, and fits into a row of the usual 80.
    if (got_info && info.dwCursorPosition.Y > 0)
        ReadConsoleOutputCharacterW(screen, &cells[0], DWORD(cells.size()), COORD{0, SHORT(info.dwCursorPosition.Y - 1)},
                                    &read);
    // Whatever is still buffered for the console must go out before its descriptor is closed.
    std::fflush(stdout);
    // The console goes first: letting it go closes the standard handles that lead to it.
    _close(console_fd);
    FreeConsole();
    // Standard output leads to its former target again, and only then is the spare descriptor
    // closed.
    _dup2(saved, _fileno(stdout));
    _close(saved);

    // The checks wait until standard output is back, so that a failure is reported where the other
    // results go.
    QVERIFY(got_info);
    // A full-width character takes two cells, which some consoles both report.
    QString shown;
    // Drops a wide character equal to the one before it, so cells read as 正正在在 give 正在. A
    // character truly written twice in a row would be lost as well, so the test line must not
    // contain one.
    for (const QChar c : QString::fromWCharArray(cells.data(), int(read))) {
        if (!(c.unicode() >= 0x2e80 && !shown.isEmpty() && shown.back() == c))
            shown.append(c);
    }
    // The rest of the row is blank cells, which the trimming takes off.
    QCOMPARE(shown.trimmed(), line);
#endif
}

// Runs the tests with a QCoreApplication and no window system. That gives the timers and posted
// calls above their event loop; the parent widget is passed as a null pointer throughout.
QTEST_GUILESS_MAIN(TestDownM3u8)
#include "tst_downm3u8.moc"
