#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// Cheap checks of a fetched part's first bytes, made before the part is kept: a segment, an
// initialisation section or a key that is an error page, a JSON reply or not the start of
// the media it should be is refused with a cause. The bytes are those after decryption.
class MediaCheck {
    Q_DECLARE_TR_FUNCTIONS(MediaCheck)

public:
    enum class Container { Unknown, TransportStream, Mp4, Audio };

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
