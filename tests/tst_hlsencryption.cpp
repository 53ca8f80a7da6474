#include "aes128decryptor.h"
#include "consolecapture.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "filenames.h"
#include "hlsmedia.h"
#include "lessoncache.h"
#include "outputfile.h"
#include "segmentjoiner.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace hls_media;

// Encrypted lessons: the AES-128 decryption and its padding, keys and IVs per segment, and
// kept segments that a new key or another encode makes stale. Media: see hlsmedia.h.
class TestHlsEncryption : public QObject, protected HlsMediaFixture {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepare_media(); }

    void segment_kept_from_before_a_new_key_is_fetched_again();
    void kept_segments_of_another_encode_are_dropped();
    void decryptor_data();
    void decryptor();
    void padding_data();
    void padding();
    void encrypted_lesson();
    void encrypted_lesson_failures_data();
    void encrypted_lesson_failures();
};

void TestHlsEncryption::decryptor_data()
{
    QTest::addColumn<int>("size");

    // Around one block and around the joiner's 1 MiB reads, where the held-back last block
    // and a part of a block cross from one read to the next.
    for (int size : {0, 1, 15, 16, 17, 1048575, 1048576, 1048577, 1048592, 2621445})
        QTest::addRow("%d bytes", size) << size;
}

void TestHlsEncryption::decryptor()
{
    QFETCH(int, size);

    QByteArray plain(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        plain[i] = char(i * 7 + i / 13);
    const qint64 sequence = 0x0102030405060708LL;
    QCOMPARE(Aes128Decryptor::sequence_iv(sequence).toHex(), QByteArray("00000000000000000102030405060708"));
    const QByteArray cipher = openssl_encrypt(plain, key1, Aes128Decryptor::sequence_iv(sequence));
    QCOMPARE(cipher.size(), (size / 16 + 1) * 16);

    QTemporaryDir dir;
    auto join = [&dir, sequence](const QByteArray &bytes, const QByteArray &key, QString *cause) {
        const QString in = dir.filePath(QStringLiteral("in.ts"));
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QByteArray("<not written>");
        file.close();
        const QHash<QString, QByteArray> keys = {{QStringLiteral("http://h.test/k"), key}};
        PlaylistSegment segment;
        segment.uri = QStringLiteral("in.ts");
        segment.sequence = sequence;
        segment.key.method = QStringLiteral("AES-128");
        segment.key.absolute_uri = QStringLiteral("http://h.test/k");
        // Read in pieces of an odd size, so they cross the joiner's buffers and blocks anywhere.
        QByteArray joined;
        try {
            SegmentJoiner joiner({{segment, in, QString()}}, keys);
            char piece[70001];
            while (const qint64 got = joiner.read(piece, sizeof piece))
                joined.append(piece, int(got));
        } catch (const DownloadError &error) {
            *cause = error.cause();
        }
        return joined;
    };

    QString cause;
    QVERIFY(join(cipher, key1, &cause) == plain);
    QCOMPARE(cause, QString());

    // Another key leaves padding that does not check out (or, rarely, that does: then the
    // bytes still differ).
    if (join(cipher, key2, &cause) != plain)
        QVERIFY(cause.isEmpty() || cause.contains(QStringLiteral("填充无效")));
    cause.clear();
    join(cipher.left(cipher.size() - 1), key1, &cause);
    QVERIFY2(cause.contains(QStringLiteral("16 字节的正整数倍")), qPrintable(cause));
    cause.clear();
    join(cipher.left(cipher.size() - 16), key1, &cause);
    QVERIFY2(!cause.isEmpty(), "a message without its padding block must fail");

    Aes128Decryptor decryptor;
    QVERIFY(!decryptor.start(key1.left(15), Aes128Decryptor::sequence_iv(0)));
    QVERIFY(decryptor.error().contains(QStringLiteral("16")));
}

void TestHlsEncryption::padding_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("length");

    QTest::newRow("one byte") << QByteArray::fromHex("000102030405060708090a0b0c0d0e01") << 1;
    QTest::newRow("three bytes") << QByteArray::fromHex("000102030405060708090a0b0c030303") << 3;
    QTest::newRow("a whole block") << QByteArray(16, char(16)) << 16;
    QTest::newRow("zero") << QByteArray::fromHex("000102030405060708090a0b0c0d0e00") << -1;
    QTest::newRow("more than a block") << QByteArray(16, char(17)) << -1;
    QTest::newRow("uneven bytes") << QByteArray::fromHex("000102030405060708090a0b0c030203") << -1;
}

void TestHlsEncryption::padding()
{
    QFETCH(QByteArray, block);
    QFETCH(int, length);
    QCOMPARE(Aes128Decryptor::padding_length(block.constData()), length);
}

// Segment 0 under key 1 with an explicit IV, segment 1 under key 1 with its sequence
// number as IV, segment 2 under key 2 (sequence IV), then segment 0 again without a key.
void TestHlsEncryption::encrypted_lesson()
{
    MediaHost site;
    site.put("/k/one.key", key1);
    site.put("/k/two.key", key2);
    site.put("/v/s0.ts", openssl_encrypt(plain_[0], key1, explicit_iv));
    site.put("/v/s1.ts", openssl_encrypt(plain_[1], key1, Aes128Decryptor::sequence_iv(21)));
    site.put("/v/s2.ts", openssl_encrypt(plain_[2], key2, Aes128Decryptor::sequence_iv(22)));
    site.put("/v/p0.ts", plain_[0]);
    site.put("/v/list.m3u8",
             "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:20\n"
             "#EXT-X-KEY:METHOD=AES-128,URI=\"../k/one.key\",IV=0x"
                 + explicit_iv.toHex()
                 + "\n#EXTINF:1,\ns0.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"/k/one.key\"\n#EXTINF:1,\ns1.ts\n"
                   "#EXT-X-KEY:METHOD=AES-128,URI=\"/k/two.key\"\n#EXTINF:1,\ns2.ts\n"
                   "#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\np0.ts\n#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/v/list.m3u8"));
    const QString problem = remux_problem(result, QByteArrayList{plain_[0] + plain_[1] + plain_[2], plain_[0]});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(site.count("/k/one.key"), 1);
    QCOMPARE(site.count("/k/two.key"), 1);
}

void TestHlsEncryption::encrypted_lesson_failures_data()
{
    QTest::addColumn<QByteArray>("served_key"); // "<none>": the key address answers 404
    QTest::addColumn<QString>("cause");

    // Found as the segment arrives: its first bytes, decrypted, are no MPEG-TS.
    QTest::newRow("wrong key") << key2 << QStringLiteral("解密后，收到的数据不是 MPEG-TS 分段");
    QTest::newRow("key of 15 bytes") << key1.left(15) << QStringLiteral("15 字节");
    QTest::newRow("key as hex text") << key1.toHex() << QStringLiteral("32 字节");
    QTest::newRow("key not found") << QByteArray("<none>") << QStringLiteral("服务器返回 404");
}

// A lesson failed part way; then the key was changed and the segments encrypted anew, at
// the same length and under the same ETag. The kept segment, whose container its name does
// not tell, fails its padding under the new key: the next start fetches it again instead of
// failing the merge.
void TestHlsEncryption::segment_kept_from_before_a_new_key_is_fetched_again()
{
    MediaHost site;
    auto encrypt_with = [&](const QByteArray &key) {
        site.put("/v/k.key", key);
        for (int i = 0; i < 2; ++i) {
            const std::string target = "/v/s" + std::to_string(i) + ".seg";
            site.put(target, openssl_encrypt(plain_[i], key, Aes128Decryptor::sequence_iv(i)));
            site.set_headers(target, {{"ETag", "\"same\""}});
        }
    };
    encrypt_with(key1);
    site.put("/v/list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n"
                             "#EXTINF:2,\ns0.seg\n#EXTINF:2,\ns1.seg\n#EXT-X-ENDLIST\n");
    site.fail("/v/s1.seg", 500);
    QTemporaryDir dir;
    const ConsoleCapture console;
    try {
        DownM3u8(dir.path(), nullptr, short_timeouts()).get_m3u8(site.url("/v/list.m3u8"), lesson_id, lesson, grade);
        QFAIL("the first start did not fail");
    } catch (const DownloadError &) {
    }

    encrypt_with(key2);
    site.heal("/v/s1.seg");
    try {
        DownM3u8(dir.path(), nullptr, short_timeouts()).get_m3u8(site.url("/v/list.m3u8"), lesson_id, lesson, grade);
    } catch (const DownloadError &error) {
        QFAIL(qPrintable(error.cause()));
    }
    QCOMPARE(site.count("/v/s0.seg"), 2);
    QCOMPARE(console.lines().filter(QStringLiteral("之前下载的分段不能使用（用密钥 %1 解密后的填充无效）")
                                        .arg(site.url("/v/k.key"))).size(), 1);
    QCOMPARE(read_file(dir.path() + QStringLiteral("/ydown.txt")), lesson_record());
}

// A lesson failed at its last segment; the video was then encoded anew at another picture
// size, and the new encode reached the server between the check of the kept segments and
// the fetch of the missing one. Kept and new segments would make one file of two encodes:
// the lesson fails and drops the kept segments, so the next start fetches them all again.
void TestHlsEncryption::kept_segments_of_another_encode_are_dropped()
{
    MediaHost site;
    const auto publish = [&](const QString &folder, int from) {
        for (int i = from; i < 3; ++i)
            site.put("/v/seg" + std::to_string(i) + ".ts", media(folder + QStringLiteral("/seg%1.ts").arg(i)));
    };
    publish(QStringLiteral("ts"), 0);
    site.put("/v/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n"
                              "#EXTINF:1,\nseg2.ts\n#EXT-X-ENDLIST\n");
    site.fail("/v/seg2.ts", 500);
    const Result first = download(site.url("/v/index.m3u8"));
    QVERIFY(!first.cause.isEmpty());
    QStringList kept = first.cache_files;
    kept.sort();
    QCOMPARE(kept, (QStringList{"seg0.ts", "seg1.ts"}));

    site.heal("/v/seg2.ts");
    publish(QStringLiteral("long"), 2); // 320×180 where the kept segments are 160×120
    const Result mixed = download(site.url("/v/index.m3u8"), {}, first.dir);
    QVERIFY2(mixed.cause.startsWith(QStringLiteral("之前下载的分段（h264")), qPrintable(mixed.cause));
    QVERIFY2(mixed.cause.contains(QStringLiteral("160×120")) && mixed.cause.contains(QStringLiteral("320×180"))
                 && mixed.cause.contains(QStringLiteral("编码不同")),
             qPrintable(mixed.cause));
    QCOMPARE(mixed.output, QByteArray("<missing>"));
    QVERIFY(!QFile::exists(mixed.output_path + QStringLiteral(".part")));
    QCOMPARE(mixed.record, QByteArray("<missing>"));
    QCOMPARE(mixed.cache_files, QStringList{"seg2.ts"});

    publish(QStringLiteral("long"), 0);
    const int fetched_before = site.count("/v/seg0.ts");
    const Result again = download(site.url("/v/index.m3u8"), {}, first.dir);
    QCOMPARE(site.count("/v/seg0.ts"), fetched_before + 1);
    const QString problem = remux_problem(
        again, {media(QStringLiteral("long/seg0.ts")) + media(QStringLiteral("long/seg1.ts")) + media(QStringLiteral("long/seg2.ts"))});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestHlsEncryption::encrypted_lesson_failures()
{
    QFETCH(QByteArray, served_key);
    QFETCH(QString, cause);

    MediaHost site;
    if (served_key != "<none>")
        site.put("/v/k.key", served_key);
    site.put("/v/s0.ts", openssl_encrypt(plain_[0], key1, Aes128Decryptor::sequence_iv(0)));
    site.put("/v/list.m3u8",
             "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n#EXTINF:1,\ns0.ts\n"
             "#EXT-X-ENDLIST\n");

    const Result result = download(site.url("/v/list.m3u8"));
    QVERIFY2(result.cause.contains(cause), qPrintable(result.cause));
    QVERIFY2(result.cause.contains(QStringLiteral("/v/")), qPrintable(result.cause));
    QCOMPARE(result.output, QByteArray("<missing>"));
    QCOMPARE(result.record, QByteArray("<missing>")); // no record line, not even a record
}

QTEST_GUILESS_MAIN(TestHlsEncryption)
#include "tst_hlsencryption.moc"
