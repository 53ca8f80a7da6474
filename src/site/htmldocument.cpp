#include "htmldocument.h"

#include <gumbo.h>

#include <QString>

#include <new>
#include <utility>

HtmlDocument::HtmlDocument(const QByteArray &bytes)
    // Round trip through UTF-16 so that invalid UTF-8 becomes U+FFFD before gumbo sees it.
    : utf8_(QString::fromUtf8(bytes).toUtf8())
{
    output_ = gumbo_parse_with_options(&kGumboDefaultOptions, utf8_.constData(), size_t(utf8_.size()));
    if (!output_)
        throw std::bad_alloc();
}

HtmlDocument::~HtmlDocument()
{
    if (output_)
        gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

HtmlDocument::HtmlDocument(HtmlDocument &&other) noexcept
    : utf8_(std::move(other.utf8_)), output_(std::exchange(other.output_, nullptr))
{
}

HtmlDocument &HtmlDocument::operator=(HtmlDocument &&other) noexcept
{
    if (this != &other) {
        if (output_)
            gumbo_destroy_output(&kGumboDefaultOptions, output_);
        utf8_ = std::move(other.utf8_);
        output_ = std::exchange(other.output_, nullptr);
    }
    return *this;
}

HtmlElement HtmlDocument::root() const
{
    return HtmlElement(output_ ? output_->document : nullptr);
}
