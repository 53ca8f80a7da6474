#include "htmldocument.h"

#include "pageshape.h"
#include "parsearena.h"

#include <gumbo.h>

#include <QString>
#include <QTextCodec>

#include <algorithm>
#include <new>
#include <utility>

namespace {
// Parse errors are never read. Recording them copies the stack of open elements for
// each one, which makes a page with thousands of unclosed elements quadratic in time
// and memory.
GumboOptions parse_options(ParseArena *arena)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.allocator = &ParseArena::allocate_for;
    options.deallocator = &ParseArena::release_for;
    options.userdata = arena;
    return options;
}

bool is_clean_utf8(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return false; // decoding drops the byte-order mark
    // Checked in slices, so that a large page is never held twice more as UTF-16.
    QTextCodec *codec = QTextCodec::codecForMib(106);
    QTextCodec::ConverterState state;
    constexpr int slice = 1 << 20;
    for (int at = 0; at < bytes.size(); at += slice) {
        codec->toUnicode(bytes.constData() + at, std::min(slice, bytes.size() - at), &state);
        if (state.invalidChars > 0)
            return false;
    }
    return state.remainingChars == 0;
}

QByteArray as_clean_utf8(const QByteArray &bytes)
{
    PageShape::check_size(bytes);
    if (is_clean_utf8(bytes))
        return bytes;
    // The round trip through UTF-16 turns invalid UTF-8 into U+FFFD before gumbo sees it.
    return QString::fromUtf8(bytes).toUtf8();
}
} // namespace

HtmlDocument::HtmlDocument(const QByteArray &bytes)
    : utf8_(as_clean_utf8(bytes)), arena_(std::make_unique<ParseArena>())
{
    PageShape::check(utf8_);
    const GumboOptions options = parse_options(arena_.get());
    output_ = gumbo_parse_with_options(&options, utf8_.constData(), size_t(utf8_.size()));
    if (!output_)
        throw std::bad_alloc();
}

HtmlDocument::~HtmlDocument() = default;

HtmlDocument::HtmlDocument(HtmlDocument &&other) noexcept
    : utf8_(std::move(other.utf8_)), arena_(std::move(other.arena_)), output_(std::exchange(other.output_, nullptr))
{
}

HtmlDocument &HtmlDocument::operator=(HtmlDocument &&other) noexcept
{
    if (this != &other) {
        output_ = std::exchange(other.output_, nullptr);
        arena_ = std::move(other.arena_);
        utf8_ = std::move(other.utf8_);
    }
    return *this;
}

HtmlElement HtmlDocument::root() const
{
    return HtmlElement(output_ ? output_->document : nullptr);
}
