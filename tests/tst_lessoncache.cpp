/*
 * Checks how a lesson's cache folder is named, taken up, emptied and aged out. The naming test
 * works on strings alone, while the others build real folders, files and links in a temporary
 * directory. The opening test puts one obstacle per data row at the folder's path, then expects
 * either a usable folder or a DownloadError with the directory listing unchanged. The ageing test
 * sets file times by hand and passes the current time in, so nothing has to wait.
 */
#include "downloaderror.h"
#include "fetchresult.h"
#include "filelinks.h"
#include "filenames.h"
#include "lessoncache.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Cache file names as the downloader gives them.
QString cached(const char *piece)
{
    return LessonCache::part_file_name(QStringLiteral("http://h.test/v/") + QLatin1String(piece));
}

// A part as the downloader leaves it: the file, then its sidecar.
void write_part(LessonCache &cache, const QString &name, const QByteArray &bytes)
{
    // The bytes must be on disk before the note: the e.ts case notes 8 bytes, rewrites the file as
    // 19, and expects the part to be refused.
    write_file(cache.file_path(name), bytes);
    cache.note(name, FetchResult());
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name without that ending.
class TestLessonCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keys_are_plain_names_apart();
    void open_takes_up_only_its_own_folder_data();
    void open_takes_up_only_its_own_folder();
    void remove_idle_takes_only_marked_idle_folders();
};

void TestLessonCache::keys_are_plain_names_apart()
{
    const QString url = QStringLiteral("http://127.0.0.1:1/v/list.m3u8");
    // Each pair is close to another or awkward as a path: same id with another address, "a/b"
    // beside "a_b", ids that climb directories, an empty one, the Windows device name "con", and
    // two long ids that differ only at character 301, far past the 40 that a key may show.
    const QList<QPair<QString, QString>> lessons = {
        {QStringLiteral("123"), url},
        {QStringLiteral("123"), QStringLiteral("http://127.0.0.1:1/v/other.m3u8")},
        {QStringLiteral("124"), url},
        {QStringLiteral("a/b"), url},
        {QStringLiteral("a_b"), url},
        {QStringLiteral("../.."), url},
        {QStringLiteral(".."), url},
        {QString(), url},
        {QStringLiteral("con"), url},
        {QStringLiteral("分数<上>"), url},
        {QString(300, QLatin1Char('x')), url},
        {QString(300, QLatin1Char('x')) + QLatin1Char('y'), url},
    };
    QSet<QString> keys;
    for (const auto &lesson : lessons) {
        const QString key = LessonCache::key(lesson.first, lesson.second);
        // The same input must give the same key, or a later start could not find its folder again.
        QCOMPARE(LessonCache::key(lesson.first, lesson.second), key);
        // Compared in lower case because Windows file names ignore case, so keys differing only in
        // case would share a folder.
        QVERIFY2(!keys.contains(key.toLower()), qPrintable(key));
        keys.insert(key.toLower());
        // One plain folder name, fit for Windows, starting with what the id gives.
        QVERIFY2(QRegularExpression(QStringLiteral("^[\\w-]{1,40}~[0-9a-f]{12}$"),
                                    QRegularExpression::UseUnicodePropertiesOption)
                     .match(key)
                     .hasMatch(),
                 qPrintable(key));
        // File systems commonly limit a name to 255 bytes, not characters. Forty characters of up
        // to 4 bytes plus 13 for the tilde and hex digits come to 173.
        QVERIFY(key.toUtf8().size() <= 255);
    }
    QVERIFY(LessonCache::key(QStringLiteral("123"), url).startsWith(QStringLiteral("123~")));
    QVERIFY(LessonCache::key(QStringLiteral("分数"), url).startsWith(QStringLiteral("分数~")));
}

// What may already be at the lesson's folder name, and whether the lesson takes it up.
void TestLessonCache::open_takes_up_only_its_own_folder_data()
{
    // The first column picks the set-up branch in the test; "nothing" matches none of them, so the
    // cache directory stays empty.
    QTest::addColumn<QString>("in_the_way");
    QTest::addColumn<bool>("taken");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("the lesson's folder of an earlier start") << "marked" << true;
    QTest::newRow("a folder without the marker") << "unmarked" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a link to a marked folder") << "link" << false;
    QTest::newRow("a marker that is a link") << "linked marker" << false;
    QTest::newRow("a marker of other words") << "other marker" << false;
}

void TestLessonCache::open_takes_up_only_its_own_folder()
{
    QFETCH(QString, in_the_way);
    QFETCH(bool, taken);
    // The helper returns the reason links cannot be made, empty if they can. Only the rows that
    // are about a link are skipped; the "marked" row runs on without its linked part.
    const bool symbolic_links = symbolic_links_missing().isEmpty();
    if (!symbolic_links && (in_the_way == QLatin1String("link") || in_the_way == QLatin1String("linked marker")))
        QSKIP(qPrintable(symbolic_links_missing()));

    QTemporaryDir dir;
    const QString cache = dir.path() + QStringLiteral("/cache");
    QDir().mkpath(cache);
    const QString key = QStringLiteral("7~0123456789ab");
    const QString folder = cache + QLatin1Char('/') + key;
    const QString marker = folder + QLatin1Char('/') + LessonCache::marker_name();
    const QString elsewhere = dir.path() + QStringLiteral("/elsewhere");
    if (in_the_way == QLatin1String("marked") || in_the_way == QLatin1String("link")) {
        // For the "link" row the folder is built as "elsewhere" and linked into place afterwards.
        // It has a real marker, so being reached through a link is the only ground for refusing
        // it.
        LessonCache earlier(in_the_way == QLatin1String("link") ? dir.path() : cache,
                            in_the_way == QLatin1String("link") ? QStringLiteral("elsewhere") : key);
        earlier.open();
        write_part(earlier, cached("a.ts"), "whole");
        write_file(earlier.file_path(FileNames::temporary_name(cached("b.ts"))), "half");
        if (symbolic_links)
            QVERIFY(make_symbolic_link(elsewhere + QLatin1Char('/') + cached("a.ts"), earlier.file_path(cached("c.ts"))));
        earlier.note(cached("c.ts"), FetchResult());
        // Another name for a file elsewhere, and a file longer than what was received.
        write_file(elsewhere + QStringLiteral("/d.ts"), "shared");
        // Nothing changes this file after its note, so its second name is what sets it apart from
        // a.ts.
        QVERIFY(make_hard_link(elsewhere + QStringLiteral("/d.ts"), earlier.file_path(cached("d.ts"))));
        earlier.note(cached("d.ts"), FetchResult());
        write_part(earlier, cached("e.ts"), "received");
        write_file(earlier.file_path(cached("e.ts")), "received, then more");
        write_file(earlier.file_path(cached("f.ts")), "no sidecar");
        if (in_the_way == QLatin1String("link"))
            QVERIFY(make_symbolic_link(elsewhere, folder));
    } else if (in_the_way == QLatin1String("unmarked")) {
        write_file(folder + QStringLiteral("/a.ts"), "the user's");
    } else if (in_the_way == QLatin1String("file")) {
        write_file(folder, "the user's");
    } else if (in_the_way == QLatin1String("linked marker")) {
        // Opening a cache there yields a genuine marker, so the linked one reads correctly and
        // only its being a link can count against it.
        LessonCache(dir.path(), QStringLiteral("elsewhere")).open();
        QDir().mkpath(folder);
        QVERIFY(make_symbolic_link(elsewhere + QLatin1Char('/') + LessonCache::marker_name(), marker));
    } else if (in_the_way == QLatin1String("other marker")) {
        write_file(marker, "not written by this tool\n");
    }
    // Taken before the cache object exists, so a change made by its constructor would show up as
    // well.
    const QStringList before = tree(dir.path());

    LessonCache cache_folder(cache, key);
    try {
        cache_folder.open();
        QVERIFY2(taken, "took up a folder that is not its own");
    } catch (const DownloadError &error) {
        QVERIFY2(!taken, qPrintable(error.cause()));
        QVERIFY2(error.cause().startsWith(folder), qPrintable(error.cause()));
        QCOMPARE(tree(dir.path()), before);
        // Calling remove() after a refused open() must delete nothing, since what lies at that
        // path belongs to someone else.
        cache_folder.remove();
        QCOMPARE(tree(dir.path()), before);
        return;
    }
    QVERIFY(LessonCache::is_marked(folder));
    if (in_the_way == QLatin1String("marked")) {
        // Only a whole segment of its own counts: not a file half-written, not a link, not a
        // file with another name, not one whose length is not the one received.
        QVERIFY(cache_folder.holds(cached("a.ts")));
        for (const char *not_held : {"b.ts", "c.ts", "d.ts", "e.ts", "f.ts"})
            QVERIFY2(!cache_folder.holds(cached(not_held)), not_held);
        // For c.ts the link itself is asked about: exists() follows links, and this one's target
        // is never created in this row, so exists() would be false even if the link were still
        // there.
        QVERIFY(!QFileInfo::exists(cache_folder.file_path(FileNames::temporary_name(cached("b.ts")))));
        // The links go from the folder; what they point to stays.
        QVERIFY(!QFileInfo(cache_folder.file_path(cached("c.ts"))).isSymLink());
        QVERIFY(!QFileInfo::exists(cache_folder.file_path(cached("d.ts"))));
        QCOMPARE(read_file(elsewhere + QStringLiteral("/d.ts")), QByteArray("shared"));
    } else {
        // Only the "nothing" row gets here, as the refused rows have returned: a new folder holds
        // just its marker.
        QCOMPARE(tree(folder), QStringList{LessonCache::marker_name()});
    }
    cache_folder.remove();
    QCOMPARE(tree(cache), QStringList());
}

void TestLessonCache::remove_idle_takes_only_marked_idle_folders()
{
    QTemporaryDir dir;
    const QString cache = dir.path() + QStringLiteral("/cache");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime idle = now.addDays(-8);
    // Times are set last because writing renews them. The folder's own time stays current, yet
    // "idle" must still be removed, so age has to come from the files inside.
    auto marked = [&](const QString &root, const QString &key, const QDateTime &when) {
        LessonCache folder(root, key);
        folder.open();
        write_part(folder, cached("a.ts"), "segment");
        set_modified(folder.file_path(cached("a.ts")), when);
        set_modified(folder.file_path(LessonCache::sidecar_name(cached("a.ts"))), when);
        set_modified(folder.file_path(LessonCache::marker_name()), when);
        return folder.folder();
    };
    QDir().mkpath(cache);
    marked(cache, QStringLiteral("idle"), idle);
    // Kept at six days while "idle" goes at eight, so the limit lies between the two.
    marked(cache, QStringLiteral("six-days"), now.addDays(-6));
    const QString touched = marked(cache, QStringLiteral("idle-but-a-new-segment"), idle);
    // One fresh file, even without a sidecar, keeps a folder whose other files are all eight days
    // old.
    write_file(touched + QLatin1Char('/') + cached("b.ts"), "just now");
    write_file(cache + QStringLiteral("/unmarked/a.ts"), "the user's");
    // Made old on purpose, so that only the absent marker can be what spares it.
    set_modified(cache + QStringLiteral("/unmarked/a.ts"), idle);
    write_file(cache + QStringLiteral("/notes.txt"), "the user's");
    set_modified(cache + QStringLiteral("/notes.txt"), idle);
    QDir().mkpath(dir.path() + QStringLiteral("/outside"));
    // Marked and idle in its own right, so only the link in the cache directory stands between it
    // and removal.
    marked(dir.path() + QStringLiteral("/outside"), QStringLiteral("linked"), idle);
    // A system without symbolic links (Wine) still checks the rest.
    const bool symbolic_links = symbolic_links_missing().isEmpty();
    if (symbolic_links)
        QVERIFY(make_symbolic_link(dir.path() + QStringLiteral("/outside/linked"), cache + QStringLiteral("/linked")));
    // The marker gets a second name outside the cache. The folder is old enough on both passes
    // below, yet must stay.
    const QString shared = marked(cache, QStringLiteral("hard-linked-marker"), idle);
    QVERIFY(make_hard_link(shared + QLatin1Char('/') + LessonCache::marker_name(),
                           dir.path() + QStringLiteral("/outside/marker")));
    const auto with_link = [symbolic_links](QStringList names) {
        if (!symbolic_links)
            names.removeOne(QStringLiteral("linked"));
        return names;
    };

    QCOMPARE(LessonCache::remove_idle(cache, now), 1);

    // QDir::System also lists links whose target is gone, so a broken link would not drop out of
    // the listing unnoticed.
    const QDir::Filters all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(cache).entryList(all, QDir::Name),
             with_link({"hard-linked-marker", "idle-but-a-new-segment", "linked", "notes.txt", "six-days", "unmarked"}));
    QVERIFY(QFileInfo::exists(dir.path() + QStringLiteral("/outside/linked/") + cached("a.ts")));
    // Thirty days on, "six-days" is 36 days old and the new segment about 30, so these two folders
    // go and the rest stay however old they are.
    QCOMPARE(LessonCache::remove_idle(cache, now.addDays(30)), 2);
    QCOMPARE(QDir(cache).entryList(all, QDir::Name), with_link({"hard-linked-marker", "linked", "notes.txt", "unmarked"}));
    QVERIFY(QFileInfo::exists(cache + QStringLiteral("/unmarked/a.ts")));
    QVERIFY(QFileInfo::exists(cache + QStringLiteral("/notes.txt")));
    QVERIFY(QFileInfo::exists(dir.path() + QStringLiteral("/outside/linked/") + cached("a.ts")));
}

// The main function needs no display. The class is declared in this source file, so its moc output
// has to be included here too.
QTEST_GUILESS_MAIN(TestLessonCache)
#include "tst_lessoncache.moc"
