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
    // Longer pages are refused unread: gumbo reads about 20 MB a second even of plain
    // text, and the site's pages are near 2 MB.
    static constexpr int max_page_bytes = 16 * 1024 * 1024;
    // Deeper nesting than this is refused; the site's own pages stay under 30.
    static constexpr int max_depth = 512;
    // More elements and comments than this are refused, as are more attributes in all;
    // a 2 MB catalogue page has about 60,000 nodes and 30,000 attributes. Each costs
    // the parser a few hundred bytes, and several passes over the tree visit each one
    // once per level of nesting above it.
    static constexpr int max_nodes = 200000;
    static constexpr int max_total_attributes = 200000;
    // More attributes in one tag than this are refused; the parser compares each with
    // all before it.
    static constexpr int max_attributes = 256;

    // Text inside an open formatting element (a, b, font, ...) costs the parser a look
    // through its open elements per character: more characters times nesting depth than
    // this are refused. A 2 MB catalogue page comes to about 5 million.
    static constexpr qint64 max_text_work = 400 * 1000 * 1000;

    struct Measure {
        int max_depth = 0;
        int nodes = 0; // start tags and comments
        int attributes = 0;
        int max_attributes = 0; // in one tag
        qint64 text_work = 0;   // characters of text in formatting elements, times their depth
    };

    // The figures of the page, as far as the scan went: it stops at the first bound passed.
    static Measure measure(const QByteArray &utf8);
    // Throws MalformedPage when the page is longer than max_page_bytes.
    static void check_size(const QByteArray &bytes);
    // Throws MalformedPage, with the bound named, when the page passes one.
    static void check(const QByteArray &utf8);
};
