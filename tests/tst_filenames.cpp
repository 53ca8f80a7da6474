/*
 * Checks the file names made for cached lesson parts and for finished lesson videos.
 * LessonCache::part_file_name must turn an address into a readable stem, a tilde, sixteen hex
 * digits and an extension, while FileNames::output_file_name keeps a lesson title as it is and
 * adds a tag only when something had to change. Table tests run once per row, their _data slot
 * filling columns that QFETCH reads by name; the others loop over picked addresses and collect the
 * names in sets. The tests here only compare strings, so a folder's content is passed in as a list
 * and the tests can run in any order.
 */
#include "filenames.h"
#include "lessoncache.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {
// Looks at single UTF-16 units: control codes below 0x20, 0x7f, and the characters Windows
// refuses, which include both slashes. Halves of a surrogate pair start at 0xD800, so a character
// such as an emoji cannot match by accident. An empty name gives false.
bool holds_refused_character(const QString &name)
{
    for (QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\<>:\"|?*").contains(c))
            return true;
    }
    return false;
}
} // namespace

// Qt Test finds the private slots by name at run time. A _data slot belongs to the test whose name
// it extends, so the two must be renamed together or the test loses its rows.
class TestFileNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void other_uri_becomes_a_plain_name_data();
    void other_uri_becomes_a_plain_name();
    void distinct_uris_never_share_a_name();
    void distinct_parts_never_share_a_name();
    void output_name_replaces_refused_characters_data();
    void output_name_replaces_refused_characters();
    void output_name_is_cut_on_a_character_boundary_data();
    void output_name_is_cut_on_a_character_boundary();
    void changed_names_never_collide_data();
    void changed_names_never_collide();
    void reserved_names_are_never_cache_names();
    void names_equal_but_for_case_get_the_lesson_id_data();
    void names_equal_but_for_case_get_the_lesson_id();
};

void TestFileNames::other_uri_becomes_a_plain_name_data()
{
    // The stem is what must stand before the tilde and hash, the extension what must follow them:
    // "index0.ts" has to give "index0~", sixteen hex digits, then ".ts".
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("extension");

    QTest::newRow("usual") << QStringLiteral("index0.ts") << QStringLiteral("index0") << QStringLiteral(".ts");
    QTest::newRow("no extension") << QStringLiteral("segment") << QStringLiteral("segment") << QString();
    // Only the last dot starts the extension; the earlier ones stay in the stem.
    QTest::newRow("several dots") << QStringLiteral("a.b.c.ts") << QStringLiteral("a.b.c") << QStringLiteral(".ts");
    QTest::newRow("Chinese and space") << QStringLiteral("分段 1.ts") << QStringLiteral("分段 1") << QStringLiteral(".ts");
    QTest::newRow("percent escape") << QStringLiteral("a%20b.ts") << QStringLiteral("a%20b") << QStringLiteral(".ts");
    QTest::newRow("tilde") << QStringLiteral("a~b.ts") << QStringLiteral("a~b") << QStringLiteral(".ts");
    // This ending is not split off as an extension, so the hash comes after it and the finished
    // name no longer ends in ".about".
    QTest::newRow("the sidecars' ending") << QStringLiteral("a.about") << QStringLiteral("a.about") << QString();
    QTest::newRow("parent path") << QStringLiteral("../x") << QStringLiteral("x") << QString();
    QTest::newRow("absolute path") << QStringLiteral("/abs/x.ts") << QStringLiteral("x") << QStringLiteral(".ts");
    // The query has to go before the last slash is looked for. The other way round, "x?a=/b" would
    // give the stem "b".
    QTest::newRow("query with a slash") << QStringLiteral("x?a=/b") << QStringLiteral("x") << QString();
    QTest::newRow("query") << QStringLiteral("seg.ts?token=1") << QStringLiteral("seg") << QStringLiteral(".ts");
    // Where no usable last piece is left, as in this row and the next three, the stem falls back
    // to "segment" and the hash alone tells the addresses apart.
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("segment") << QString();
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("segment") << QString();
    QTest::newRow("empty") << QString() << QStringLiteral("segment") << QString();
    QTest::newRow("path ending in slash") << QStringLiteral("a/b/") << QStringLiteral("segment") << QString();
    QTest::newRow("scheme and host") << QStringLiteral("http://127.0.0.1:8080/s/a.ts") << QStringLiteral("a")
                                     << QStringLiteral(".ts");
    QTest::newRow("protocol-relative") << QStringLiteral("//cdn.test/b.ts") << QStringLiteral("b")
                                       << QStringLiteral(".ts");
    // A backslash parts folders just as a slash does, so "dir" is dropped and not joined on as
    // "dir_c".
    QTest::newRow("backslash") << QStringLiteral("dir\\c.ts") << QStringLiteral("c") << QStringLiteral(".ts");
    QTest::newRow("colon") << QStringLiteral("a:b.ts") << QStringLiteral("a_b") << QStringLiteral(".ts");
    // Each refused character gets an underscore of its own: one for "<", then five after the "b"
    // for ">", "|", the quote, "*" and the tab.
    QTest::newRow("refused characters") << QStringLiteral("a<b>|\"*\t.ts") << QStringLiteral("a_b_____")
                                        << QStringLiteral(".ts");
    QTest::newRow("trailing dot") << QStringLiteral("a.ts.") << QStringLiteral("a.ts") << QString();
    // Windows reserves "con" even with an extension. The hash sits before the dot, so the part it
    // looks at is "con~" and sixteen digits, which is no device.
    QTest::newRow("device name") << QStringLiteral("con.ts") << QStringLiteral("con") << QStringLiteral(".ts");
    QTest::newRow("device name in capitals") << QStringLiteral("NUL") << QStringLiteral("NUL") << QString();
    QTest::newRow("capital letters") << QStringLiteral("Seg1.ts") << QStringLiteral("Seg1") << QStringLiteral(".ts");
    QTest::newRow("capital extension") << QStringLiteral("seg1.TS") << QStringLiteral("seg1") << QStringLiteral(".TS");
    // A tail that looks like a hash gets no special treatment: a second one is added after it.
    // Taking it as already done would let an address choose its own cache name.
    QTest::newRow("looks hashed already") << QStringLiteral("x~0123456789abcdef.ts")
                                          << QStringLiteral("x~0123456789abcdef") << QStringLiteral(".ts");
    // The stem is cut to 100 characters, so the whole name has 100 + 1 + 16 + 3 = 120.
    QTest::newRow("too long") << QString(300, QLatin1Char('n')) + QStringLiteral(".ts")
                              << QString(100, QLatin1Char('n')) << QStringLiteral(".ts");
}

void TestFileNames::other_uri_becomes_a_plain_name()
{
    QFETCH(QString, uri);
    QFETCH(QString, stem);
    QFETCH(QString, extension);

    const QString name = LessonCache::part_file_name(uri);
    // Stem and extension are escaped because their dots would otherwise match any character, and
    // the anchors keep anything extra from slipping in at either end.
    const QRegularExpression shape(QLatin1Char('^') + QRegularExpression::escape(stem) + QStringLiteral("~[0-9a-f]{16}")
                                   + QRegularExpression::escape(extension) + QLatin1Char('$'));
    QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
    QVERIFY(!holds_refused_character(name));
    QVERIFY(name != QLatin1String(".") && name != QLatin1String(".."));
    // Counted in UTF-8 bytes, since common Linux file systems limit a name to 255 bytes, and a
    // Chinese character takes three.
    QVERIFY(name.toUtf8().size() <= 255);
    // The name must depend on the address alone. With a counter or a random part in it, a segment
    // saved earlier would not be found again.
    QCOMPARE(LessonCache::part_file_name(uri), name);
}

void TestFileNames::distinct_parts_never_share_a_name()
{
    // Address, byte range and kind of part are apart: no text in an address stands in for
    // a range or a kind.
    const QString x = QStringLiteral("http://h.test/v/x.ts");
    // The rows are near misses of each other: the text "#bytes=0-1000" against a real range, the
    // text "#init" against the InitSection kind, ranges that differ by one in a single number, and
    // two addresses that both end in "s0.ts", where the stem is no help.
    const QVector<std::tuple<QString, ByteRange, LessonCache::PartKind>> parts = {
        {x, ByteRange(), LessonCache::PartKind::Segment},
        {x, ByteRange{0, 1000}, LessonCache::PartKind::Segment},
        {x, ByteRange{0, 1001}, LessonCache::PartKind::Segment},
        {x, ByteRange{1, 1000}, LessonCache::PartKind::Segment},
        {x + QStringLiteral("#bytes=0-1000"), ByteRange(), LessonCache::PartKind::Segment},
        {x + QStringLiteral("#bytes=0-1000"), ByteRange{0, 1000}, LessonCache::PartKind::Segment},
        {x, ByteRange(), LessonCache::PartKind::InitSection},
        {x, ByteRange{0, 1000}, LessonCache::PartKind::InitSection},
        {x + QStringLiteral("#init"), ByteRange(), LessonCache::PartKind::Segment},
        {QStringLiteral("http://h.test/720/s0.ts"), ByteRange(), LessonCache::PartKind::Segment},
        {QStringLiteral("http://h.test/1080/s0.ts"), ByteRange(), LessonCache::PartKind::Segment},
    };
    QSet<QString> names;
    for (const auto &part : parts) {
        const QString name = LessonCache::part_file_name(std::get<0>(part), std::get<1>(part), std::get<2>(part));
        // Compared in lower case, because a file system that ignores case would put two such parts
        // into one file.
        QVERIFY2(!names.contains(name.toLower()), qPrintable(std::get<0>(part) + QStringLiteral(" -> ") + name));
        names.insert(name.toLower());
        // What part_file_name makes must be recognised by is_own_name and must not be mistaken for
        // a sidecar, whatever the range or kind.
        QVERIFY(LessonCache::is_own_name(name));
        QVERIFY(!LessonCache::is_sidecar_name(name));
    }
}

void TestFileNames::distinct_uris_never_share_a_name()
{
    // Many of these share a stem: "x", "../x", "/x" and "a/x" all come down to "x", and ".", ".."
    // and the empty address to "segment". Entries must differ from one another, as a repeated one
    // would fail the test by itself.
    QStringList uris = {QStringLiteral("x"),          QStringLiteral("../x"),      QStringLiteral("./x"),
                        QStringLiteral("/x"),         QStringLiteral("x?a=/b"),    QStringLiteral("x?a=/c"),
                        QStringLiteral("x#frag"),     QStringLiteral("x\\"),       QStringLiteral("."),
                        QStringLiteral(".."),         QStringLiteral(""),          QStringLiteral("a/x"),
                        QStringLiteral("b/x"),        QStringLiteral("a:x"),       QStringLiteral("a_x"),
                        QStringLiteral("http://127.0.0.1:1/x"), QStringLiteral("http://127.0.0.1:2/x"),
                        QStringLiteral("seg1.ts"),    QStringLiteral("SEG1.ts"),   QStringLiteral("Seg1.ts"),
                        QStringLiteral("seg1.TS"),    QStringLiteral("X"),         QStringLiteral("段Ä.ts"),
                        QStringLiteral("段ä.ts")};
    // A plain name chosen to be exactly what another URI turns into.
    uris << LessonCache::part_file_name(QStringLiteral("x?a=/b"));

    // One set holds the names as made, the other the same names in lower case. If "seg1.ts" and
    // "SEG1.ts" got the same hash, the first set would hold two names and the second only one, and
    // the sizes compared at the end would differ.
    QSet<QString> names;
    QSet<QString> folded;
    for (const QString &uri : uris) {
        const QString name = LessonCache::part_file_name(uri);
        QVERIFY2(!names.contains(name), qPrintable(uri + QStringLiteral(" -> ") + name));
        names.insert(name);
        folded.insert(name.toLower());
    }
    QCOMPARE(folded.size(), names.size());
}

void TestFileNames::output_name_replaces_refused_characters_data()
{
    // A title that needs no change gives title and ".mp4", and the id goes unused. Once anything
    // is changed, a tilde and the id come before the extension.
    QTest::addColumn<QString>("lesson");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("unchanged") << QStringLiteral("三年级-第1周-语文-古诗 两首") << QStringLiteral("12")
                               << QStringLiteral("三年级-第1周-语文-古诗 两首.mp4");
    // The full-width colon and question mark are characters of their own, which file systems
    // accept, so they must not be replaced along with the ASCII ones.
    QTest::newRow("full-width look-alikes stay") << QStringLiteral("问：为什么？") << QStringLiteral("12")
                                                 << QStringLiteral("问：为什么？.mp4");
    QTest::newRow("a tilde of its own stays") << QStringLiteral("第1~2课") << QStringLiteral("12")
                                              << QStringLiteral("第1~2课.mp4");
    QTest::newRow("slashes") << QStringLiteral("三年级-第1周-数学-a/b\\c") << QStringLiteral("12")
                             << QStringLiteral("三年级-第1周-数学-a_b_c~12.mp4");
    QTest::newRow("Windows refusals") << QStringLiteral("a<b>c:d\"e|f?g*h") << QStringLiteral("7")
                                      << QStringLiteral("a_b_c_d_e_f_g_h~7.mp4");
    QTest::newRow("control characters") << QStringLiteral("a\tb\nc") + QChar(0x01) + QChar(0x7f) << QStringLiteral("7")
                                        << QStringLiteral("a_b_c__~7.mp4");
    // No character is replaced here, yet the tag is still added: "CON.mp4" would name the device,
    // "CON~7.mp4" does not.
    QTest::newRow("device name") << QStringLiteral("CON") << QStringLiteral("7") << QStringLiteral("CON~7.mp4");
    QTest::newRow("device name, any case") << QStringLiteral("lpt1") << QStringLiteral("7")
                                           << QStringLiteral("lpt1~7.mp4");
    // The device check reads up to the first dot, so "com3" counts although more text follows. The
    // next row shows that a space before that dot does not hide the device either.
    QTest::newRow("device name with an extension") << QStringLiteral("com3.第1课") << QStringLiteral("7")
                                                   << QStringLiteral("com3.第1课~7.mp4");
    QTest::newRow("device name with a space") << QStringLiteral("aux .a") << QStringLiteral("7")
                                              << QStringLiteral("aux .a~7.mp4");
    QTest::newRow("not a device name") << QStringLiteral("CONSOLE") << QStringLiteral("7")
                                       << QStringLiteral("CONSOLE.mp4");
    // Windows drops a dot or space at the very end of a name. Here ".mp4" follows, so the title
    // can stay unchanged.
    QTest::newRow("ends in a dot") << QStringLiteral("第1课.") << QStringLiteral("7") << QStringLiteral("第1课..mp4");
    QTest::newRow("ends in a space") << QStringLiteral("第1课 ") << QStringLiteral("7") << QStringLiteral("第1课 .mp4");
}

void TestFileNames::output_name_replaces_refused_characters()
{
    QFETCH(QString, lesson);
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(FileNames::output_file_name(lesson, id), name);
}

void TestFileNames::output_name_is_cut_on_a_character_boundary_data()
{
    // The kept column counts UTF-16 units, as QString::left does, while the limit is in bytes. The
    // 246 bytes come from 255 less 4 for ".mp4" and 5 for ".part".
    QTest::addColumn<QString>("lesson");
    QTest::addColumn<int>("kept");
    // With the id "123": "~123" takes 4 of the 246 bytes a changed name may have.
    QTest::newRow("fits exactly, unchanged") << QString(246, QLatin1Char('a')) << 246;
    QTest::newRow("ASCII") << QString(300, QLatin1Char('a')) << 242;
    // 242 bytes are left for the title; 80 characters take 240 of them, and the two bytes over
    // cannot hold another.
    QTest::newRow("three-byte characters") << QString(100, QChar(0x8bed)) << 80;
    // 242 / 4 leaves room for 60 whole characters, and each is a surrogate pair, hence 120 units.
    QTest::newRow("four-byte characters") << QString::fromUcs4(std::u32string(100, U'\U0001F600').data(), 100)
                                          << 60 * 2;
    // The title has 241 + 9 = 250 bytes, over the limit. After the letters one byte of the 242 is
    // free, too little for a three-byte character, so none of the three is kept.
    QTest::newRow("mixed, cut before a character") << QString(241, QLatin1Char('a')) + QString(3, QChar(0x8bed))
                                                   << 241;
}

void TestFileNames::output_name_is_cut_on_a_character_boundary()
{
    QFETCH(QString, lesson);
    QFETCH(int, kept);
    const QString name = FileNames::output_file_name(lesson, QStringLiteral("123"));
    // A title kept whole was not changed and so carries no id.
    const QString suffix = kept == lesson.size() ? QStringLiteral(".mp4") : QStringLiteral("~123.mp4");
    QCOMPARE(name, lesson.left(kept) + suffix);
    QVERIFY((name + QStringLiteral(".part")).toUtf8().size() <= 255);
    // Half a surrogate pair at the cut would not survive the trip through UTF-8 and would come
    // back as another character.
    QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
}

// Names that cleaning or cutting made alike still give two files; the tag is the lesson id,
// or a short hash where the id is empty or would not be a fit part of a file name.
void TestFileNames::changed_names_never_collide_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("first_id");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("second_id");

    // Both titles clean to the same text with underscores, so only the ids 101 and 102 keep the
    // files apart.
    QTest::newRow("replaced characters") << QStringLiteral("数学-分数<上>") << QStringLiteral("101")
                                         << QStringLiteral("数学-分数>上<") << QStringLiteral("102");
    // 120 characters of three bytes make 360, well past the limit, so the last character, the only
    // difference, is cut from both titles.
    const QString long_start = QString(120, QChar(0x8bfe));
    QTest::newRow("alike after the cut") << long_start + QStringLiteral("一") << QStringLiteral("201")
                                         << long_start + QStringLiteral("二") << QStringLiteral("202");
    // Cleaned titles and ids are the same here, so the tag has to be drawn from the titles as they
    // were before cleaning.
    QTest::newRow("empty ids") << QStringLiteral("数学-分数<上>") << QString() << QStringLiteral("数学-分数>上<")
                               << QString();
    QTest::newRow("ids unfit for a file name") << QStringLiteral("a?") << QStringLiteral("x?1")
                                               << QStringLiteral("a*") << QStringLiteral("x?2");
    // The second title already is what the first one cleans to, and even the ids match. Only the
    // tag on the changed name, "~5", separates the two.
    QTest::newRow("changed name against one that needed no change")
        << QStringLiteral("分数<上>") << QStringLiteral("5") << QStringLiteral("分数_上_") << QStringLiteral("5");
}

void TestFileNames::changed_names_never_collide()
{
    QFETCH(QString, first);
    QFETCH(QString, first_id);
    QFETCH(QString, second);
    QFETCH(QString, second_id);

    const QString a = FileNames::output_file_name(first, first_id);
    const QString b = FileNames::output_file_name(second, second_id);
    QVERIFY2(a.compare(b, Qt::CaseInsensitive) != 0, qPrintable(a));
    for (const QString &name : {a, b}) {
        QVERIFY(!holds_refused_character(name));
        QVERIFY((name + QStringLiteral(".part")).toUtf8().size() <= 255);
    }
    QCOMPARE(FileNames::output_file_name(first, first_id), a);
}

// Windows takes names that differ only in letter case for one file: a lesson whose name
// meets such a name in its folder goes to a file of its own.
void TestFileNames::names_equal_but_for_case_get_the_lesson_id_data()
{
    // The folder column lists the names already there; the title itself never needs cleaning in
    // these rows, so a tag can only come from a clash.
    QTest::addColumn<QString>("lesson");
    QTest::addColumn<QStringList>("folder");
    QTest::addColumn<QString>("name");

    const QString lesson = QStringLiteral("七年级-第1周-英语-Unit A");
    QTest::newRow("empty folder") << lesson << QStringList() << lesson + QStringLiteral(".mp4");
    QTest::newRow("other names") << lesson << QStringList{QStringLiteral("log.txt"), QStringLiteral("Unit A.mp4")}
                                 << lesson + QStringLiteral(".mp4");
    // An exact match counts as this lesson's own earlier file, so saving again goes to the same
    // name and leaves no second copy.
    QTest::newRow("its own file from before") << lesson << QStringList{lesson + QStringLiteral(".mp4")}
                                              << lesson + QStringLiteral(".mp4");
    QTest::newRow("another lesson's file in lower case")
        << lesson << QStringList{QStringLiteral("七年级-第1周-英语-unit a.mp4")} << lesson + QStringLiteral("~55.mp4");
    QTest::newRow("the extension in upper case") << lesson << QStringList{lesson + QStringLiteral(".MP4")}
                                                 << lesson + QStringLiteral("~55.mp4");
    // The exact name wins even though the one differing in case is listed first, so the whole list
    // has to be searched before a clash is decided.
    QTest::newRow("its own and another's") << lesson
                                           << QStringList{QStringLiteral("七年级-第1周-英语-UNIT A.mp4"),
                                                          lesson + QStringLiteral(".mp4")}
                                           << lesson + QStringLiteral(".mp4");
}

void TestFileNames::names_equal_but_for_case_get_the_lesson_id()
{
    QFETCH(QString, lesson);
    QFETCH(QStringList, folder);
    QFETCH(QString, name);
    QCOMPARE(FileNames::output_file_name(lesson, QStringLiteral("55"), folder), name);
}

// A segment never lands on the lesson folder's marker or on a file being written.
void TestFileNames::reserved_names_are_never_cache_names()
{
    // The addresses tried are the reserved names themselves, the marker also in capitals, since it
    // would be the same file where case is ignored.
    for (const QString &uri : {LessonCache::marker_name(), LessonCache::marker_name().toUpper(),
                               FileNames::temporary_name(QStringLiteral("a.ts"))}) {
        const QString name = LessonCache::part_file_name(uri);
        QVERIFY2(name.compare(LessonCache::marker_name(), Qt::CaseInsensitive) != 0, qPrintable(name));
        QVERIFY2(!name.endsWith(FileNames::temporary_name(QString())), qPrintable(name));
    }
}

// Starts a QCoreApplication only, so the tests need no screen.
QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_filenames.moc"
