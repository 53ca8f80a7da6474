#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

struct GumboInternalNode;
typedef struct GumboInternalNode GumboNode;

// A view of one element of an HtmlDocument; valid while the document lives.
class HtmlElement {
public:
    HtmlElement() = default;
    explicit HtmlElement(const GumboNode *node) : node_(node) {}

    bool is_null() const { return node_ == nullptr; }
    const GumboNode *node() const { return node_; }

    // Lower-case tag name.
    QString tag_name() const;
    QString attribute(const QString &name) const;
    // The class attribute as its whitespace-separated names, in written order.
    QStringList class_names() const;
    // All text inside the element, joined in document order, untrimmed.
    QString text() const;

    // Descendants (never this element) matching the selector, in document order, each once.
    QVector<HtmlElement> select(const QString &selector) const;
    // The first descendant with the tag name whose text the pattern matches.
    HtmlElement find_first_by_text(const QString &tag, const QRegularExpression &pattern) const;

    bool operator==(const HtmlElement &other) const { return node_ == other.node_; }

private:
    const GumboNode *node_ = nullptr;
};
