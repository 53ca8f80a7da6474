#pragma once

#include "htmlelement.h"

#include <QByteArray>

struct GumboInternalOutput;
typedef struct GumboInternalOutput GumboOutput;

// A parsed HTML page. Owns the gumbo parse tree and the text it was parsed from.
class HtmlDocument {
public:
    // Parses bytes as UTF-8 HTML, whatever they declare; invalid bytes become U+FFFD.
    explicit HtmlDocument(const QByteArray &bytes);
    ~HtmlDocument();
    HtmlDocument(HtmlDocument &&other) noexcept;
    HtmlDocument &operator=(HtmlDocument &&other) noexcept;
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    // The document node: its queries search the whole page.
    HtmlElement root() const;

    QVector<HtmlElement> select(const QString &selector) const { return root().select(selector); }
    QVector<HtmlElement> find_all_by_class(const QString &tag, const QRegularExpression &pattern) const
    {
        return root().find_all_by_class(tag, pattern);
    }
    HtmlElement find_first_by_text(const QString &tag, const QRegularExpression &pattern) const
    {
        return root().find_first_by_text(tag, pattern);
    }

private:
    QByteArray utf8_;
    GumboOutput *output_ = nullptr;
};
