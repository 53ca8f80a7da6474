#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <functional>

// Cheap checks of a fetched part's first bytes, made before the part is kept: a segment, an
// initialisation section or a key that is an error page, a JSON reply or not the start of
// the media it should be is refused with a cause. The bytes are those after decryption.
// Owns what counts as a sound part, as it arrives and as it was kept from an earlier start.
class MediaCheck {
    Q_DECLARE_TR_FUNCTIONS(MediaCheck)

public:
    enum class Container { Unknown, TransportStream, Mp4, Audio };

    // Judges a part's first bytes and its Content-Type: empty when they may be the part,
    // else why not.
    using BodyCheck = std::function<QString(const QByteArray &first_bytes, const QString &content_type)>;

    // The check of a part as it arrives from address. key: the 16 bytes of its key, empty
    // when the part is plain; the first whole blocks are then decrypted with key and iv
    // before they are judged, and a cause names key_address. An initialisation section is
    // judged as one, and so is a segment after one whose container its address does not tell.
    static BodyCheck arrival_check(const QString &address, const QByteArray &key, const QByteArray &iv,
                                   const QString &key_address, bool init_section, bool has_section);

    // The same check on a part kept in a file from an earlier start (its Content-Type was
    // not kept: the address alone tells the container). An encrypted part must also end in
    // a block that decrypts to valid padding, so that a part kept from before its key
    // changed is refused.
    static QString kept_file_fault(const QString &path, const BodyCheck &check, const QByteArray &key,
                                   const QByteArray &iv, const QString &key_address);

    // The container a segment's address (its extension) or, failing that, its Content-Type
    // names; Unknown when neither does.
    static Container expected(const QString &address, const QString &content_type);

    // Empty when the bytes may be such a part, else why not.
    static QString segment_fault(const QByteArray &first_bytes, const QString &content_type, Container container);
    static QString init_section_fault(const QByteArray &first_bytes, const QString &content_type);
    static QString key_fault(const QByteArray &body, const QString &content_type);

    static bool looks_like_transport_stream(const QByteArray &bytes);
    static bool looks_like_mp4_box(const QByteArray &bytes);
    static bool looks_like_audio(const QByteArray &bytes);

private:
    // An HTML page or a JSON text, by its Content-Type or its first bytes.
    static QString text_fault(const QByteArray &first_bytes, const QString &content_type);
};
