#pragma once

#include "htmlelement.h"

#include <QByteArray>

#include <memory>

struct GumboInternalOutput;
typedef struct GumboInternalOutput GumboOutput;
class ParseArena;

// A parsed HTML page. Owns the gumbo parse tree and the text it was parsed from.
class HtmlDocument {
public:
    // Parses bytes as UTF-8 HTML, whatever they declare; invalid bytes become U+FFFD.
    // Throws MalformedPage for a page whose shape the parser would spend quadratic time
    // or memory on (see PageShape), std::bad_alloc when memory runs out.
    explicit HtmlDocument(const QByteArray &bytes);
    ~HtmlDocument();
    HtmlDocument(HtmlDocument &&other) noexcept;
    HtmlDocument &operator=(HtmlDocument &&other) noexcept;
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    // The document node: its queries search the whole page.
    HtmlElement root() const;

    QVector<HtmlElement> select(const QString &selector) const { return root().select(selector); }
    HtmlElement find_first_by_text(const QString &tag, const QRegularExpression &pattern) const
    {
        return root().find_first_by_text(tag, pattern);
    }

private:
    QByteArray utf8_;
    // Holds every byte of the tree; dropped whole, never walked.
    std::unique_ptr<ParseArena> arena_;
    GumboOutput *output_ = nullptr;
};
