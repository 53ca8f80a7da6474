#include "playlist.h"

#include <QtTest>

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
};

void TestPlaylist::media_segments_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("uris");
    QTest::addColumn<QStringList>("absolute");

    const QString list = QStringLiteral("http://h.test/a/b/list.m3u8");
    QTest::newRow("relative names")
        << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\n"
                      "#EXTINF:9.5,\nseg1.ts\n#EXT-X-ENDLIST\n")
        << list << QStringList{"seg0.ts", "seg1.ts"}
        << QStringList{"http://h.test/a/b/seg0.ts", "http://h.test/a/b/seg1.ts"};
    QTest::newRow("CRLF, byte-order mark, blank lines, comments, unknown tags")
        << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n\r\n# a comment\r\n#EXT-X-MADE-UP:1\r\n#EXTINF:10,title\r\n"
                      "one.ts\r\n\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10,\r\ntwo.ts  \r\n#EXT-X-ENDLIST\r\n")
        << list << QStringList{"one.ts", "two.ts"}
        << QStringList{"http://h.test/a/b/one.ts", "http://h.test/a/b/two.ts"};
    QTest::newRow("queries")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nseg.ts?token=a/b&n=1\n#EXTINF:10,\nx?a=/b\n")
        << QStringLiteral("http://h.test/a/b/list.m3u8?auth=9")
        << QStringList{"seg.ts?token=a/b&n=1", "x?a=/b"}
        << QStringList{"http://h.test/a/b/seg.ts?token=a/b&n=1", "http://h.test/a/b/x?a=/b"};
    QTest::newRow("absolute and protocol-relative")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nhttp://cdn.test:8080/v/1.ts\n#EXTINF:10,\n//cdn.test/v/2.ts\n")
        << QStringLiteral("https://h.test/list.m3u8")
        << QStringList{"http://cdn.test:8080/v/1.ts", "//cdn.test/v/2.ts"}
        << QStringList{"http://cdn.test:8080/v/1.ts", "https://cdn.test/v/2.ts"};
    QTest::newRow("dot segments and absolute paths")
        << QByteArray("#EXTM3U\n#EXTINF:10,\n../x.ts\n#EXTINF:10,\n../../../../y.ts\n#EXTINF:10,\n"
                      "./z.ts\n#EXTINF:10,\n/abs/w.ts\n#EXTINF:10,\n.\n#EXTINF:10,\n..\n")
        << list << QStringList{"../x.ts", "../../../../y.ts", "./z.ts", "/abs/w.ts", ".", ".."}
        << QStringList{"http://h.test/a/x.ts", "http://h.test/y.ts", "http://h.test/a/b/z.ts",
                       "http://h.test/abs/w.ts", "http://h.test/a/b/", "http://h.test/a/"};
    QTest::newRow("spaces and non-ASCII are percent-encoded in the absolute URI")
        << QByteArray("#EXTM3U\n#EXTINF:10,\nseg 1.ts\n#EXTINF:10,\n\xE5\x88\x86\xE6\xAE\xB5.ts\n")
        << list << QStringList{"seg 1.ts", QStringLiteral("分段.ts")}
        << QStringList{"http://h.test/a/b/seg%201.ts", "http://h.test/a/b/%E5%88%86%E6%AE%B5.ts"};
    QTest::newRow("a URI named twice is two segments")
        << QByteArray("#EXTM3U\n#EXTINF:10,\na.ts\n#EXTINF:10,\nb.ts\n#EXTINF:10,\na.ts\n") << list
        << QStringList{"a.ts", "b.ts", "a.ts"}
        << QStringList{"http://h.test/a/b/a.ts", "http://h.test/a/b/b.ts", "http://h.test/a/b/a.ts"};
    QTest::newRow("URI attributes of tags are no segments")
        << QByteArray("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.m3u8\"\n"
                      "#EXT-X-KEY:METHOD=NONE\n#EXTINF:10,\nv.ts\n")
        << list << QStringList{"v.ts"} << QStringList{"http://h.test/a/b/v.ts"};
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

    QTest::newRow("highest bandwidth wins")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nhigh/index.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=1400000\nmid/index.m3u8\n")
        << QStringList{"low/index.m3u8", "high/index.m3u8", "mid/index.m3u8"}
        << QStringLiteral("http://h.test/v/high/index.m3u8");
    QTest::newRow("first of equals")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900\n"
                      "b.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900\nc.m3u8\n")
        << QStringList{"a.m3u8", "b.m3u8", "c.m3u8"} << QStringLiteral("http://h.test/v/b.m3u8");
    QTest::newRow("quoted commas and names inside values")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=500,"
                      "NAME=\"BANDWIDTH=9000\"\nfirst.m3u8\n"
                      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=9999,BANDWIDTH=600\nsecond.m3u8\n")
        << QStringList{"first.m3u8", "second.m3u8"} << QStringLiteral("http://h.test/v/second.m3u8");
    QTest::newRow("missing bandwidth ranks lowest")
        << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nnone.m3u8\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=1\none.m3u8\n")
        << QStringList{"none.m3u8", "one.m3u8"} << QStringLiteral("http://h.test/v/one.m3u8");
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
    QVERIFY(playlist.best_variant());
    QCOMPARE(playlist.best_variant()->absolute_uri, best);
}

void TestPlaylist::refused_tags_data()
{
    QTest::addColumn<QByteArray>("tags");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QString>("cause");

    QTest::newRow("AES-128 key") << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x1\n")
                                 << QStringList{"EXT-X-KEY METHOD=AES-128"}
                                 << QStringLiteral("encrypted segments (EXT-X-KEY METHOD=AES-128) are not supported");
    QTest::newRow("SAMPLE-AES key") << QByteArray("#EXT-X-KEY:URI=\"k\",METHOD=SAMPLE-AES\n")
                                    << QStringList{"EXT-X-KEY METHOD=SAMPLE-AES"}
                                    << QStringLiteral("EXT-X-KEY METHOD=SAMPLE-AES");
    QTest::newRow("key METHOD=NONE is harmless") << QByteArray("#EXT-X-KEY:METHOD=NONE\n") << QStringList{}
                                                 << QString();
    QTest::newRow("key switched on later")
        << QByteArray("#EXT-X-KEY:METHOD=NONE\n#EXTINF:10,\nplain.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n")
        << QStringList{"EXT-X-KEY METHOD=AES-128"} << QStringLiteral("EXT-X-KEY METHOD=AES-128");
    QTest::newRow("initialisation section") << QByteArray("#EXT-X-MAP:URI=\"init.mp4\"\n")
                                            << QStringList{"EXT-X-MAP"} << QStringLiteral("EXT-X-MAP");
    QTest::newRow("byte ranges") << QByteArray("#EXT-X-BYTERANGE:1000@0\n") << QStringList{"EXT-X-BYTERANGE"}
                                 << QStringLiteral("EXT-X-BYTERANGE");
    QTest::newRow("several, each once, in order")
        << QByteArray("#EXT-X-BYTERANGE:10@0\n#EXT-X-MAP:URI=\"i\"\n#EXT-X-BYTERANGE:10@10\n")
        << QStringList{"EXT-X-BYTERANGE", "EXT-X-MAP"} << QStringLiteral("EXT-X-BYTERANGE");
}

void TestPlaylist::refused_tags()
{
    QFETCH(QByteArray, tags);
    QFETCH(QStringList, refused);
    QFETCH(QString, cause);

    const QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + tags + "#EXTINF:10,\nlast.ts\n";
    const Playlist playlist = Playlist::parse(text, QUrl(QStringLiteral("http://h.test/list.m3u8")));
    QVERIFY(playlist.is_valid());
    QCOMPARE(playlist.refused_tags(), refused);
    if (cause.isEmpty())
        QVERIFY(playlist.refusal().isEmpty());
    else
        QVERIFY2(playlist.refusal().contains(cause), qPrintable(playlist.refusal()));
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "tst_playlist.moc"
