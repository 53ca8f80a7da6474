/*
 * Tells from a few bytes whether a fetched part can be the media it should be, and returns the
 * fault as text, or an empty string when none is found. arrival_check() builds a test that
 * decrypts the first bytes if there is a key, works out the expected container and looks for its
 * signature. kept_file_fault() runs the same test on a file on disk and adds a look at the padding
 * at its end. Web pages, JSON and playlists are picked out first, so that they get a cause of
 * their own.
 */
#include "mediacheck.h"

#include "aes128decryptor.h"
#include "httprequest.h"

#include <QFile>
#include <QUrl>

namespace {
constexpr char sync_byte = 0x47;

bool sync_at(const QByteArray &bytes, int at)
{
    // A position past the end counts as a match: a 100-byte body beginning with 0x47 passes on
    // that byte alone, while a longer one must show a second sync byte.
    return at >= bytes.size() || bytes.at(at) == sync_byte;
}

QString media_type(const QString &content_type)
{
    // Parameters are cut off and case is levelled: "Video/MP2T; charset=x" becomes "video/mp2t".
    return content_type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// The bytes after leading white space and a UTF-8 byte order mark, lower case.
QByteArray text_start(const QByteArray &bytes)
{
    QByteArray start = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    int i = 0;
    while (i < start.size() && (start.at(i) == ' ' || start.at(i) == '\t' || start.at(i) == '\r' || start.at(i) == '\n'))
        ++i;
    // Sixteen bytes are enough for the longest marker looked for, the nine characters of
    // "<!doctype".
    return start.mid(i, 16).toLower();
}

// The first whole blocks of an encrypted part, decrypted; empty when they cannot be.
QByteArray decrypted_start(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv)
{
    // The first bytes may stop in the middle of a block, which decrypt_in_place() refuses: of 1000
    // bytes, 992 are kept. Padding is not judged here, as the message may go on.
    QByteArray plain = cipher.left(cipher.size() - cipher.size() % Aes128Decryptor::block_bytes);
    Aes128Decryptor decryptor;
    if (!decryptor.start(key, iv) || !decryptor.decrypt_in_place(plain.data(), plain.size()))
        return QByteArray();
    return plain;
}
} // namespace

MediaCheck::BodyCheck MediaCheck::arrival_check(const QString &address, const QByteArray &key, const QByteArray &iv,
                                                const QString &key_address, bool init_section, bool has_section)
{
    // Captures copies, so the check can be run after the arguments of this call are gone.
    return [=](const QByteArray &first_bytes, const QString &content_type) {
        const QByteArray plain = key.isEmpty() ? first_bytes : decrypted_start(first_bytes, key, iv);
        QString fault;
        const Container container = expected(address, content_type);
        // A segment of unknown type that has an initialisation section must look like MP4 or
        // MPEG-TS; without a section, segment_fault() would only rule out text.
        if (init_section || (container == Container::Unknown && has_section))
            fault = init_section_fault(plain, content_type);
        else
            fault = segment_fault(plain, content_type, container);
        if (fault.isEmpty() || key.isEmpty())
            return fault;
        return tr("用密钥 %1 解密后，%2（密钥错误或分段损坏）").arg(key_address, fault);
    };
}

QString MediaCheck::kept_file_fault(const QString &path, const BodyCheck &check, const QByteArray &key,
                                    const QByteArray &iv, const QString &key_address)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray first_bytes = opened ? file.read(HttpRequest::check_bytes) : QByteArray();
    // A file on disk has no Content-Type, so the container is judged by the address alone and text
    // by the bytes alone.
    QString fault = check(first_bytes, QString());
    if (!fault.isEmpty() || key.isEmpty())
        return fault;
    // In CBC the last block needs only the block before it (or the IV) to decrypt.
    constexpr int block = Aes128Decryptor::block_bytes;
    const qint64 size = file.size();
    QByteArray tail;
    // For 48 bytes this reads bytes 16 to 47: the first half serves as IV for the second. A
    // 16-byte file yields a single block, which needs the message's own IV. With any other size
    // that is no multiple of 16, tail stays empty and the test below reports a fault.
    if (opened && size >= block && size % block == 0 && file.seek(size - qMin<qint64>(size, 2 * block)))
        tail = file.read(2 * block);
    const QByteArray last_iv = tail.size() == 2 * block ? tail.left(block) : iv;
    QByteArray last = tail.right(block);
    Aes128Decryptor decryptor;
    if (last.size() != block || !decryptor.start(key, last_iv) || !decryptor.decrypt_in_place(last.data(), block)
        || Aes128Decryptor::padding_length(last.constData()) < 0)
        return tr("用密钥 %1 解密后的填充无效").arg(key_address);
    return QString();
}

MediaCheck::Container MediaCheck::expected(const QString &address, const QString &content_type)
{
    const QString path = QUrl(address).path().toLower();
    // path() leaves the query out, so seg.ts?name=a.mp4 gives "ts". A dot in a folder name does no
    // harm: /v1.2/seg gives "2/seg", which matches nothing below.
    const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1);
    if (path.contains(QLatin1Char('.'))) {
        if (extension == QLatin1String("ts") || extension == QLatin1String("m2ts") || extension == QLatin1String("mts"))
            return Container::TransportStream;
        for (const char *mp4 : {"m4s", "mp4", "m4v", "m4a", "cmfv", "cmfa", "fmp4"}) {
            if (extension == QLatin1String(mp4))
                return Container::Mp4;
        }
        if (extension == QLatin1String("aac") || extension == QLatin1String("mp3"))
            return Container::Audio;
    }
    // Asked only when the extension settles nothing: a .ts address served as video/mp4 is still
    // expected to be a transport stream.
    const QString type = media_type(content_type);
    if (type == QLatin1String("video/mp2t"))
        return Container::TransportStream;
    if (type == QLatin1String("video/mp4") || type == QLatin1String("audio/mp4") || type == QLatin1String("video/iso.segment"))
        return Container::Mp4;
    if (type == QLatin1String("audio/aac") || type == QLatin1String("audio/mpeg"))
        return Container::Audio;
    return Container::Unknown;
}

bool MediaCheck::looks_like_transport_stream(const QByteArray &bytes)
{
    // Packets of 188 bytes, of 204 (with error correction), or of 192 with a 4-byte time
    // code in front.
    if (!bytes.isEmpty() && bytes.at(0) == sync_byte && (sync_at(bytes, 188) || sync_at(bytes, 204)))
        return true;
    // With the time code in front, packets start at 0 and 192, which puts their sync bytes at 4
    // and 196.
    return bytes.size() > 4 && bytes.at(4) == sync_byte && sync_at(bytes, 196);
}

bool MediaCheck::looks_like_mp4_box(const QByteArray &bytes)
{
    if (bytes.size() < 8)
        return false;
    // Big-endian: 00 00 00 18 is a box of 24 bytes. The quint8 casts keep bytes from 0x80 up from
    // being sign-extended where char is signed.
    const quint32 size = (quint32(quint8(bytes.at(0))) << 24) | (quint32(quint8(bytes.at(1))) << 16)
                         | (quint32(quint8(bytes.at(2))) << 8) | quint32(quint8(bytes.at(3)));
    // 0: the box runs to the end; 1: a 64-bit size follows the type.
    if (size != 0 && size != 1 && size < 8)
        return false;
    // Bytes 4 to 7 are the box type, such as "ftyp" or "moof".
    for (int i = 4; i < 8; ++i) {
        const char c = bytes.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
            return false;
    }
    return true;
}

bool MediaCheck::looks_like_audio(const QByteArray &bytes)
{
    // An ID3 tag stands in front of the first frame, so the sync bits are not at the start then.
    if (bytes.startsWith("ID3"))
        return true;
    // An ADTS or MPEG audio frame begins with 11 set bits of frame sync.
    return bytes.size() >= 2 && quint8(bytes.at(0)) == 0xff && (quint8(bytes.at(1)) & 0xe0) == 0xe0;
}

QString MediaCheck::text_fault(const QByteArray &first_bytes, const QString &content_type)
{
    const QString type = media_type(content_type);
    const QByteArray start = text_start(first_bytes);
    if (type == QLatin1String("text/html") || type == QLatin1String("application/xhtml+xml")
        || start.startsWith("<!doctype") || start.startsWith("<html") || start.startsWith("<head")
        || start.startsWith("<body") || start.startsWith("<?xml"))
        return tr("收到的是网页而不是媒体数据");
    // A brace alone is too weak a sign, as binary data may start with one; the byte after it must
    // fit JSON too.
    if (type == QLatin1String("application/json") || (start.startsWith('{') && start.size() > 1
                                                      && (start.at(1) == '"' || start.at(1) == '}' || start.at(1) == '\n'))
        || start.startsWith("[{"))
        return tr("收到的是 JSON 文本而不是媒体数据");
    if (start.startsWith("#extm3u"))
        return tr("收到的是播放列表而不是媒体数据");
    return QString();
}

QString MediaCheck::segment_fault(const QByteArray &first_bytes, const QString &content_type, Container container)
{
    // Runs before the container test, which would refuse a web page as well but only say that the
    // signature is missing.
    const QString text = text_fault(first_bytes, content_type);
    if (!text.isEmpty())
        return text;
    switch (container) {
    case Container::TransportStream:
        return looks_like_transport_stream(first_bytes) ? QString()
                                                        : tr("收到的数据不是 MPEG-TS 分段（没有 0x47 同步字节）");
    case Container::Mp4:
        return looks_like_mp4_box(first_bytes) ? QString() : tr("收到的数据不是 MP4 分段（开头不是 MP4 box）");
    case Container::Audio:
        return looks_like_audio(first_bytes) ? QString() : tr("收到的数据不是音频分段（开头不是 ADTS、ID3 或 MP3 帧）");
    // With nothing to compare against, whatever is not recognised as text passes.
    case Container::Unknown:
        break;
    }
    return QString();
}

QString MediaCheck::init_section_fault(const QByteArray &first_bytes, const QString &content_type)
{
    const QString text = text_fault(first_bytes, content_type);
    if (!text.isEmpty())
        return text;
    // Either container will do, whatever the address or type suggests; audio data is refused here.
    if (looks_like_mp4_box(first_bytes) || looks_like_transport_stream(first_bytes))
        return QString();
    return tr("收到的初始化分段既不是 MP4 也不是 MPEG-TS 数据");
}

QString MediaCheck::key_fault(const QByteArray &body, const QString &content_type)
{
    // Sixteen random bytes may well begin like JSON: only the type and page markers count.
    const QString type = media_type(content_type);
    if (type == QLatin1String("text/html") || type == QLatin1String("application/json")
        || type == QLatin1String("application/xhtml+xml"))
        return tr("收到的是文本（%1）而不是 16 字节的密钥").arg(type);
    // Fewer markers than in text_fault(), so that a real key is not refused by chance; other wrong
    // replies are left to the caller's length test.
    const QByteArray start = text_start(body);
    if (start.startsWith("<!doctype") || start.startsWith("<html"))
        return tr("收到的是文本（%1）而不是 16 字节的密钥").arg(tr("网页"));
    return QString();
}
