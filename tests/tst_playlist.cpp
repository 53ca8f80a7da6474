/*
 * Checks what Playlist::parse makes of HLS playlist text and the address it came from: segments,
 * variants, renditions, refusals and errors. Test functions work in pairs: the one ending in _data
 * fills a table of rows, and QtTest calls its partner once per row, which fetches the columns by
 * name, parses the text afresh and compares the results. The segment detail rows are compared as
 * single lines of text built by describe(). No state passes from one row to the next, and the text
 * is given in memory, so nothing is downloaded.
 */
#include "playlist.h"

#include <QtTest>

// QtTest finds the tests through the private slots: a slot X runs once for each row added by
// X_data, and the _data slots are not tests themselves. A new test needs both declarations here
// under matching names, or its table is not picked up.
class TestPlaylist : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void media_segments_data();
    void media_segments();
    void not_a_playlist_data();
    void not_a_playlist();
    void master_variants_data();
    void master_variants();
    void refused_tags_data();
    void refused_tags();
    void segment_details_data();
    void segment_details();
    void durations_and_discontinuities_data();
    void durations_and_discontinuities();
    void broken_tags_data();
    void broken_tags();
    void audio_renditions_data();
    void audio_renditions();
};

namespace {
// Writes offset first, the reverse of the playlist's own length@offset notation: 50@100 becomes
// "100+50".
QString range_text(const ByteRange &range)
{
    return range.is_set() ? QStringLiteral("%1+%2").arg(range.offset).arg(range.length) : QStringLiteral("whole");
}

// One segment as one line: sequence number, key, byte range, initialisation section.
QString describe(const PlaylistSegment &segment)
{
    // A segment without encryption must carry the method NONE, not an empty string, even when no
    // key tag came before it. The first row of segment_details_data relies on this for a.ts.
    QString key = segment.key.method;
    // An empty IV prints as "seq": the tag gave none, and HLS then derives it from the segment's
    // sequence number. An IV that was given prints as lower-case hex, two digits a byte, so its
    // padding shows as well.
    if (segment.key.is_encrypted())
        key += QLatin1Char(' ') + segment.key.absolute_uri + QLatin1Char(' ')
               + (segment.key.iv.isEmpty() ? QStringLiteral("seq") : QString::fromLatin1(segment.key.iv.toHex()));
    QString map = QStringLiteral("-");
    if (segment.map.is_set()) {
        map = segment.map.absolute_uri + QLatin1Char(' ') + range_text(segment.map.range);
        // A map keeps its own copy of the key in force at its tag, apart from the segment's key.
        // Only its IV is printed here.
        if (segment.map.key.is_encrypted())
            map += QStringLiteral(" key ") + QString::fromLatin1(segment.map.key.iv.toHex());
    }
    // The four strings go into one arg() call, which fills %2 to %5 in a single pass. With chained
    // calls, a percent sequence inside a URI could be taken for a place marker.
    return QStringLiteral("%1 %2 | %3 | %4 | %5")
        .arg(segment.sequence)
        .arg(segment.uri, key, range_text(segment.range), map);
}
} // namespace

void TestPlaylist::media_segments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("address");
    // "uris" holds each URI as the playlist writes it, "absolute" the same URI resolved against
    // "address". Values must be streamed into a row in column order and with exactly the column's
    // type.
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<QStringList>("absolute");

    const QString list = QStringLiteral("http://h.test/a/b/list.m3u8");
    QTest::newRow("relative names")
        << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\n"
                      "#EXTINF:9.5,\nseg1.ts\n#EXT-X-ENDLIST\n")
        << list << QStringList{"seg0.ts", "seg1.ts"}
        << QStringList{"http://h.test/a/b/seg0.ts", "http://h.test/a/b/seg1.ts"};
    // The byte-order mark, the carriage returns and the spaces after two.ts must all be gone from
    // the result. The hex escape \xBF ends at the # because that is not a hex digit; a digit or a
    // letter from a to f there would be swallowed into it.
    QTest::newRow("CRLF, byte-order mark, blank lines, comments, unknown tags")
        << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n\r\n# a comment\r\n#EXT-X-MADE-UP:1\r\n#EXTINF:10,title\r\n"
                      "one.ts\r\n\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\ntwo.ts  \r\n#EXT-X-ENDLIST\r\n")
        << list << QStringList{"one.ts", "two.ts"}
        << QStringList{"http://h.test/a/b/one.ts", "http://h.test/a/b/two.ts"};
    // The playlist's own query, auth=9, is not passed on to segments, and a slash inside a query
    // is not a path separator: "x?a=/b" still lands in /a/b/.
    QTest::newRow("queries")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nseg.ts?token=a/b&n=1\n#EXTINF:10,\nx?a=/b\n")
        << QStringLiteral("http://h.test/a/b/list.m3u8?auth=9")
        << QStringList{"seg.ts?token=a/b&n=1", "x?a=/b"}
        << QStringList{"http://h.test/a/b/seg.ts?token=a/b&n=1", "http://h.test/a/b/x?a=/b"};
    // A URI that starts with // takes only the scheme from the playlist, here https, while a full
    // URI keeps its own http.
    QTest::newRow("absolute and protocol-relative")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nhttp://cdn.test:8080/v/1.ts\n#EXTINF:10,\n//cdn.test/v/2.ts\n")
        << QStringLiteral("https://h.test/list.m3u8")
        << QStringList{"http://cdn.test:8080/v/1.ts", "//cdn.test/v/2.ts"}
        << QStringList{"http://cdn.test:8080/v/1.ts", "https://cdn.test/v/2.ts"};
    // Surplus ".." steps stop at the root: from /a/b/, four of them still give /y.ts. A lone "."
    // or ".." is a segment like any other and resolves to a directory with a trailing slash.
    QTest::newRow("dot segments and absolute paths")
        << QByteArray("#EXTM3U\n#EXTINF:10,\n../x.ts\n#EXTINF:10,\n../../../../y.ts\n#EXTINF:10,\n"
                      "./z.ts\n#EXTINF:10,\n/abs/w.ts\n#EXTINF:10,\n.\n#EXTINF:10,\n..\n")
        << list << QStringList{"../x.ts", "../../../../y.ts", "./z.ts", "/abs/w.ts", ".", ".."}
        << QStringList{"http://h.test/a/x.ts", "http://h.test/y.ts", "http://h.test/a/b/z.ts",
                       "http://h.test/abs/w.ts", "http://h.test/a/b/", "http://h.test/a/"};
    // The URI as written stays readable text decoded from UTF-8, while the absolute one encodes
    // each byte, so the three bytes E5 88 86 become %E5%88%86.
    QTest::newRow("spaces and non-ASCII are percent-encoded in the absolute URI")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nseg 1.ts\n#EXTINF:10,\n\xE5\x88\x86\xE6\xAE\xB5.ts\n")
        << list << QStringList{"seg 1.ts", QStringLiteral("分段.ts")}
        << QStringList{"http://h.test/a/b/seg%201.ts", "http://h.test/a/b/%E5%88%86%E6%AE%B5.ts"};
    QTest::newRow("a URI named twice is two segments")
        << QByteArray("#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n#EXTINF:10,\na.ts\n") << list
        << QStringList{"a.ts", "b.ts", "a.ts"}
        << QStringList{"http://h.test/a/b/a.ts", "http://h.test/a/b/b.ts", "http://h.test/a/b/a.ts"};
    // Only lines of their own name segments. media_segments() also demands that is_master() is
    // false, so an EXT-X-MEDIA tag alone must not turn the list into a master playlist.
    QTest::newRow("URI attributes of tags are no segments")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.m3u8\"\n"
                      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:10,\nv.ts\n")
        << list << QStringList{"v.ts"} << QStringList{"http://h.test/a/b/v.ts"};
    QTest::newRow("blank and comment lines before the header")
        << QByteArray("\n  \r\n# made by a packager\n#\n#EXTM3U\n#EXTINF:10,\nv.ts\n")
        << list << QStringList{"v.ts"} << QStringList{"http://h.test/a/b/v.ts"};
    // A playlist without segments is still valid, so callers can't take is_valid() to mean that
    // there is something to play.
    QTest::newRow("no segments") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-ENDLIST\n") << list
                                 << QStringList{} << QStringList{};
}

void TestPlaylist::media_segments()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, address);
    QFETCH(QStringList, uris);
    QFETCH(QStringList, absolute);

    const Playlist playlist = Playlist::parse(text, QUrl(address));
    // Validity comes first because a failed QVERIFY2 leaves the function and prints the parser's
    // own message, which says more than a mismatch of lists would.
    QVERIFY2(playlist.is_valid(), qPrintable(playlist.error()));
    QVERIFY(!playlist.is_master());
    QVERIFY(playlist.refused_tags().isEmpty());
    QStringList got_uris;
    QStringList got_absolute;
    for (const PlaylistSegment &segment : playlist.segments()) {
        got_uris << segment.uri;
        got_absolute << segment.absolute_uri;
    }
    QCOMPARE(got_uris, uris);
    QCOMPARE(got_absolute, absolute);
}

void TestPlaylist::not_a_playlist_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("an HTML error page") << QByteArray("<html><body>gone</body></html>\nseg.ts\n");
    QTest::newRow("header not first") << QByteArray("seg.ts\n#EXTM3U\n");
    QTest::newRow("header in lower case") << QByteArray("#extm3u\nseg.ts\n");
    // Comments may come before the header, as a row of media_segments_data shows, but a tag may
    // not: lines starting with #EXT are not treated as plain comments here.
    QTest::newRow("a tag before the header") << QByteArray("#EXT-X-VERSION:3\n#EXTM3U\nseg.ts\n");
    QTest::newRow("only comments") << QByteArray("# one\n# two\n");
}

void TestPlaylist::not_a_playlist()
{
    QFETCH(QByteArray, text);
    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/list.m3u8")));
    QVERIFY(!playlist.is_valid());
    QVERIFY(playlist.error().contains(QStringLiteral("#EXTM3U")));
    QVERIFY(playlist.error().contains(QStringLiteral("http://h.test/list.m3u8")));
}

void TestPlaylist::master_variants_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("variants");
    QTest::addColumn<QString>("best");

    // The best variant stands in the middle, so picking simply the first or the last fails. The
    // variants themselves stay in file order and are not sorted by bandwidth.
    QTest::newRow("highest bandwidth wins")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nhigh/index.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=1400000\nmid/index.m3u8\n")
        << QStringList{"low/index.m3u8", "high/index.m3u8", "mid/index.m3u8"}
        << QStringLiteral("http://h.test/v/high/index.m3u8");
    // Of the two variants with 900, b.m3u8 comes first and must win, so a later variant replaces
    // the best only when its bandwidth is strictly higher.
    QTest::newRow("first of equals")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900\n"
                      "b.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900\nc.m3u8\n")
        << QStringList{"a.m3u8", "b.m3u8", "c.m3u8"} << QStringLiteral("http://h.test/v/b.m3u8");
    // The true bandwidths are 500 and 600. Reading 9000 out of the quoted NAME would make
    // first.m3u8 the best, so attributes must be split with regard to quotes and matched by their
    // whole name.
    QTest::newRow("quoted commas and names inside values")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=500,"
                      "NAME=\"BANDWIDTH=9000\"\nfirst.m3u8\n"
                      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=9999,BANDWIDTH=600\nsecond.m3u8\n")
        << QStringList{"first.m3u8", "second.m3u8"} << QStringLiteral("http://h.test/v/second.m3u8");
    QTest::newRow("missing bandwidth ranks lowest")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nnone.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=1\none.m3u8\n")
        << QStringList{"none.m3u8", "one.m3u8"} << QStringLiteral("http://h.test/v/one.m3u8");
    // A URI line counts as a variant only when an EXT-X-STREAM-INF tag announces it. stray.ts must
    // not survive as a segment either, since master_variants() expects none.
    QTest::newRow("stray URI lines are neither variants nor segments")
        << QByteArray("#EXTM3U\nstray.ts\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=99999,URI=\"i.m3u8\"\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=5\nonly.m3u8\n")
        << QStringList{"only.m3u8"} << QStringLiteral("http://h.test/v/only.m3u8");
}

void TestPlaylist::master_variants()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, variants);
    QFETCH(QString, best);

    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/v/master.m3u8")));
    QVERIFY(playlist.is_valid());
    QVERIFY(playlist.is_master());
    QVERIFY(playlist.segments().isEmpty());
    QStringList got;
    for (const PlaylistVariant &variant : playlist.variants())
        got << variant.uri;
    QCOMPARE(got, variants);
    // best_variant() returns a pointer, so this check has to come before the dereference below; a
    // failure here leaves the function.
    QVERIFY(playlist.best_variant());
    QCOMPARE(playlist.best_variant()->absolute_uri, best);
}

void TestPlaylist::refused_tags_data()
{
    QTest::addColumn<QByteArray>("tags");
    QTest::addColumn<QStringList>("refused");
    // An empty cause means that refusal() must be empty; otherwise it is a piece of text that
    // refusal() must contain.
    QTest::addColumn<QString>("cause");

    QTest::newRow("AES-128 key is honoured") << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x1\n")
                                             << QStringList{} << QString();
    QTest::newRow("key METHOD=NONE is harmless") << QByteArray("#EXT-X-KEY:METHOD=NONE\n") << QStringList{}
                                                 << QString();
    QTest::newRow("maps and byte ranges are honoured")
        << QByteArray("#EXT-X-MAP:URI=\"init.mp4\"\n#EXT-X-BYTERANGE:1000@0\n") << QStringList{} << QString();
    // The URI stands before METHOD to show that attribute order doesn't matter. A refused entry is
    // the tag name without its #, followed by the attribute that caused the refusal.
    QTest::newRow("SAMPLE-AES key") << QByteArray("#EXT-X-KEY:URI=\"k\",METHOD=SAMPLE-AES\n")
                                    << QStringList{"EXT-X-KEY METHOD=SAMPLE-AES"}
                                    << QStringLiteral("不支持这种加密的分段（EXT-X-KEY METHOD=SAMPLE-AES）");
    QTest::newRow("SAMPLE-AES switched on later")
        << QByteArray("#EXT-X-KEY:METHOD=NONE\n#EXTINF:10,\nplain.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n")
        << QStringList{"EXT-X-KEY METHOD=SAMPLE-AES-CTR"} << QStringLiteral("EXT-X-KEY METHOD=SAMPLE-AES-CTR");
    // AES-128 itself is supported, so the entry must name the key format instead of the method.
    QTest::newRow("AES-128 under a key format other than identity")
        << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"skd://x\",KEYFORMAT=\"com.example.drm\"\n")
        << QStringList{"EXT-X-KEY KEYFORMAT=com.example.drm"} << QStringLiteral("KEYFORMAT=com.example.drm");
    // No IV is given for the map, yet the playlist stays valid and is merely refused. The same map
    // under a supported AES-128 key is an error, as "encrypted map without IV" in broken_tags_data
    // shows, so the refusal must take precedence over that check.
    QTest::newRow("SAMPLE-AES before a map")
        << QByteArray("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXT-X-MAP:URI=\"init.mp4\"\n")
        << QStringList{"EXT-X-KEY METHOD=SAMPLE-AES"} << QStringLiteral("EXT-X-KEY METHOD=SAMPLE-AES");
    QTest::newRow("another key format before a map")
        << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"skd://x\",KEYFORMAT=\"com.example.drm\"\n"
                      "#EXT-X-MAP:URI=\"init.mp4\"\n")
        << QStringList{"EXT-X-KEY KEYFORMAT=com.example.drm"} << QStringLiteral("KEYFORMAT=com.example.drm");
    // SAMPLE-AES occurs twice but is listed once, at the place of its first appearance.
    QTest::newRow("several, each once, in order")
        << QByteArray("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"a\"\n#EXTINF:1,\nx.ts\n#EXT-X-KEY:METHOD=FUTURE,URI=\"b\"\n"
                      "#EXTINF:1,\ny.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"c\"\n")
        << QStringList{"EXT-X-KEY METHOD=SAMPLE-AES", "EXT-X-KEY METHOD=FUTURE"}
        << QStringLiteral("EXT-X-KEY METHOD=SAMPLE-AES");
}

void TestPlaylist::refused_tags()
{
    QFETCH(QByteArray, tags);
    QFETCH(QStringList, refused);
    QFETCH(QString, cause);

    // The closing segment gives a key, map or range at the end of a row something to apply to.
    // Each row's tags must end in a newline, or #EXTINF would run into the last tag.
    const QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + tags + "#EXTINF:10,\nlast.ts\n";
    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/list.m3u8")));
    // A refused playlist is still a valid one: refusal() reports what is unsupported, error() what
    // can't be parsed.
    QVERIFY(playlist.is_valid());
    QCOMPARE(playlist.refused_tags(), refused);
    // Every string contains the empty string, so an empty cause needs its own check; contains()
    // would pass whatever the refusal said.
    if (cause.isEmpty())
        QVERIFY(playlist.refusal().isEmpty());
    else
        QVERIFY2(playlist.refusal().contains(cause), qPrintable(playlist.refusal()));
}

void TestPlaylist::segment_details_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("segments");

    const QString iv1 = QStringLiteral("000102030405060708090a0b0c0d0e0f");
    // Numbering starts at 7 and rises by one per segment, to 12 for f.ts. A key stays in force
    // until the next key tag, so c.ts shares the key of b.ts. The short IV 0X1f is padded on the
    // left to 16 bytes, and the 0X prefix may be in either case.
    QTest::newRow("keys: sequence IV, explicit IV, rotation, back to plain")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:4,\na.ts\n"
                      "#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\"\n#EXTINF:4,\nb.ts\n#EXTINF:4,\nc.ts\n"
                      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k2?t=1\",IV=0x000102030405060708090A0B0C0D0E0F\n"
                      "#EXTINF:4,\nd.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1.key\",IV=0X1f\n#EXTINF:4,\ne.ts\n"
                      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\nf.ts\n")
        << QStringList{
               "7 a.ts | NONE | whole | -",
               "8 b.ts | AES-128 http://h.test/v/k1.key seq | whole | -",
               "9 c.ts | AES-128 http://h.test/v/k1.key seq | whole | -",
               "10 d.ts | AES-128 http://h.test/keys/k2?t=1 " + iv1 + " | whole | -",
               "11 e.ts | AES-128 http://h.test/v/k1.key 0000000000000000000000000000001f | whole | -",
               "12 f.ts | NONE | whole | -"};
    // A range without an offset starts where the last range of the same URI ended. all.ts goes
    // 0+100, 100+50, then 150+25 even though other.ts came between, and other.ts goes from 5+10 to
    // 15+7. A range holds for one segment only, so the final all.ts is whole again.
    QTest::newRow("byte ranges: explicit, continued per resource, then whole")
        << QByteArray("#EXTM3U\n#EXT-X-BYTERANGE:100@0\n#EXTINF:4,\nall.ts\n#EXT-X-BYTERANGE:50\n#EXTINF:4,\nall.ts\n"
                      "#EXT-X-BYTERANGE:10@5\n#EXTINF:4,\nother.ts\n#EXT-X-BYTERANGE:25\n#EXTINF:4,\nall.ts\n"
                      "#EXT-X-BYTERANGE:7\n#EXTINF:4,\nother.ts\n#EXTINF:4,\nall.ts\n")
        << QStringList{"0 all.ts | NONE | 0+100 | -", "1 all.ts | NONE | 100+50 | -",
                       "2 other.ts | NONE | 5+10 | -", "3 all.ts | NONE | 150+25 | -",
                       "4 other.ts | NONE | 15+7 | -", "5 all.ts | NONE | whole | -"};
    // Unlike a byte range, a map stays in force for later segments, as 2.m4s shows. A map range
    // without an offset starts at 0, so "64" gives 0+64. The key tag must precede the map tag for
    // the map to be encrypted with it.
    QTest::newRow("maps: with and without a range, changed mid-stream, encrypted")
        << QByteArray("#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n1.m4s\n#EXTINF:4,\n2.m4s\n"
                      "#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"720@0\"\n#EXT-X-BYTERANGE:1000@720\n#EXTINF:4,\nmain.mp4\n"
                      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x2\n#EXT-X-MAP:URI=\"enc.mp4\",BYTERANGE=\"64\"\n"
                      "#EXTINF:4,\n3.m4s\n")
        << QStringList{"0 1.m4s | NONE | whole | http://h.test/v/init.mp4 whole",
                       "1 2.m4s | NONE | whole | http://h.test/v/init.mp4 whole",
                       "2 main.mp4 | NONE | 720+1000 | http://h.test/v/main.mp4 0+720",
                       "3 3.m4s | AES-128 http://h.test/v/k 00000000000000000000000000000002 | whole | "
                       "http://h.test/v/enc.mp4 0+64 key 00000000000000000000000000000002"};
}

void TestPlaylist::segment_details()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, segments);

    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/v/list.m3u8")));
    QVERIFY2(playlist.is_valid(), qPrintable(playlist.error()));
    QVERIFY(playlist.refusal().isEmpty());
    QStringList got;
    for (const PlaylistSegment &segment : playlist.segments())
        got << describe(segment);
    QCOMPARE(got, segments);
}

void TestPlaylist::durations_and_discontinuities_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("segments"); // per segment: its seconds, "|" after a discontinuity

    // Only the part before the first comma is the duration, and the comma itself may be missing,
    // as in 0.5.
    QTest::newRow("durations with and without titles")
        << QByteArray("#EXTM3U\n#EXTINF:4.004,\na.ts\n#EXTINF:2,title, with comma\nb.ts\n#EXTINF:0.5\nc.ts\n")
        << QStringList{"4.004", "2", "0.5"};
    // A duration that cannot be read counts as unknown, and belongs to its own segment only.
    QTest::newRow("missing and unreadable durations")
        << QByteArray("#EXTM3U\n#EXTINF:abc,\na.ts\nb.ts\n#EXTINF:-3,\nc.ts\n#EXTINF:nan,\nd.ts\n#EXTINF:6,\ne.ts\n")
        << QStringList{"0", "0", "0", "0", "6"};
    // The mark survives the key tag that stands between it and d.ts, and it is used up by one
    // segment, so c.ts after b.ts has none.
    QTest::newRow("discontinuities mark the segment after them")
        << QByteArray("#EXTM3U\n#EXTINF:4,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:4,\nb.ts\n#EXTINF:4,\nc.ts\n"
                      "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:3,\nd.ts\n")
        << QStringList{"4", "|4", "4", "|3"};
}

void TestPlaylist::durations_and_discontinuities()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, segments);

    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/v/list.m3u8")));
    QVERIFY2(playlist.is_valid(), qPrintable(playlist.error()));
    QStringList got;
    // QString::number() uses up to six significant digits and drops trailing zeros, so 4.0 prints
    // as "4" and 4.004 in full.
    for (const PlaylistSegment &segment : playlist.segments())
        got << (segment.discontinuity ? QStringLiteral("|") : QString()) + QString::number(segment.duration);
    QCOMPARE(got, segments);
}

void TestPlaylist::broken_tags_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("cause");

    QTest::newRow("range without offset and no earlier range")
        << QByteArray("#EXT-X-BYTERANGE:100\n#EXTINF:4,\na.ts\n") << QStringLiteral("第 2 行");
    // The range on a.ts ends at 100, but that gives b.ts no starting point. The message has to
    // name the resource concerned.
    QTest::newRow("range continued on another resource")
        << QByteArray("#EXT-X-BYTERANGE:100@0\n#EXTINF:4,\na.ts\n#EXT-X-BYTERANGE:100\n#EXTINF:4,\nb.ts\n")
        << QStringLiteral("b.ts");
    QTest::newRow("range not a number") << QByteArray("#EXT-X-BYTERANGE:ten@0\n#EXTINF:4,\na.ts\n")
                                        << QStringLiteral("EXT-X-BYTERANGE");
    QTest::newRow("negative range") << QByteArray("#EXT-X-BYTERANGE:-5@0\n#EXTINF:4,\na.ts\n")
                                    << QStringLiteral("EXT-X-BYTERANGE");
    // Each number is the largest a signed 64-bit integer holds, so both can be read, but their sum
    // overflows. The end of the range has to be checked as well as its parts.
    QTest::newRow("range beyond any file")
        << QByteArray("#EXT-X-BYTERANGE:9223372036854775807@9223372036854775807\n#EXTINF:4,\na.ts\n")
        << QStringLiteral("EXT-X-BYTERANGE");
    QTest::newRow("AES-128 without a key URI") << QByteArray("#EXT-X-KEY:METHOD=AES-128\n#EXTINF:4,\na.ts\n")
                                               << QStringLiteral("没有给出密钥地址");
    QTest::newRow("IV not hexadecimal") << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n")
                                        << QStringLiteral("IV");
    // These are 34 hex digits, or 17 bytes, one more than an IV holds. It must be rejected, not
    // cut short; shorter values are padded instead.
    QTest::newRow("IV longer than 128 bits")
        << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x000102030405060708090a0b0c0d0e0f10\n")
        << QStringLiteral("IV");
    QTest::newRow("IV without 0x") << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=1234\n")
                                   << QStringLiteral("IV");
    QTest::newRow("map without URI") << QByteArray("#EXT-X-MAP:BYTERANGE=\"10@0\"\n") << QStringLiteral("EXT-X-MAP");
    // A segment without an IV can fall back on its sequence number, but a map has none of its own,
    // so an AES-128 map needs the IV spelled out.
    QTest::newRow("encrypted map without IV")
        << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\n") << QStringLiteral("IV");
    QTest::newRow("media sequence not a number") << QByteArray("#EXT-X-MEDIA-SEQUENCE:x\n")
                                                 << QStringLiteral("EXT-X-MEDIA-SEQUENCE");
}

void TestPlaylist::broken_tags()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, cause);

    const Playlist playlist = Playlist::parse("#EXTM3U\n" + lines, QUrl(QStringLiteral("http://h.test/list.m3u8")));
    QVERIFY(!playlist.is_valid());
    // An error discards everything: where a.ts was read before the fault in b.ts, no partial list
    // may be left for a caller to use.
    QVERIFY(playlist.segments().isEmpty());
    QVERIFY2(playlist.error().contains(cause), qPrintable(playlist.error()));
    QVERIFY2(playlist.error().contains(QStringLiteral("http://h.test/list.m3u8")), qPrintable(playlist.error()));
}

void TestPlaylist::audio_renditions_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("best");
    QTest::addColumn<QString>("with_sound"); // empty: none

    // A URI on an audio rendition means that its sound lies in a playlist of its own, so a variant
    // naming this group has no sound inside.
    const QByteArray audio = "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n";
    // hi.m3u8 has the highest bandwidth, 900, but its sound is separate. Of the two left, mid.m3u8
    // with 500 beats low.m3u8 with 300, so the choice is still made by bandwidth.
    QTest::newRow("best variant's sound is separate: the best muxed one is taken")
        << QByteArray("#EXTM3U\n" + audio
                      + "#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"aud\"\nhi.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=300\nlow.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=500\nmid.m3u8\n")
        << QStringLiteral("hi.m3u8") << QStringLiteral("mid.m3u8");
    QTest::newRow("every variant's sound is separate")
        << QByteArray("#EXTM3U\n" + audio + "#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"aud\"\nhi.m3u8\n"
                                             "#EXT-X-STREAM-INF:BANDWIDTH=300,AUDIO=\"aud\"\nlow.m3u8\n")
        << QStringLiteral("hi.m3u8") << QString();
    QTest::newRow("an audio group without URIs is inside the variant")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"main\"\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"in\"\nhi.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=300\nlow.m3u8\n")
        << QStringLiteral("hi.m3u8") << QStringLiteral("hi.m3u8");
    // The variant's group "other" matches no rendition, so its sound counts as being inside it.
    // Naming an AUDIO group is not enough to rule a variant out.
    QTest::newRow("a group named by no rendition, and a video rendition with a URI")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"aud\",NAME=\"cam\",URI=\"cam.m3u8\"\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"other\"\nhi.m3u8\n")
        << QStringLiteral("hi.m3u8") << QStringLiteral("hi.m3u8");
    // The variant is read before the rendition that rules it out, so whether its sound is separate
    // can't be settled until the whole text has been read.
    QTest::newRow("rendition listed after the variants")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900,AUDIO=\"aud\"\nhi.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=300\nlow.m3u8\n" + audio)
        << QStringLiteral("hi.m3u8") << QStringLiteral("low.m3u8");
}

void TestPlaylist::audio_renditions()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, best);
    QFETCH(QString, with_sound);

    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/v/master.m3u8")));
    QVERIFY2(playlist.is_valid(), qPrintable(playlist.error()));
    QVERIFY(playlist.best_variant());
    QCOMPARE(playlist.best_variant()->uri, best);
    const PlaylistVariant *chosen = playlist.best_variant_with_sound();
    // A null pointer means that no variant carries its own sound; it is turned into an empty
    // string to match the empty "with_sound" column.
    QCOMPARE(chosen ? chosen->uri : QString(), with_sound);
    for (const PlaylistRendition &rendition : playlist.renditions()) {
        if (!rendition.uri.isEmpty())
            QCOMPARE(rendition.absolute_uri, QUrl(QStringLiteral("http://h.test/v/master.m3u8"))
                                                 .resolved(QUrl(rendition.uri))
                                                 .toString());
    }
}

// Generates main() with a QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is declared in a source file, not a header.
QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
