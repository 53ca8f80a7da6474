#pragma once

#include <gumbo.h>

#include <QString>
#include <QStringList>
#include <QVarLengthArray>

// Helpers over raw gumbo nodes shared by the element view and the selector matcher.
namespace gumbo_nodes {

inline bool is_element(const GumboNode *node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

inline const GumboVector *children(const GumboNode *node)
{
    if (is_element(node))
        return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    return nullptr;
}

// Lower-case tag name; unknown tags keep the name written in the page.
QString tag_name(const GumboNode *node);

// Tests elements for one tag name, resolved once.
class TagTest {
public:
    explicit TagTest(const QString &name);
    bool matches(const GumboNode *node) const;

private:
    QString name_; // lower case
    GumboTag tag_;
};

// The text of the element's class attribute, or null when it has none.
inline const char *class_attribute(const GumboNode *element)
{
    const GumboAttribute *classes = gumbo_get_attribute(&element->v.element.attributes, "class");
    return classes ? classes->value : nullptr;
}

// Calls visit(name) for each class name of a class attribute (split on ASCII whitespace),
// in written order, until visit returns true; tells whether one did. Builds no strings,
// so page walks can test every element of a large page.
template <typename Visit>
bool any_class_name(const char *classes, Visit visit)
{
    if (!classes)
        return false;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    const char *p = classes;
    while (*p) {
        while (is_space(*p))
            ++p;
        const char *start = p;
        while (*p && !is_space(*p))
            ++p;
        if (p > start && visit(QLatin1String(start, int(p - start))))
            return true;
    }
    return false;
}

// The class attribute split on ASCII whitespace.
QStringList class_names(const GumboNode *node);
// Whether one of the class names is name (UTF-8), compared exactly.
bool has_class(const GumboNode *node, const QByteArray &name);

// What a walk does after visiting a node.
enum class WalkStep { Descend, Skip, Stop };

// Calls step(node) for every descendant node of root in document order, root excluded, and
// goes into a node's children only when step answers Descend. An explicit stack: deep pages
// must not overflow the call stack.
template <typename Step>
void walk_descendants(const GumboNode *root, Step step)
{
    struct Frame {
        const GumboVector *kids;
        unsigned int next;
    };
    QVarLengthArray<Frame, 64> stack;
    if (const GumboVector *kids = children(root))
        stack.append({kids, 0});
    while (!stack.isEmpty()) {
        Frame &top = stack.last();
        if (top.next >= top.kids->length) {
            stack.removeLast();
            continue;
        }
        const auto *child = static_cast<const GumboNode *>(top.kids->data[top.next++]);
        switch (step(child)) {
        case WalkStep::Stop:
            return;
        case WalkStep::Skip:
            break;
        case WalkStep::Descend:
            if (const GumboVector *kids = children(child); kids && kids->length > 0)
                stack.append({kids, 0});
            break;
        }
    }
}

// Calls visit(node) for every descendant element of root in document order, root excluded.
// visit returns false to stop the walk.
template <typename Visit>
void for_each_descendant(const GumboNode *root, Visit visit)
{
    walk_descendants(root, [&visit](const GumboNode *node) {
        if (!is_element(node))
            return WalkStep::Skip;
        return visit(node) ? WalkStep::Descend : WalkStep::Stop;
    });
}

// Calls visit(text) for the text of every text node in root (root itself included) in
// document order: text, whitespace and CDATA nodes. visit returns false to stop the walk.
template <typename Visit>
void for_each_text(const GumboNode *root, Visit visit)
{
    const auto text_of = [](const GumboNode *node) -> const char * {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            return node->v.text.text;
        default:
            return nullptr;
        }
    };
    if (const char *text = text_of(root)) {
        visit(text);
        return;
    }
    walk_descendants(root, [&](const GumboNode *node) {
        if (const char *text = text_of(node))
            return visit(text) ? WalkStep::Skip : WalkStep::Stop;
        return WalkStep::Descend;
    });
}

} // namespace gumbo_nodes
