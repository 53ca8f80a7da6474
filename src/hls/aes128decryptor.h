#pragma once

#include <QByteArray>
#include <QString>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// AES-128-CBC, decrypted in place piece by piece as the cipher text is read. The PKCS#7
// padding is left to the caller (padding_length), who alone knows which block is the
// last: holding the last block back inside the cipher would cost a copy of every byte.
class Aes128Decryptor {
public:
    static constexpr int block_bytes = 16;

    Aes128Decryptor();
    ~Aes128Decryptor();
    Aes128Decryptor(const Aes128Decryptor &) = delete;
    Aes128Decryptor &operator=(const Aes128Decryptor &) = delete;

    // Begins a new message. False (with error()) when key or iv is not 16 bytes long.
    bool start(const QByteArray &key, const QByteArray &iv);
    // Decrypts the next size bytes of the message where they lie; size must be a whole
    // number of blocks.
    bool decrypt_in_place(char *data, qint64 size);

    const QString &error() const { return error_; }

    // The padding at the end of the decrypted last block, 1 to 16 bytes; -1 when the bytes
    // are no PKCS#7 padding, which mostly means a wrong key.
    static int padding_length(const char *last_block);

    // The IV of a segment without an explicit one: its media sequence number as a
    // 128-bit big-endian integer.
    static QByteArray sequence_iv(qint64 sequence);

private:
    EVP_CIPHER_CTX *context_;
    QString error_;
};
