#include "filelinks.h"
#include "filenames.h"
#include "httpengine.h"
#include "lessondownload.h"
#include "opaquesegments.h"
#include "outputfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace lesson_download;

// A lesson cancelled, stopped or closed at any moment: while a segment stalls, during the
// merge, and at every step between.
class TestLessonCancel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { serve_opaque_segments(); }

    void cancel_while_a_segment_stalls();
    void cancel_during_the_merge();
    void stop_or_close_at_every_moment_data();
    void stop_or_close_at_every_moment();
};

void TestLessonCancel::cancel_while_a_segment_stalls()
{
    MediaHost site;
    put_three_segments(site);
    site.stall("/v/b.ts", 1);

    Downloader d;
    // As the window would: the close reaches the event loop while the server holds b.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (site.count("/v/b.ts") == 1 && d.lines().contains(QStringLiteral("正在下载第2个分段")))
            d.down.cancel();
    });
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
std::atomic<bool> cancel_issued{false};

// Re-posts itself to the GUI thread at every event processing and cancels after `left` of them.
struct CancelLater {
    DownM3u8 *down;
    int left;
    void operator()() const
    {
        if (left > 1) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), CancelLater{down, left - 1}, Qt::QueuedConnection);
            return;
        }
        down->cancel();
        cancel_issued = true;
    }
};

// Holds the merge's sync until the cancel has been issued (for at most a minute), so the
// merge cannot end before it; the merge runs on a thread of its own.
void sync_after_the_cancel()
{
    for (int waited = 0; !cancel_issued && waited < 60000; ++waited)
        QThread::msleep(1);
}

struct SyncHook {
    explicit SyncHook(OutputFile::SyncHook hook) { OutputFile::set_sync_hook(hook); }
    ~SyncHook() { OutputFile::set_sync_hook(nullptr); }
};
} // namespace

void TestLessonCancel::cancel_during_the_merge()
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
    cancel_issued = false;
    const SyncHook hold(&sync_after_the_cancel);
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
    QCOMPARE(lines.last(), QString());
    QVERIFY(!d.exists(d.output() + QStringLiteral(".part")));
    QCOMPARE(d.read(d.output()), QByteArray("earlier download"));
    QCOMPARE(d.read(QStringLiteral("ydown.txt")), QByteArray());
    QCOMPARE(d.lesson_cache_entries(site.url("/v/list.m3u8")).size(), 8);
}

namespace {
std::atomic<bool> merge_in_final_sync{false};
std::atomic<bool> stop_issued{false};

// Holds the merge's sync until the stop has come (for at most a minute).
void hold_sync_until_the_stop()
{
    merge_in_final_sync = true;
    for (int waited = 0; !stop_issued && waited < 60000; ++waited)
        QThread::msleep(1);
}

// Every file below root, relative to it, hidden ones included.
QStringList files_below(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    return files;
}
} // namespace

void TestLessonCancel::stop_or_close_at_every_moment_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("close"); // the window closed: every transfer aborted besides
    QTest::addColumn<bool>("recorded");

    // The lesson page is fetched by the walk before the downloader has the lesson: a stop
    // or close then is tst_walkstop's.
    const struct {
        const char *moment;
        bool recorded;
    } moments[] = {{"segments in flight", false}, {"merge reading behind", false}, {"final sync", false},
                   {"merge finished", true},      {"record", true},                {"cache removal", true}};
    for (const auto &at : moments) {
        for (const bool close : {false, true})
            QTest::addRow("%s, %s", close ? "close" : "stop", at.moment) << QString::fromLatin1(at.moment) << close << at.recorded;
    }
}

// Whenever the stop or the close comes, no partial file stays, an output exists only with
// its record line, and a recorded lesson is whole; one that is not recorded keeps its
// whole segments in its cache.
void TestLessonCancel::stop_or_close_at_every_moment()
{
    QFETCH(QString, moment);
    QFETCH(bool, close);
    QFETCH(bool, recorded);

    MediaHost site;
    QStringList uris;
    QByteArray all;
    QMap<QString, QByteArray> served;
    for (int i = 0; i < 8; ++i) {
        const QByteArray bytes = segment_bytes(i, 300 * 1024);
        uris << QStringLiteral("s%1.ts").arg(i);
        served.insert(site.url("/v/s" + std::to_string(i) + ".ts"), bytes);
        site.put("/v/s" + std::to_string(i) + ".ts", bytes);
        all += bytes;
    }
    site.put_playlist("/v/list.m3u8", uris);
    if (moment == QLatin1String("segments in flight"))
        site.stall("/v/s5.ts", 1);
    if (moment == QLatin1String("merge reading behind"))
        site.stall("/v/s6.ts", 1);

    const QTemporaryDir dir;
    const QString root = dir.path();
    const QString output = root + QLatin1Char('/') + grade + QLatin1Char('/') + lesson + QStringLiteral(".mp4");
    const QString url = site.url("/v/list.m3u8");
    ConsoleCapture console;
    HttpEngine engine(short_timeouts());
    DownM3u8 down(root, nullptr, engine);
    bool stopped = false;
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
    std::unique_ptr<SyncHook> hold;
    if (moment == QLatin1String("final sync"))
        hold = std::make_unique<SyncHook>(&hold_sync_until_the_stop);
    // Moments the downloader tells on the console are met there; the others are looked
    // for whenever it serves events.
    const QHash<QString, QString> line_of = {{QStringLiteral("merge finished"), QStringLiteral("合并文件完毕...")},
                                             {QStringLiteral("record"), QStringLiteral("开始写入下载记录：")},
                                             {QStringLiteral("cache removal"), QStringLiteral("开始删除缓存TS文件...")}};
    console.on_line = [&](const QString &line) {
        if (line_of.contains(moment) && line_of.value(moment) == line)
            stop();
    };
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if ((moment == QLatin1String("segments in flight") && site.count("/v/s5.ts") > 0)
            || (moment == QLatin1String("merge reading behind") && site.count("/v/s6.ts") > 0
                && QFileInfo(output + QStringLiteral(".part")).size() > 0)
            || (moment == QLatin1String("final sync") && merge_in_final_sync))
            stop();
    });
    watcher.start(2);

    const Outcome outcome = outcome_of([&] { down.down_message_box(nullptr, url, lesson_id, lesson, grade); });
    watcher.stop();
    hold.reset();

    QVERIFY2(stopped, "the moment never came");
    QCOMPARE(outcome.failed, false);
    QCOMPARE(outcome.cancelled, !recorded);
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
    for (auto segment = served.cbegin(); segment != served.cend(); ++segment) {
        const QString file = root + QLatin1Char('/') + Downloader::cached(url, segment.key());
        if (QFileInfo::exists(file))
            QVERIFY2(read_file(file) == segment.value(), qPrintable(segment.key()));
    }
    if (moment == QLatin1String("final sync") || moment == QLatin1String("merge reading behind"))
        QVERIFY(QFileInfo::exists(root + QLatin1Char('/') + Downloader::cached(url, site.url("/v/s5.ts"))));
}

QTEST_GUILESS_MAIN(TestLessonCancel)
#include "tst_lessoncancel.moc"
