#pragma once

// What a tooltip shows of its text, as QToolTip shows it: rich text when
// Qt::mightBeRichText takes it for such (laid out as HTML, its images loaded from the
// disk), else the text as written. And an image tag that would load a small image from
// the disk, for titles, addresses and folder names meant to be shown as written.

#include <QDir>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

inline QString tooltip_text(const QString &tooltip)
{
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

// The names of the images the tooltip would load.
inline QStringList tooltip_images(const QString &tooltip)
{
    QStringList images;
    if (!Qt::mightBeRichText(tooltip))
        return images;
    QTextDocument document;
    document.setHtml(tooltip);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (fragment.fragment().charFormat().isImageFormat())
                images << fragment.fragment().charFormat().toImageFormat().name();
        }
    }
    return images;
}

// Writes a small image into folder and gives the tag that shows it.
inline QString image_tag(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("dot.png"));
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(path);
    return QStringLiteral("<img src=\"") + path + QStringLiteral("\">");
}
