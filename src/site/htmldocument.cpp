#include "htmldocument.h"

#include <gumbo.h>

#include <QString>

#include <new>
#include <utility>

namespace {
// Parse errors are never read. Recording them copies the stack of open elements for
// each one, which makes a page with thousands of unclosed elements quadratic in time
// and memory.
const GumboOptions &parse_options()
{
    static const GumboOptions options = [] {
        GumboOptions o = kGumboDefaultOptions;
        o.max_errors = 0;
        return o;
    }();
    return options;
}
} // namespace

HtmlDocument::HtmlDocument(const QByteArray &bytes)
    // Round trip through UTF-16 so that invalid UTF-8 becomes U+FFFD before gumbo sees it.
    : utf8_(QString::fromUtf8(bytes).toUtf8())
{
    output_ = gumbo_parse_with_options(&parse_options(), utf8_.constData(), size_t(utf8_.size()));
    if (!output_)
        throw std::bad_alloc();
}

HtmlDocument::~HtmlDocument()
{
    if (output_)
        gumbo_destroy_output(&parse_options(), output_);
}

HtmlDocument::HtmlDocument(HtmlDocument &&other) noexcept
    : utf8_(std::move(other.utf8_)), output_(std::exchange(other.output_, nullptr))
{
}

HtmlDocument &HtmlDocument::operator=(HtmlDocument &&other) noexcept
{
    if (this != &other) {
        if (output_)
            gumbo_destroy_output(&parse_options(), output_);
        utf8_ = std::move(other.utf8_);
        output_ = std::exchange(other.output_, nullptr);
    }
    return *this;
}

HtmlElement HtmlDocument::root() const
{
    return HtmlElement(output_ ? output_->document : nullptr);
}
