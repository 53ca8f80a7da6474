/*
 * Resolves tag names and class names straight from gumbo's nodes. Tags that gumbo knows are
 * compared by number, and only unknown ones need their name read back from the page text.
 */
#include "gumbonodes.h"

namespace gumbo_nodes {

QString tag_name(const GumboNode *node)
{
    const GumboElement &element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    // gumbo shrinks the piece in place from the whole written tag to its name, so it works on a
    // copy.
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, int(piece.length)).toLower();
}

TagTest::TagTest(const QString &name)
    : name_(name.toLower()), tag_(gumbo_tag_enum(name_.toUtf8().constData()))
{
}

bool TagTest::matches(const GumboNode *node) const
{
    if (tag_ != GUMBO_TAG_UNKNOWN)
        return node->v.element.tag == tag_;
    // Unknown tags all share one number, so only the name tells them apart.
    return node->v.element.tag == GUMBO_TAG_UNKNOWN && tag_name(node) == name_;
}

bool has_class(const GumboNode *node, const QByteArray &name)
{
    const QLatin1String wanted(name.constData(), name.size());
    return any_class_name(class_attribute(node), [wanted](QLatin1String found) { return found == wanted; });
}

QStringList class_names(const GumboNode *node)
{
    QStringList names;
    any_class_name(class_attribute(node), [&names](QLatin1String found) {
        names.append(QString::fromUtf8(found.data(), found.size()));
        // Answering false keeps the visit going to the last name.
        return false;
    });
    return names;
}

} // namespace gumbo_nodes
