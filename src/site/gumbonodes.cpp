#include "gumbonodes.h"

#include <cstring>

namespace gumbo_nodes {

QString tag_name(const GumboNode *node)
{
    const GumboElement &element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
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
    return node->v.element.tag == GUMBO_TAG_UNKNOWN && tag_name(node) == name_;
}

namespace {
bool is_class_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
} // namespace

bool has_class(const GumboNode *node, const QByteArray &name)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&node->v.element.attributes, "class");
    if (!attribute)
        return false;
    const char *p = attribute->value;
    while (*p) {
        while (is_class_space(*p))
            ++p;
        const char *start = p;
        while (*p && !is_class_space(*p))
            ++p;
        if (p - start == name.size() && std::memcmp(start, name.constData(), size_t(name.size())) == 0)
            return true;
    }
    return false;
}

QStringList class_names(const GumboNode *node)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&node->v.element.attributes, "class");
    if (!attribute)
        return {};
    QStringList names;
    const char *p = attribute->value;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r')
            ++p;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\f' && *p != '\r')
            ++p;
        if (p > start)
            names.append(QString::fromUtf8(start, int(p - start)));
    }
    return names;
}

} // namespace gumbo_nodes
