/*
 * Decrypts AES-128-CBC through one OpenSSL context that serves message after message. A successful
 * start() comes first, then update() for each piece in stream order, then finish() once. Between
 * calls the context keeps the chaining state and any incomplete block, so pieces may have any
 * length. A call that returns false leaves its cause in error_, which the next start() clears.
 */
#include "aes128decryptor.h"

#include <openssl/evp.h>

#include <new>

namespace {
constexpr int block_bytes = 16;
}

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
    if (EVP_DecryptInit_ex(context_, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()))
        != 1) {
        error_ = QStringLiteral("无法初始化 AES-128 解密");
        return false;
    }
    EVP_CIPHER_CTX_set_padding(context_, 1);
    return true;
}

bool Aes128Decryptor::update(const char *data, qint64 size, QByteArray *plain)
{
    plain->clear();
    while (size > 0) {
        // EVP takes an int length; large pieces go in turns.
        const int piece = int(qMin<qint64>(size, 1 << 30));
        const int before = plain->size();
        // The context may release a block held back from the previous call on top of this piece,
        // so the output can outgrow the input by up to one block. The buffer is cut to the bytes
        // really made afterwards.
        plain->resize(before + piece + block_bytes);
        int made = 0;
        if (EVP_DecryptUpdate(context_, reinterpret_cast<unsigned char *>(plain->data() + before), &made,
                              reinterpret_cast<const unsigned char *>(data), piece)
            != 1) {
            error_ = QStringLiteral("AES-128 解密失败");
            return false;
        }
        plain->resize(before + made);
        data += piece;
        size -= piece;
    }
    return true;
}

bool Aes128Decryptor::finish(QByteArray *plain)
{
    plain->resize(block_bytes);
    int made = 0;
    if (EVP_DecryptFinal_ex(context_, reinterpret_cast<unsigned char *>(plain->data()), &made) != 1) {
        plain->clear();
        error_ = QStringLiteral("解密后的填充无效（密钥错误或分段不完整）");
        return false;
    }
    plain->resize(made);
    return true;
}

QByteArray Aes128Decryptor::sequence_iv(qint64 sequence)
{
    QByteArray iv(block_bytes, '\0');
    quint64 value = quint64(sequence);
    // Fills from the last byte backwards, lowest byte first: 258 gives 1 in byte 14 and 2 in byte
    // 15. Bytes 0 to 7 stay zero.
    for (int i = block_bytes - 1; i >= block_bytes - 8; --i) {
        iv[i] = char(value & 0xff);
        value >>= 8;
    }
    return iv;
}
