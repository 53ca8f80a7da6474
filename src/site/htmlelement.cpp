/*
 * Answers queries on one gumbo node without changing the tree. A null view gives empty results
 * throughout, and the tag and attribute getters do the same for nodes that are not elements, such
 * as the document node. select carries selector progress down its own stack of frames, while
 * find_first_by_text leaves the walk to for_each_descendant.
 */
#include "htmlelement.h"

#include "cssselector.h"
#include "gumbonodes.h"

namespace {
void append_text(const GumboNode *node, QByteArray &out)
{
    gumbo_nodes::for_each_text(node, [&out](const char *text) {
        out.append(text);
        return true;
    });
}
} // namespace

QString HtmlElement::tag_name() const
{
    if (!node_ || !gumbo_nodes::is_element(node_))
        return {};
    return gumbo_nodes::tag_name(node_);
}

QString HtmlElement::attribute(const QString &name) const
{
    if (!node_ || !gumbo_nodes::is_element(node_))
        return {};
    const GumboAttribute *found = gumbo_get_attribute(&node_->v.element.attributes, name.toUtf8().constData());
    return found ? QString::fromUtf8(found->value) : QString();
}

QStringList HtmlElement::class_names() const
{
    if (!node_ || !gumbo_nodes::is_element(node_))
        return {};
    return gumbo_nodes::class_names(node_);
}

QString HtmlElement::text() const
{
    if (!node_)
        return {};
    // The pieces are joined as bytes and decoded once, at the end.
    QByteArray utf8;
    append_text(node_, utf8);
    return QString::fromUtf8(utf8);
}

QVector<HtmlElement> HtmlElement::select(const QString &selector) const
{
    QVector<HtmlElement> found;
    if (!node_)
        return found;
    const CssSelector parsed(selector);
    // Explicit stack, each frame with the selector's progress above its children.
    struct Frame {
        const GumboVector *kids;
        unsigned int next;
        int progress;
    };
    QVarLengthArray<Frame, 64> stack;
    // The start value includes this element and its ancestors, so the leading compounds of ".a li"
    // may match outside the searched subtree.
    if (const GumboVector *kids = gumbo_nodes::children(node_))
        stack.append({kids, 0, parsed.progress_of_path(node_)});
    while (!stack.isEmpty()) {
        Frame &top = stack.last();
        if (top.next >= top.kids->length) {
            stack.removeLast();
            continue;
        }
        // next moves on before the child's own frame is pushed. top must not be used after that
        // append, which may move the frames in memory.
        const auto *child = static_cast<const GumboNode *>(top.kids->data[top.next++]);
        if (!gumbo_nodes::is_element(child))
            continue;
        const int progress = top.progress;
        if (parsed.matches_below(child, progress))
            found.append(HtmlElement(child));
        if (const GumboVector *kids = gumbo_nodes::children(child); kids && kids->length > 0)
            stack.append({kids, 0, parsed.progress_below(child, progress)});
    }
    return found;
}

HtmlElement HtmlElement::find_first_by_text(const QString &tag, const QRegularExpression &pattern) const
{
    HtmlElement found;
    if (!node_)
        return found;
    const gumbo_nodes::TagTest test(tag);
    gumbo_nodes::for_each_descendant(node_, [&](const GumboNode *element) {
        // The tag is tested first, so text is gathered only for elements of the right tag.
        // Returning true also goes into the children; an outer element is therefore tried before
        // those inside it.
        if (!test.matches(element) || !pattern.match(HtmlElement(element).text()).hasMatch())
            return true;
        found = HtmlElement(element);
        return false;
    });
    return found;
}
