#pragma once

#include <QByteArray>
#include <QString>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// AES-128-CBC with PKCS#7 padding, decrypted piece by piece as the cipher text arrives.
class Aes128Decryptor {
public:
    Aes128Decryptor();
    ~Aes128Decryptor();
    Aes128Decryptor(const Aes128Decryptor &) = delete;
    Aes128Decryptor &operator=(const Aes128Decryptor &) = delete;

    // Begins a new message. False (with error()) when key or iv is not 16 bytes long.
    bool start(const QByteArray &key, const QByteArray &iv);
    // Decrypts the next piece into plain, which is resized to the bytes made so far.
    bool update(const char *data, qint64 size, QByteArray *plain);
    // Ends the message: the last block, its padding removed. False when the padding is
    // wrong (mostly a wrong key) or the message is no whole number of blocks.
    bool finish(QByteArray *plain);

    const QString &error() const { return error_; }

    // The IV of a segment without an explicit one: its media sequence number as a
    // 128-bit big-endian integer.
    static QByteArray sequence_iv(qint64 sequence);

private:
    EVP_CIPHER_CTX *context_;
    QString error_;
};
