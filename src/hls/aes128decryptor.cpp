/*
 * Decrypts AES-128-CBC messages through one OpenSSL context that is reused from message to
 * message. start() sets key and IV; decrypt_in_place() must then be given the cipher text in
 * order, since the context carries the CBC chaining from call to call. The static helpers use no
 * context.
 */
#include "aes128decryptor.h"

#include <openssl/evp.h>

#include <climits>
#include <new>

Aes128Decryptor::Aes128Decryptor() : context_(EVP_CIPHER_CTX_new())
{
    if (!context_)
        throw std::bad_alloc();
}

Aes128Decryptor::~Aes128Decryptor()
{
    EVP_CIPHER_CTX_free(context_);
}

bool Aes128Decryptor::start(const QByteArray &key, const QByteArray &iv)
{
    error_.clear();
    if (key.size() != block_bytes) {
        error_ = QStringLiteral("密钥长度为 %1 字节，应为 16 字节").arg(key.size());
        return false;
    }
    if (iv.size() != block_bytes) {
        error_ = QStringLiteral("初始向量长度为 %1 字节，应为 16 字节").arg(iv.size());
        return false;
    }
    // With padding left on, EVP would hold the last block of an update back, and made would fall
    // short of piece in decrypt_in_place().
    if (EVP_DecryptInit_ex(context_, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()))
            != 1
        || EVP_CIPHER_CTX_set_padding(context_, 0) != 1) {
        error_ = QStringLiteral("无法初始化 AES-128 解密");
        return false;
    }
    return true;
}

bool Aes128Decryptor::decrypt_in_place(char *data, qint64 size)
{
    if (size % block_bytes != 0) {
        error_ = QStringLiteral("密文长度不是 16 字节的整数倍");
        return false;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    while (size > 0) {
        // EVP takes an int length; a large piece goes in turns.
        const int piece = int(qMin<qint64>(size, INT_MAX / block_bytes * block_bytes));
        int made = 0;
        if (EVP_DecryptUpdate(context_, bytes, &made, bytes, piece) != 1 || made != piece) {
            error_ = QStringLiteral("AES-128 解密失败");
            return false;
        }
        bytes += piece;
        size -= piece;
    }
    return true;
}

int Aes128Decryptor::padding_length(const char *last_block)
{
    const int length = static_cast<unsigned char>(last_block[block_bytes - 1]);
    if (length < 1 || length > block_bytes)
        return -1;
    // A last byte of 4 demands that bytes 12 to 15 all be 4; 16 means the whole block is padding,
    // while 0 or 17 has already been refused.
    for (int i = block_bytes - length; i < block_bytes; ++i) {
        if (static_cast<unsigned char>(last_block[i]) != length)
            return -1;
    }
    return length;
}

QByteArray Aes128Decryptor::sequence_iv(qint64 sequence)
{
    QByteArray iv(block_bytes, '\0');
    quint64 value = quint64(sequence);
    // Fills only the low eight bytes, from the end: sequence 258 (0x0102) gives iv[15] = 2 and
    // iv[14] = 1, the rest zero.
    for (int i = block_bytes - 1; i >= block_bytes - 8; --i) {
        iv[i] = char(value & 0xff);
        value >>= 8;
    }
    return iv;
}
