/*
 * Scans a page's bytes once, without building a tree, to estimate what parsing it would cost:
 * nesting depth, nodes, attributes and the work spent on text inside formatting elements. The
 * scanner imitates the tree builder with a light stack of open elements. Formatting elements are
 * only counted, not stacked, and both together make the depth. Start and end tags apply simplified
 * versions of HTML's closing rules to that stack. The scan stops once a limit is passed, and
 * check() turns the measured values into a MalformedPage.
 */
#include "pageshape.h"

#include "malformedpage.h"

#include <gumbo.h>

#include <bitset>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using TagSet = std::bitset<GUMBO_TAG_LAST + 1>;

// Names gumbo does not know are left out. Setting the bit for the unknown tag would put every
// custom element into the set.
TagSet tag_set(std::initializer_list<const char *> names)
{
    TagSet set;
    for (const char *name : names) {
        const GumboTag tag = gumbo_tag_enum(name);
        if (tag != GUMBO_TAG_UNKNOWN)
            set.set(tag);
    }
    return set;
}

// The element kinds the tree builder treats alike, by HTML's own lists.
struct Kinds {
    // These stop the search for an element to close, both for a new li, dd or dt and for end tags
    // without a rule of their own.
    TagSet special = tag_set(
        {"address", "applet",   "area",     "article",  "aside",    "base",       "basefont", "bgsound",
         "blockquote", "body",  "br",       "button",   "caption",  "center",     "col",      "colgroup",
         "dd",      "details",  "dir",      "div",      "dl",       "dt",         "embed",    "fieldset",
         "figcaption", "figure", "footer",  "form",     "frame",    "frameset",   "h1",       "h2",
         "h3",      "h4",       "h5",       "h6",       "head",     "header",     "hgroup",   "hr",
         "html",    "iframe",   "img",      "input",    "li",       "link",       "listing",  "main",
         "marquee", "menu",     "meta",     "nav",      "noembed",  "noframes",   "noscript", "object",
         "ol",      "p",        "param",    "plaintext", "pre",     "script",     "section",  "select",
         "source",  "style",    "summary",  "table",    "tbody",    "td",         "template", "textarea",
         "tfoot",   "th",       "thead",    "title",    "tr",       "track",      "ul",       "wbr",
         "xmp"});
    // An end tag's search does not look past these: a div end tag inside a td cannot close a div
    // that lies outside the table.
    TagSet scope = tag_set({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
    TagSet list_item_scope = scope | tag_set({"ol", "ul"});
    TagSet button_scope = scope | tag_set({"button"});
    TagSet table_scope = tag_set({"html", "table", "template"});
    // Tracked by count rather than on the stack, because their end tags may come in any order.
    TagSet formatting =
        tag_set({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
    TagSet closes_p = tag_set({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
                               "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                               "main", "menu", "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3",
                               "h4", "h5", "h6", "pre", "listing", "form", "table", "hr", "xmp", "plaintext",
                               "li", "dd", "dt"});
    TagSet headings = tag_set({"h1", "h2", "h3", "h4", "h5", "h6"});
    TagSet cells = tag_set({"td", "th"});
    TagSet row_parts = tag_set({"tr", "td", "th"});
    TagSet section_parts = tag_set({"tbody", "thead", "tfoot", "tr", "td", "th"});
    TagSet table_parts = tag_set({"tbody", "thead", "tfoot", "tr", "td", "th", "caption"});
    // They hold no content, or, like html, head and body, are kept off the stack as page-level
    // elements. They still count as nodes.
    TagSet never_pushed = tag_set({"html", "head", "body", "area", "base", "basefont", "bgsound", "br", "col",
                                   "embed", "frame", "hr", "image", "img", "input", "keygen", "link", "meta",
                                   "param", "source", "track", "wbr", "menuitem"});
    // Their content is text up to their own end tag (in HTML content only).
    TagSet raw_text = tag_set({"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
    // Tags that leave svg or math content for HTML.
    TagSet breakout = tag_set({"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl",
                               "dt", "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i",
                               "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s",
                               "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul",
                               "var"});
};

// Built on the first call and shared by later scans, so the names are looked up only once.
const Kinds &kinds()
{
    static const Kinds instance;
    return instance;
}

// Lets the stack keep a fixed-size number per element instead of a string. Unsigned multiplication
// wraps around, so long names cause no overflow error.
quint64 name_hash(const char *name, std::size_t length)
{
    quint64 hash = 1469598103934665603ULL;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(name[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

struct TagName {
    GumboTag tag = GUMBO_TAG_UNKNOWN;
    quint64 hash = 0; // of the lower-case name, which tells unknown tags apart
    std::string lower;
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Scanner {
public:
    // Keeps pointers into the array's data, so the bytes must outlive the scanner.
    explicit Scanner(const QByteArray &utf8) : p_(utf8.constData()), end_(p_ + utf8.size()) {}

    PageShape::Measure run()
    {
        while (!stopped_ && p_ < end_) {
            const char *open = static_cast<const char *>(std::memchr(p_, '<', std::size_t(end_ - p_)));
            // Text after the last tag is charged too, hence the fallback to end_.
            charge_text((open ? open : end_) - p_);
            if (!open)
                break;
            p_ = open + 1;
            if (p_ >= end_)
                break;
            // A "<" before any other character, as in "a < b", is plain text: the next round goes
            // on from the character after it.
            const char c = *p_;
            if (c == '!')
                skip_markup_declaration();
            else if (c == '/')
                end_tag();
            else if (c == '?')
                skip_comment_to_closing_bracket();
            else if (is_letter(c))
                start_tag();
        }
        return measure_;
    }

private:
    struct Open {
        GumboTag tag;
        quint64 hash;
        bool foreign; // inside svg or math, where a self-closing tag opens nothing
    };

    // Three stacked elements and two open formatting elements give a depth of 5.
    int depth() const { return int(stack_.size()) + formatting_open_; }

    // Must follow every growth of the depth. Since that grows by one at a time, the scan ends with
    // max_depth at most one above the limit, which is enough for check() to tell.
    void note_depth()
    {
        if (depth() > measure_.max_depth)
            measure_.max_depth = depth();
        if (measure_.max_depth > PageShape::max_depth)
            stopped_ = true;
    }

    // For each character of text while a formatting element is open, the parser looks
    // for that element in its stack of open elements, from the bottom.
    void charge_text(std::ptrdiff_t length)
    {
        if (formatting_open_ == 0 || length <= 0)
            return;
        // 100 bytes of text at depth 5 add 500. The product is taken in 64 bits, as page length
        // times depth can outgrow an int.
        measure_.text_work += qint64(length) * depth();
        if (measure_.text_work > PageShape::max_text_work)
            stopped_ = true;
    }

    void count_node()
    {
        // Counts first and compares after, so exactly max_nodes nodes still pass and the next one
        // stops the scan.
        if (++measure_.nodes > PageShape::max_nodes)
            stopped_ = true;
    }

    // A comment, a bogus comment or a doctype: a node of its own.
    void skip_comment_to_closing_bracket()
    {
        count_node();
        skip_to_closing_bracket();
    }

    void skip_to_closing_bracket()
    {
        const char *close = static_cast<const char *>(std::memchr(p_, '>', std::size_t(end_ - p_)));
        // Without a closing bracket the rest of the page belongs to this node, and the scan ends.
        p_ = close ? close + 1 : end_;
    }

    void skip_markup_declaration()
    {
        if (end_ - p_ >= 3 && std::memcmp(p_, "!--", 3) == 0) {
            count_node();
            // A comment ends at the first "-->" or "--!>"; "<!-->" and "<!--->" are empty ones.
            const char *q = p_ + 3;
            if (q < end_ && *q == '>') {
                p_ = q + 1;
                return;
            }
            if (end_ - q >= 2 && q[0] == '-' && q[1] == '>') {
                p_ = q + 2;
                return;
            }
            while (q + 1 < end_) {
                if (q[0] == '-' && q[1] == '-') {
                    if (q + 2 < end_ && q[2] == '>') {
                        p_ = q + 3;
                        return;
                    }
                    if (q + 3 < end_ && q[2] == '!' && q[3] == '>') {
                        p_ = q + 4;
                        return;
                    }
                }
                // Moves by one character, not two: when three dashes precede the bracket, the last
                // two must still be seen as the end of the comment.
                ++q;
            }
            // A comment that is never closed takes the rest of the page.
            p_ = end_;
            return;
        }
        skip_comment_to_closing_bracket();
    }

    // Leaves p_ on the character that ended the name, where read_attributes takes over. Only ASCII
    // letters are lowered; other bytes stay as written.
    TagName read_name()
    {
        TagName name;
        const char *start = p_;
        while (p_ < end_ && !is_space(*p_) && *p_ != '/' && *p_ != '>')
            ++p_;
        name.lower.assign(start, std::size_t(p_ - start));
        for (char &c : name.lower) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
        name.tag = gumbo_tagn_enum(name.lower.data(), unsigned(name.lower.size()));
        name.hash = name_hash(name.lower.data(), name.lower.size());
        return name;
    }

    // Reads the attributes up to and past the closing '>'. False when the page ends
    // first: the parser then drops the tag.
    bool read_attributes(int &count, bool &self_closing)
    {
        count = 0;
        self_closing = false;
        for (;;) {
            while (p_ < end_ && (is_space(*p_) || *p_ == '/')) {
                // Only a slash directly before the closing bracket counts. A space after the slash
                // sets the flag back to false, and so does a further attribute.
                self_closing = *p_ == '/';
                ++p_;
            }
            if (p_ >= end_)
                return false;
            if (*p_ == '>') {
                ++p_;
                return true;
            }
            self_closing = false;
            ++p_; // a name may begin with '='
            while (p_ < end_ && !is_space(*p_) && *p_ != '/' && *p_ != '>' && *p_ != '=')
                ++p_;
            ++count;
            while (p_ < end_ && is_space(*p_))
                ++p_;
            // An attribute without a value is complete here, and p_ already stands at whatever
            // follows it.
            if (p_ >= end_ || *p_ != '=')
                continue;
            ++p_;
            while (p_ < end_ && is_space(*p_))
                ++p_;
            // A quoted value may contain a closing bracket, so it is skipped whole; otherwise the
            // tag would seem to end inside it.
            if (p_ < end_ && (*p_ == '"' || *p_ == '\'')) {
                const char *close = static_cast<const char *>(std::memchr(p_ + 1, *p_, std::size_t(end_ - p_ - 1)));
                if (!close)
                    return false;
                p_ = close + 1;
            } else {
                // A slash does not end an unquoted value: in href=/x/ both slashes belong to the
                // value, and the tag is not self-closing.
                while (p_ < end_ && !is_space(*p_) && *p_ != '>')
                    ++p_;
            }
        }
    }

    // Expects the name in lower case, as read_name gives it, and compares it with the page text
    // regardless of ASCII case.
    void skip_raw_text(const std::string &name)
    {
        // Up to the earliest "</name" that can end the element: the parser never ends it sooner.
        while (p_ < end_) {
            const char *open = static_cast<const char *>(std::memchr(p_, '<', std::size_t(end_ - p_)));
            if (!open)
                break;
            p_ = open + 1;
            const char *q = open + 2;
            if (q > end_ || open[1] != '/' || std::size_t(end_ - q) < name.size())
                continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i) {
                char c = q[i];
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
                same = c == name[i];
            }
            // The name must end here too: an end tag named "scripts" does not close a script.
            const char *after = q + name.size();
            if (same && (after == end_ || is_space(*after) || *after == '/' || *after == '>')) {
                p_ = open; // the end tag is read next
                return;
            }
        }
        p_ = end_;
    }

    // Index of the nearest open element from the top that matches, or -1 when one of the
    // boundary kinds comes first.
    template <typename Match>
    int find_in_scope(Match match, const TagSet &boundary) const
    {
        // The match is tried before the boundary test, so an element that is itself a boundary
        // kind, such as a td or a table, can still be found. Foreign elements are no boundary.
        for (int i = int(stack_.size()) - 1; i >= 0; --i) {
            if (match(stack_[std::size_t(i)]))
                return i;
            if (!stack_[std::size_t(i)].foreign && boundary.test(stack_[std::size_t(i)].tag))
                return -1;
        }
        return -1;
    }

    // The lowest open element of the kinds above the nearest table, or -1.
    int lowest_above_table(const TagSet &set) const
    {
        // Goes on after the first hit, as everything from the lowest one up has to close. With
        // table, tbody, tr and td open, a new tr finds td at 3, then tr at 2, and returns 2;
        // popping to it leaves table and tbody.
        int lowest = -1;
        for (int i = int(stack_.size()) - 1; i >= 0; --i) {
            const Open &open = stack_[std::size_t(i)];
            if (kinds().table_scope.test(open.tag))
                break;
            if (set.test(open.tag))
                lowest = i;
        }
        return lowest;
    }

    // Closes the element at index and all above it. A negative index does nothing, so callers pass
    // search results on unchecked.
    void pop_to(int index)
    {
        if (index < 0)
            return;
        for (std::size_t i = std::size_t(index); i < stack_.size(); ++i)
            forget(stack_[i]);
        stack_.resize(std::size_t(index));
    }

    void pop()
    {
        forget(stack_.back());
        stack_.pop_back();
    }

    // Every removal from the stack must come through here. Otherwise open_paragraphs_ no longer
    // fits the stack, and start_tag searches for paragraphs in vain or not at all.
    void forget(const Open &open)
    {
        if (open.tag == GUMBO_TAG_P && !open.foreign)
            --open_paragraphs_;
    }

    bool top_is(const TagSet &set) const { return !stack_.empty() && set.test(stack_.back().tag); }

    // Runs in a fixed order: count the tag, handle svg and math, count formatting elements, close
    // what the new element implicitly ends, and only then push it. A tag cut off by the end of the
    // page is neither counted nor pushed.
    void start_tag()
    {
        const TagName name = read_name();
        int attributes = 0;
        bool self_closing = false;
        if (!read_attributes(attributes, self_closing))
            return;
        // Done before the cases below part, so elements that are not pushed are counted as well.
        count_node();
        measure_.attributes += attributes;
        if (attributes > measure_.max_attributes)
            measure_.max_attributes = attributes;
        if (measure_.attributes > PageShape::max_total_attributes ||
            measure_.max_attributes > PageShape::max_attributes)
            stopped_ = true;
        if (stopped_)
            return;

        const Kinds &k = kinds();
        const GumboTag tag = name.tag;
        bool foreign = !stack_.empty() && stack_.back().foreign;
        // With svg and g open, a div closes both and is then handled as ordinary HTML. The popping
        // stops at the first element that is not foreign.
        if (foreign && k.breakout.test(tag)) {
            while (!stack_.empty() && stack_.back().foreign)
                pop();
            foreign = false;
        }
        if (foreign) {
            if (!self_closing)
                push(name, !is_integration_point(name));
            return;
        }
        if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH) {
            if (!self_closing)
                push(name, true);
            return;
        }

        if (k.formatting.test(tag)) {
            // A new a or nobr closes the open one; the others stay open until their own end tag.
            if ((tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR) && formatting_count_[tag] > 0) {
                // Taking one off before adding one keeps the count level: a second a element
                // leaves the depth as it was.
                --formatting_count_[tag];
                --formatting_open_;
            }
            ++formatting_count_[tag];
            ++formatting_open_;
            note_depth();
            return;
        }
        if (tag == GUMBO_TAG_LI || tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT) {
            const bool list_item = tag == GUMBO_TAG_LI;
            // With ul, li and div open, a new li looks past the div, finds the li and closes both.
            // With ul, li and ul open, the inner ul stops the search, so the outer li stays open
            // around the nested list.
            for (int i = int(stack_.size()) - 1; i >= 0; --i) {
                const GumboTag open = stack_[std::size_t(i)].tag;
                if (list_item ? open == GUMBO_TAG_LI : (open == GUMBO_TAG_DD || open == GUMBO_TAG_DT)) {
                    pop_to(i);
                    break;
                }
                if (k.special.test(open) && open != GUMBO_TAG_ADDRESS && open != GUMBO_TAG_DIV &&
                    open != GUMBO_TAG_P)
                    break;
            }
        }
        // The count spares a search through the stack for each block element when no paragraph is
        // open, which matters on deeply nested pages. A button between the paragraph and the new
        // element keeps the paragraph open.
        if (k.closes_p.test(tag) && open_paragraphs_ > 0)
            pop_to(find_in_scope([](const Open &open) { return open.tag == GUMBO_TAG_P; }, k.button_scope));
        // Only a heading on top of the stack is closed; one with another element open inside it
        // stays.
        if (k.headings.test(tag) && top_is(k.headings))
            pop();
        if (k.cells.test(tag))
            pop_to(lowest_above_table(k.cells));
        if (tag == GUMBO_TAG_TR)
            pop_to(lowest_above_table(k.row_parts));
        if (tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TFOOT)
            pop_to(lowest_above_table(k.section_parts));
        if (tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) {
            // The option has to go first, since it hides the optgroup below it. With select,
            // optgroup and option open, a new optgroup leaves just the select.
            if (!stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTION)
                pop();
            if (tag == GUMBO_TAG_OPTGROUP && !stack_.empty() && stack_.back().tag == GUMBO_TAG_OPTGROUP)
                pop();
        }

        // Comes after the closing rules because an hr ends an open paragraph although it is not
        // stacked itself.
        if (k.never_pushed.test(tag))
            return;
        if (tag == GUMBO_TAG_PLAINTEXT) {
            stopped_ = true; // the rest of the page is text
            return;
        }
        // Nothing can nest in such text, so the element adds a node but no depth.
        if (k.raw_text.test(tag)) {
            skip_raw_text(name.lower);
            return;
        }
        push(name, false);
    }

    // Compares lower-case names, so foreignObject is recognised however the page writes it.
    static bool is_integration_point(const TagName &name)
    {
        static const char *const points[] = {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
                                             "annotation-xml"};
        for (const char *point : points) {
            if (name.lower == point)
                return true;
        }
        return false;
    }

    // Counts the same paragraphs that forget() takes off again, so the two conditions must stay
    // alike.
    void push(const TagName &name, bool foreign)
    {
        stack_.push_back({name.tag, name.hash, foreign});
        if (name.tag == GUMBO_TAG_P && !foreign)
            ++open_paragraphs_;
        note_depth();
    }

    void end_tag()
    {
        ++p_;
        if (p_ >= end_)
            return;
        if (*p_ == '>') {
            ++p_; // "</>" is dropped
            return;
        }
        if (!is_letter(*p_)) {
            skip_comment_to_closing_bracket();
            return;
        }
        const TagName name = read_name();
        int attributes = 0;
        bool self_closing = false;
        // The attributes of an end tag are read only to find its true end; they are not added to
        // the totals.
        if (!read_attributes(attributes, self_closing))
            return;

        const Kinds &k = kinds();
        const GumboTag tag = name.tag;
        // The hash is needed for unknown tags, which share a single tag value.
        const auto same = [&name](const Open &open) { return open.tag == name.tag && open.hash == name.hash; };
        // If no foreign element has this name, the end tag falls through to the HTML rules below.
        if (!stack_.empty() && stack_.back().foreign) {
            // In svg or math an end tag closes the nearest element of its name.
            for (int i = int(stack_.size()) - 1; i >= 0 && stack_[std::size_t(i)].foreign; --i) {
                if (same(stack_[std::size_t(i)])) {
                    pop_to(i);
                    return;
                }
            }
        }
        if (k.formatting.test(tag)) {
            // An end tag without an open partner is ignored, so the counts cannot go negative.
            if (formatting_count_[tag] > 0) {
                --formatting_count_[tag];
                --formatting_open_;
            }
            return;
        }
        if (tag == GUMBO_TAG_HTML || tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_BR)
            return;
        // Each kind has its own boundary. With ul, li and ul open, an li end tag meets the inner
        // ul first and closes nothing.
        if (tag == GUMBO_TAG_P) {
            pop_to(find_in_scope(same, k.button_scope));
        } else if (tag == GUMBO_TAG_LI) {
            pop_to(find_in_scope(same, k.list_item_scope));
        } else if (k.headings.test(tag)) {
            // An end tag of any heading level closes the nearest open heading, so an h2 end tag
            // also ends an h1.
            pop_to(find_in_scope([&k](const Open &open) { return k.headings.test(open.tag); }, k.scope));
        } else if (tag == GUMBO_TAG_TABLE || k.table_parts.test(tag)) {
            // The search ends at the nearest table: a stray td end tag in an inner table cannot
            // close the cell around that table.
            pop_to(find_in_scope(same, k.table_scope));
        } else if (k.special.test(tag)) {
            pop_to(find_in_scope(same, k.scope));
        } else {
            // Any other end tag closes the nearest element of its name, unless a special
            // element comes first.
            for (int i = int(stack_.size()) - 1; i >= 0; --i) {
                if (same(stack_[std::size_t(i)])) {
                    pop_to(i);
                    return;
                }
                if (k.special.test(stack_[std::size_t(i)].tag))
                    return;
            }
        }
    }

    const char *p_;
    const char *end_;
    std::vector<Open> stack_;
    // The sum of formatting_count_; the two must change together.
    int formatting_open_ = 0;
    int open_paragraphs_ = 0; // p elements on the stack, which most block starts must look for
    int formatting_count_[GUMBO_TAG_LAST + 1] = {};
    // Set when a limit is passed or the rest of the page is plain text; run() then reads no
    // further tag.
    bool stopped_ = false;
    PageShape::Measure measure_;
};

} // namespace

PageShape::Measure PageShape::measure(const QByteArray &utf8)
{
    return Scanner(utf8).run();
}

// Separate from check() so that it can run on the raw bytes, before any decoding is spent on them.
void PageShape::check_size(const QByteArray &bytes)
{
    if (bytes.size() > max_page_bytes)
        throw MalformedPage(QStringLiteral("页面过大：超过 %1 MB").arg(max_page_bytes / (1024 * 1024)));
}

void PageShape::check(const QByteArray &utf8)
{
    // Needed again after decoding, because an invalid byte replaced by U+FFFD grows to three bytes
    // and can lift a page over the limit.
    check_size(utf8);
    const Measure found = measure(utf8);
    if (found.max_depth > max_depth)
        throw MalformedPage(QStringLiteral("页面结构异常：元素嵌套超过 %1 层").arg(max_depth));
    if (found.text_work > max_text_work)
        throw MalformedPage(QStringLiteral("页面结构异常：深层嵌套的格式元素中文字过多"));
    if (found.nodes > max_nodes)
        throw MalformedPage(QStringLiteral("页面结构异常：元素和注释超过 %1 个").arg(max_nodes));
    if (found.max_attributes > max_attributes)
        throw MalformedPage(QStringLiteral("页面结构异常：一个元素的属性超过 %1 个").arg(max_attributes));
    if (found.attributes > max_total_attributes)
        throw MalformedPage(QStringLiteral("页面结构异常：属性超过 %1 个").arg(max_total_attributes));
}
