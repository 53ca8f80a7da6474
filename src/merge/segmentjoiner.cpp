/*
 * Turns the list of parts into one plain byte stream that the reader pulls through read(). The
 * constructor flattens the parts into pieces, each one file to read; fill() opens them in order,
 * reads into a buffer whose held bytes carry over between calls, decrypts in place and marks a
 * ready range for read() to copy out. When a file ends, finish_piece() closes it and, for an
 * encrypted one, strips the padding from the held block.
 */
#include "segmentjoiner.h"

#include "downloaderror.h"
#include "filecause.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int buffer_bytes = 1024 * 1024;
constexpr int block = Aes128Decryptor::block_bytes;

} // namespace

SegmentJoiner::SegmentJoiner(const QVector<Part> &parts, const QHash<QString, QByteArray> &keys)
    : parts_(parts), keys_(keys), buffer_(buffer_bytes + block, Qt::Uninitialized)
{
    PlaylistMap last_map;
    for (int k = 0; k < parts.size(); ++k) {
        const Part &part = parts.at(k);
        const PlaylistSegment &segment = part.segment;
        // Maps A, A, B, A give an initialisation piece before the first, third and fourth segment.
        if (segment.map.is_set() && segment.map != last_map) {
            pieces_.append({k, part.init_file, segment.map.key, segment.map.key.iv, segment.map.absolute_uri});
            last_map = segment.map;
        }
        pieces_.append({k, part.segment_file, segment.key, segment.iv(), segment.absolute_uri});
    }
}

int SegmentJoiner::part_at(qint64 position) const
{
    // upper_bound goes past equal starts, so a part that gave no bytes is passed over: with starts
    // 0, 100, 100, 250, position 100 gives part 2.
    const auto after = std::upper_bound(part_starts_.begin(), part_starts_.end(), position);
    return int(after - part_starts_.begin()) - 1;
}

qint64 SegmentJoiner::read(char *data, qint64 max)
{
    qint64 done = 0;
    while (done < max) {
        // Between pieces, what is read so far goes out first: the next piece may have to
        // be waited for.
        if (ready_ == ready_end_ && !fill(done == 0))
            break;
        const qint64 n = qMin(max - done, ready_end_ - ready_);
        std::memcpy(data + done, buffer_.constData() + ready_, size_t(n));
        ready_ += n;
        done += n;
        given_ += n;
    }
    return done;
}

bool SegmentJoiner::fill(bool may_open_piece)
{
    for (;;) {
        if (!piece_ && (!may_open_piece || !open_next_piece()))
            return false;
        if (between_chunks)
            between_chunks();
        // What is held behind the bytes just read goes to the front.
        const qint64 held = plain_held_ + cipher_held_;
        // The held bytes, at most 31, can overlap their new place when few bytes were ready, hence
        // memmove.
        std::memmove(buffer_.data(), buffer_.constData() + ready_end_, size_t(held));
        ready_ = ready_end_ = 0;
        const qint64 got = in_.read(buffer_.data() + held, buffer_.size() - held);
        if (got < 0)
            throw DownloadError(FileCause::cannot_read(piece_->file, in_.errorString()));
        if (got == 0) {
            finish_piece();
            if (ready_end_ > 0)
                return true;
            // Nothing came out of the ending, as after an unencrypted piece or a last block that
            // was all padding; the loop goes on to the next piece if it may.
            continue;
        }
        if (!encrypted_) {
            ready_end_ = got;
            return true;
        }
        // With 16 plain and 5 cipher bytes held, 30 new ones make cipher 35 and whole 32; plain is
        // then 48, of which 32 become ready, 16 stay held and 3 cipher bytes wait.
        const qint64 cipher = cipher_held_ + got;
        const qint64 whole = cipher - cipher % block;
        if (!decryptor_.decrypt_in_place(buffer_.data() + plain_held_, whole))
            throw DownloadError(QStringLiteral("无法解密 %1：%2").arg(piece_->address, decryptor_.error()));
        const qint64 plain = plain_held_ + whole;
        plain_held_ = qMin<qint64>(plain, block);
        ready_end_ = plain - plain_held_;
        cipher_held_ = cipher - whole;
        if (ready_end_ > 0)
            return true;
    }
}

bool SegmentJoiner::open_next_piece()
{
    if (next_piece_ >= pieces_.size())
        return false;
    // Runs before next_piece_ moves, so after a throw the same piece is still the next one. A part
    // with an initialisation section has two pieces and gets the call twice.
    if (before_part)
        before_part(pieces_.at(next_piece_).part);
    piece_ = &pieces_.at(next_piece_++);
    // The bytes still waiting for the reader come before this piece.
    if (piece_->part == part_starts_.size())
        part_starts_.append(given_ + (ready_end_ - ready_));
    in_.setFileName(piece_->file);
    if (!in_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw DownloadError(FileCause::cannot_read(piece_->file, in_.errorString()));
    encrypted_ = piece_->key.is_encrypted();
    plain_held_ = cipher_held_ = 0;
    if (encrypted_) {
        const auto found = keys_.constFind(piece_->key.absolute_uri);
        if (found == keys_.constEnd())
            throw DownloadError(QStringLiteral("没有取得密钥 %1").arg(piece_->key.absolute_uri));
        if (!decryptor_.start(*found, piece_->iv))
            throw DownloadError(QStringLiteral("%1（%2）").arg(decryptor_.error(), piece_->key.absolute_uri));
    }
    return true;
}

void SegmentJoiner::finish_piece()
{
    in_.close();
    const Piece *piece = piece_;
    piece_ = nullptr;
    if (!encrypted_)
        return;
    // The held block, now at the front, is the last one: it carries the padding.
    if (cipher_held_ != 0 || plain_held_ == 0)
        throw DownloadError(QStringLiteral("无法解密 %1：密文长度不是 16 字节的正整数倍").arg(piece->address));
    const int padding = Aes128Decryptor::padding_length(buffer_.constData());
    if (padding < 0)
        throw DownloadError(
            QStringLiteral("无法解密 %1：解密后的填充无效（密钥错误或分段不完整）").arg(piece->address));
    // A padding of 5 leaves 11 plain bytes ready at the front, 16 leaves none.
    ready_end_ = block - padding;
    plain_held_ = cipher_held_ = 0;
}
