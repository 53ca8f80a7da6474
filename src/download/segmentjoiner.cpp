/*
 * Appends a playlist's segments to one output file, decrypting those that have a key. append()
 * puts an initialisation section in front when the segment's map differs from the last one
 * written, and chooses the IV; append_file() then streams each source through a shared buffer.
 * Segments must come in playlist order, because last_map_ carries over from call to call. Errors
 * are thrown after part of a source may have been written, so the output must not be committed
 * then.
 */
#include "segmentjoiner.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filenames.h"
#include "outputfile.h"

#include <QFile>

#include <cstring>

namespace {
constexpr int buffer_bytes = 1024 * 1024;

// Tells apart segments cut from one address. The second number is the length, not the last byte:
// offset 1000 and length 500 give #bytes=1000-500.
QString range_suffix(const ByteRange &range)
{
    return range.is_set() ? QStringLiteral("#bytes=%1-%2").arg(range.offset).arg(range.length) : QString();
}
} // namespace

// The extra block makes up for the decrypted block held back between reads, which would otherwise
// shorten each read.
SegmentJoiner::SegmentJoiner(OutputFile &output, const QHash<QString, QByteArray> &keys)
    : output_(output), keys_(keys), buffer_(buffer_bytes + Aes128Decryptor::block_bytes, Qt::Uninitialized)
{
}

QString SegmentJoiner::cache_name(const PlaylistSegment &segment)
{
    return FileNames::cache_file_name(segment.uri + range_suffix(segment.range));
}

QString SegmentJoiner::init_cache_name(const PlaylistMap &map)
{
    // The #init mark keeps a section's name apart from that of a segment with the same address and
    // range.
    return FileNames::cache_file_name(map.uri + QStringLiteral("#init") + range_suffix(map.range));
}

void SegmentJoiner::append(const PlaylistSegment &segment, const QString &segment_file, const QString &init_file)
{
    // With maps A, A, B the file gets A, two segments, B and the third segment; a return to A
    // would write A again.
    if (segment.map.is_set() && segment.map != last_map_) {
        append_file(init_file, segment.map.key, segment.map.key.iv, segment.map.absolute_uri);
        last_map_ = segment.map;
    }
    // An IV in the playlist wins; without one it is derived from the segment's sequence number.
    // The section above gets its map's IV as it stands.
    const QByteArray iv = segment.key.iv.isEmpty() ? Aes128Decryptor::sequence_iv(segment.sequence) : segment.key.iv;
    append_file(segment_file, segment.key, iv, segment.absolute_uri);
}

void SegmentJoiner::append_file(const QString &source, const PlaylistKey &key, const QByteArray &iv,
                                const QString &address)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw DownloadError(FileCause::cannot_read(source, in.errorString()));
    const bool encrypted = key.is_encrypted();
    if (encrypted) {
        const auto found = keys_.constFind(key.absolute_uri);
        if (found == keys_.constEnd())
            throw DownloadError(QStringLiteral("没有取得密钥 %1").arg(key.absolute_uri));
        if (!decryptor_.start(*found, iv))
            throw DownloadError(QStringLiteral("%1（%2）").arg(decryptor_.error(), key.absolute_uri));
    }
    auto fail_decryption = [&] {
        throw DownloadError(QStringLiteral("无法解密 %1：%2").arg(address, decryptor_.error()));
    };

    // Decrypted bytes are written as they come but for the last block, which stays at the
    // front of the buffer until it is known whether it ends the message and so carries
    // the padding; a part of a block read stays behind it until the rest comes.
    constexpr int block = Aes128Decryptor::block_bytes;
    // Traced for 48 encrypted bytes read as 20 and 28: the first read decrypts 16, writes none and
    // holds 16 plain and 4 cipher bytes. The second decrypts 32 more, writes 32 and holds the last
    // 16. With a padding of 5 the end writes 11, 43 in all.
    qint64 plain_held = 0;  // 0 or one block, decrypted
    qint64 cipher_held = 0; // less than a block, not yet decrypted
    for (;;) {
        const qint64 held = plain_held + cipher_held;
        const qint64 got = in.read(buffer_.data() + held, buffer_.size() - held);
        if (got < 0)
            throw DownloadError(FileCause::cannot_read(source, in.errorString()));
        if (got == 0)
            break;
        // The hook may throw to end the join, as a cancelled merge does; it runs before the chunk
        // just read is written.
        if (between_chunks)
            between_chunks();
        if (!encrypted) {
            write(buffer_.constData(), got);
            continue;
        }
        const qint64 cipher = cipher_held + got;
        const qint64 whole = cipher - cipher % block;
        // Starts behind the held block, which is already plain and must not be decrypted twice.
        if (!decryptor_.decrypt_in_place(buffer_.data() + plain_held, whole))
            fail_decryption();
        const qint64 plain = plain_held + whole;
        if (plain >= block) {
            write(buffer_.constData(), plain - block);
            // Moves the last plain block to the front together with the unfinished cipher block
            // behind it; the two ranges may overlap, hence memmove.
            std::memmove(buffer_.data(), buffer_.constData() + plain - block, size_t(block + cipher - whole));
            plain_held = block;
        } else {
            plain_held = plain;
        }
        cipher_held = cipher - whole;
    }
    if (!encrypted)
        return;
    // Left-over cipher bytes mean a cut file, and no plain block means an empty one: padded data
    // has at least one block. An empty file without a key passes and adds nothing.
    if (cipher_held != 0 || plain_held == 0)
        throw DownloadError(QStringLiteral("无法解密 %1：密文长度不是 16 字节的正整数倍").arg(address));
    const int padding = Aes128Decryptor::padding_length(buffer_.constData());
    if (padding < 0)
        throw DownloadError(
            QStringLiteral("无法解密 %1：解密后的填充无效（密钥错误或分段不完整）").arg(address));
    write(buffer_.constData(), block - padding);
}

void SegmentJoiner::write(const char *data, qint64 size)
{
    output_.write(data, size);
}
