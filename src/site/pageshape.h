#pragma once

#include <QByteArray>

// A linear pre-scan of a page that refuses shapes the HTML parser would spend quadratic
// time or memory on, before the parser runs.
//
// The scan follows the tokens and keeps its own stack of open elements, closing elements
// where the HTML tree builder surely closes them (an end tag in scope, a new li closing
// the last one, a block closing an open p, a new cell or row closing the last one, ...).
// Where it is unsure it keeps the element open, so its depth is never below the parser's
// but for the few wrappers the parser adds itself (tbody, tr). Formatting elements (b, i,
// font, ...) count as open until their own end tag, since the parser reopens them after
// they were closed implicitly.
class PageShape {
public:
    // Deeper nesting than this is refused; the site's own pages stay under 30.
    static constexpr int max_depth = 512;
    // More start tags than this are refused; a 2 MB catalogue page has about 50,000.
    static constexpr int max_elements = 250000;
    // More attributes in one tag than this are refused; the parser compares each with
    // all before it.
    static constexpr int max_attributes = 256;

    struct Measure {
        int max_depth = 0;
        int elements = 0;
        int max_attributes = 0;
    };

    // The figures of the page, as far as the scan went: it stops at the first bound passed.
    static Measure measure(const QByteArray &utf8);
    // Throws MalformedPage, with the bound named, when the page passes one.
    static void check(const QByteArray &utf8);
};
