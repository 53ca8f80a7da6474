/*
 * Builds oversized, deeply nested and otherwise extreme pages and playlists in memory and checks
 * how the parsers take them. Each entry of rows() pairs a generator with a parser and the one-line
 * result expected from it, so a large input exists only once its generator is called. outcome()
 * runs the chosen parser on the bytes and boils the result down to "read ..." or "refused ...", to
 * be compared with that line. Inputs are sized from the limits in PageShape and Playlist, so they
 * follow when a limit changes.
 */
#include "hostileinputs.h"

#include "catalogueparser.h"
#include "fetchsettings.h"
#include "htmldocument.h"
#include "lessoncount.h"
#include "lessonpage.h"
#include "malformedpage.h"
#include "pageshape.h"
#include "playlist.h"

#include <QUrl>

namespace hostile_inputs {

// Leaves two divs and the list open for items to follow; kWeekBlockEnd closes exactly these three.
const QByteArray week_block_start =
    "<div class=\"yuwen1 tab\">语文</div><div class=\"ShengWu\"><div class=\"XueZhong\"><ul>";

namespace {

// Both %1 marks get the same number from numbered(), so each item has its own link and title.
const QByteArray kLessonItem = "<li><a href=\"/weike/%1.html\"><img src=\"/i.jpg\"><h3>第%1课 认识身边的世界</h3></a></li>\n";
const QByteArray kWeekBlockEnd = "</ul></div></div>";

// A flat week page of real lesson items, grown to the size bound.
QByteArray flat_lessons_at_bound()
{
    QByteArray page = page_of(week_block_start + "%ITEMS%" + kWeekBlockEnd);
    // The 8 spare bytes let both two-byte marks grow to six digits. The count is therefore rounded
    // down, and left() cuts nothing while the numbers stay that short.
    const int item = kLessonItem.size() + 8;
    const QByteArray items = numbered(kLessonItem, (PageShape::max_page_bytes - page.size()) / item);
    return page.replace("%ITEMS%", items).left(PageShape::max_page_bytes);
}

QByteArray lesson_page_of_size(int bytes)
{
    const QByteArray script = "<script>var player = { file: \"http://127.0.0.1/hls/a.m3u8\" };</script>";
    const QByteArray frame = page_of("<div class=\"intro\">%TEXT%</div>" + script);
    QByteArray page = frame;
    // The 6 gives back the length of the %TEXT% mark, so the page has exactly the asked size: a
    // frame of 200 bytes and a target of 1000 take 806 bytes of text. The target must not be
    // smaller than the frame without its mark.
    return page.replace("%TEXT%", filler_text(bytes - frame.size() + 6));
}

QString long_address()
{
    // The 600-letter folder makes each short relative entry resolve to an address of over 600
    // characters, so address size becomes the limit under test while the entry count stays
    // moderate.
    return QStringLiteral("http://127.0.0.1:8080/") + QStringLiteral("d").repeated(600) + QStringLiteral("/list.m3u8");
}

} // namespace

// The body may leave elements open, as the nesting rows do. The html and body elements add two
// levels, which the depth sums in rows() must leave room for.
QByteArray page_of(const QByteArray &body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
}

// The piece needs at least one %1; a third one would stay as it is. Numbers run from 0 to times -
// 1.
QByteArray numbered(const QByteArray &piece, int times)
{
    QByteArray out;
    out.reserve(times * (piece.size() + 6));
    const int at = piece.indexOf("%1");
    const int again = piece.indexOf("%1", at + 2);
    for (int i = 0; i < times; ++i) {
        QByteArray one = piece;
        const QByteArray number = QByteArray::number(i);
        // The later mark goes first: replacing the earlier one could change the length and make
        // the later offset wrong.
        if (again >= 0)
            one.replace(again, 2, number);
        one.replace(at, 2, number);
        out += one;
    }
    return out;
}

QByteArray filler_text(int bytes)
{
    // The phrase is 27 bytes long, and one extra copy covers the remainder: 40 bytes take two
    // copies, 54 bytes, cut to 40.
    return QByteArray("lorem ipsum dolor sit amet ").repeated(bytes / 27 + 1).left(bytes);
}

// Each entry must end in a newline, or the end tag would run into its last line.
QByteArray playlist_of(const QByteArray &entry, int times)
{
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + numbered(entry, times) + "#EXT-X-ENDLIST\n";
}

QString depth_refusal()
{
    return QStringLiteral("页面结构异常：元素嵌套超过 %1 层").arg(PageShape::max_depth);
}

QString text_refusal()
{
    return QStringLiteral("页面结构异常：提取的文字超过 4 MB");
}

QByteArray flat_text_page(int bytes)
{
    const QByteArray frame = page_of(week_block_start + numbered(kLessonItem, 1) + kWeekBlockEnd + "<p>%TEXT%</p>");
    QByteArray page = frame;
    return page.replace("%TEXT%", filler_text(bytes - frame.size() + 6));
}

// Built on the first call and kept, so the reference stays valid. The last field is the base
// address for playlists; page rows leave it empty because outcome() reads it for playlists alone.
const QVector<Row> &rows()
{
    const QString refused = QStringLiteral("refused ");
    const QString too_many = QStringLiteral("refused 条目超过 %1 个").arg(Playlist::max_entries);
    const QString local = QStringLiteral("http://127.0.0.1:8080/hls/list.m3u8");
    static const QVector<Row> all = {
        {QStringLiteral("nested tables, 1 MB"), Reader::LessonPage,
         [] { return page_of(QByteArray("<table><tr><td>").repeated(70000)); }, refused + depth_refusal(), {}},
        {QStringLiteral("nested divs, 1 MB"), Reader::WeekPage,
         [] { return page_of(QByteArray("<div>").repeated(200000)); }, refused + depth_refusal(), {}},
        {QStringLiteral("a week page inside divs just within the depth bound"), Reader::WeekPage,
         [] {
             // The 16 spare levels hold html, body, the week block and the nested parts of an
             // item, about eight in all.
             return page_of(QByteArray("<div>").repeated(PageShape::max_depth - 16) + week_block_start +
                            numbered(kLessonItem, 3) + kWeekBlockEnd);
         },
         QStringLiteral("read 3 lessons"), {}},
        {QStringLiteral("nested week items"), Reader::Weeks,
         [] { return page_of("<div class=\"ZhouYi_Xia\"><ul>" + numbered("<li>第%1周<ul>", 100000)); },
         refused + depth_refusal(), {}},
        {QStringLiteral("nested week items with long names, within the depth bound"), Reader::Weeks,
         [] {
             // Each round opens two levels, li and ul, hence half the depth bound. The page stays
             // within that bound, so the text limit has to refuse it.
             return page_of("<div class=\"ZhouYi_Xia\"><ul>" +
                            QByteArray("<li>" + filler_text(40000) + "<ul>").repeated(PageShape::max_depth / 2 - 4));
         },
         refused + text_refusal(), {}},
        {QStringLiteral("nested lesson items"), Reader::WeekPage,
         [] {
             return page_of(week_block_start + numbered("<li><a href=\"/weike/%1.html\"><h3>第%1课</h3></a><ul>", 8000));
         },
         refused + depth_refusal(), {}},
        {QStringLiteral("nested lesson items with open headings"), Reader::WeekPage,
         [] {
             // The filler comes to 60 × 40,000 = 2.4 million bytes, less than the 4 MB in the
             // expected refusal, which thus relies on nested text being extracted more than once.
             return page_of(week_block_start + QByteArray("<li><a href=\"/weike/1.html\"><h3>" + filler_text(40000) +
                                                          "<ul>")
                                                   .repeated(60));
         },
         refused + text_refusal(), {}},
        {QStringLiteral("a link deep in the page around text at the size bound"), Reader::LessonPage,
         [] {
             // Takes off 5 bytes for each div tag and 200 for the wrapper and link, to end just
             // under the size bound.
             return page_of(QByteArray("<div>").repeated(PageShape::max_depth - 8) + "<a href=\"x\">" +
                            filler_text(PageShape::max_page_bytes - PageShape::max_depth * 5 - 200));
         },
         refused + QStringLiteral("页面结构异常：深层嵌套的格式元素中文字过多"), {}},
        {QStringLiteral("reopened formatting elements"), Reader::Weeks,
         [] { return page_of(numbered("<p><b id=\"%1\">x", 100000)); }, refused + depth_refusal(), {}},
        {QStringLiteral("one tag with 100,000 attributes"), Reader::Weeks,
         [] { return page_of("<div " + numbered("a%1 ", 100000) + ">x</div>"); },
         refused + QStringLiteral("页面结构异常：一个元素的属性超过 %1 个").arg(PageShape::max_attributes), {}},
        {QStringLiteral("unclosed list items and paragraphs, flat"), Reader::Weeks,
         [] { return page_of("<div class=\"ZhouYi_Xia\"><ul>" + numbered("<li><p>第%1周", 20000) + "</ul></div>"); },
         QStringLiteral("read 20000 weeks"), {}},
        {QStringLiteral("week items just within the element bound, deep in the page"), Reader::Weeks,
         [] {
             // The items, the max_depth - 8 divs and six more elements (html, head, meta, body,
             // the outer div and ul) make max_nodes - 2.
             return page_of("<div class=\"ZhouYi_Xia\">" + QByteArray("<div>").repeated(PageShape::max_depth - 8) +
                            "<ul>" + QByteArray("<li>周</li>").repeated(PageShape::max_nodes - PageShape::max_depth) +
                            "</ul>");
         },
         QStringLiteral("read %1 weeks").arg(PageShape::max_nodes - PageShape::max_depth), {}},
        {QStringLiteral("elements and attributes just within their bounds, at the size bound"), Reader::WeekPage,
         [] {
             const int tags = PageShape::max_nodes - 10;
             // Tag and quotes take 10 bytes; counting 12 keeps the page below the bound, so left()
             // does not cut a tag in half.
             const int value = (PageShape::max_page_bytes - 200) / tags - 12;
             const QByteArray tag = "<img a=\"" + QByteArray(value, 'v') + "\">";
             return page_of(tag.repeated(tags)).left(PageShape::max_page_bytes);
         },
         QStringLiteral("read 0 lessons"), {}},
        {QStringLiteral("comments at the size bound"), Reader::WeekPage,
         [] { return page_of(QByteArray("<!---->").repeated(PageShape::max_page_bytes / 7 - 20)); },
         refused + QStringLiteral("页面结构异常：元素和注释超过 %1 个").arg(PageShape::max_nodes), {}},
        {QStringLiteral("attributes at the size bound"), Reader::WeekPage,
         [] {
             // Each tag is 133 bytes with 64 attributes under eight names; dividing by 140 leaves
             // room for the wrapper.
             return page_of(QByteArray("<img" + QByteArray(" a b c d e f g h").repeated(8) + ">")
                                .repeated(PageShape::max_page_bytes / 140));
         },
         refused + QStringLiteral("页面结构异常：属性超过 %1 个").arg(PageShape::max_total_attributes), {}},
        {QStringLiteral("flat page of lesson items at the size bound"), Reader::WeekPage, flat_lessons_at_bound,
         refused + QStringLiteral("页面结构异常：元素和注释超过 %1 个").arg(PageShape::max_nodes), {}},
        {QStringLiteral("flat page of text at the cap"), Reader::WeekPage, [] { return flat_text_page(int(FetchSettings().page_max_bytes)); },
         refused + QStringLiteral("页面过大：超过 16 MB"), {}},
        {QStringLiteral("flat page of text at the size bound"), Reader::WeekPage,
         [] { return flat_text_page(PageShape::max_page_bytes); }, QStringLiteral("read 1 lessons"), {}},
        {QStringLiteral("lesson page at the size bound"), Reader::LessonPage,
         [] { return lesson_page_of_size(PageShape::max_page_bytes); },
         QStringLiteral("read address http://127.0.0.1/hls/a.m3u8"), {}},
        {QStringLiteral("playlist of 8 million one-character lines"), Reader::Playlist,
         [] { return "#EXTM3U\n" + QByteArray("a\n").repeated(8 * 1024 * 1024 - 8); }, too_many, local},
        {QStringLiteral("playlist of 100,000 segments"), Reader::Playlist,
         [] { return playlist_of("#EXTINF:10,\n%1.ts\n", Playlist::max_entries); },
         QStringLiteral("read %1 segments, 0 streams").arg(Playlist::max_entries), local},
        {QStringLiteral("playlist of 100,001 segments"), Reader::Playlist,
         [] { return playlist_of("#EXTINF:10,\n%1.ts\n", Playlist::max_entries + 1); }, too_many, local},
        {QStringLiteral("master playlist of 100,001 streams"), Reader::Playlist,
         [] { return playlist_of("#EXT-X-STREAM-INF:BANDWIDTH=%1\nv.m3u8\n", Playlist::max_entries + 1); }, too_many,
         local},
        {QStringLiteral("playlist whose resolved addresses pass 64 MB"), Reader::Playlist,
         [] { return playlist_of("#EXTINF:10,\ns/%1.ts\n", 90000); },
         QStringLiteral("refused 其中的地址超过 64 MB"), long_address()},
        {QStringLiteral("master playlist of 100,001 renditions"), Reader::Playlist,
         [] { return playlist_of("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"%1\",URI=\"a.m3u8\"\n",
                                 Playlist::max_entries + 1); },
         too_many, local},
        {QStringLiteral("playlist of 600,000 distinct refused keys"), Reader::Playlist,
         [] { return playlist_of("#EXT-X-KEY:METHOD=M%1\n", 600000) + "#EXTINF:1,\n0.ts\n"; },
         QStringLiteral("read 1 segments, 0 streams"), local},
    };
    return all;
}

// Playlist errors come back in the parsed object, while page refusals arrive as MalformedPage, so
// the two need separate paths.
QString outcome(const Row &row, const QByteArray &input)
{
    if (row.reader == Reader::Playlist) {
        const Playlist playlist = Playlist::parse(input, QUrl(row.address));
        // Drops everything up to the first "行：", so the expected text need not name the line at
        // fault: "第5行：X" becomes "X".
        if (!playlist.is_valid())
            return QStringLiteral("refused ") + playlist.error().section(QStringLiteral("行："), 1);
        return QStringLiteral("read %1 segments, %2 streams").arg(playlist.segments().size()).arg(playlist.variants().size());
    }
    try {
        // Parsing sits inside the try as well, so a refusal counts alike whether it comes from
        // building the document or from reading it.
        const HtmlDocument document(input);
        switch (row.reader) {
        case Reader::Weeks:
            return QStringLiteral("read %1 weeks").arg(CatalogueParser::parse_weeks(document).size());
        case Reader::WeekPage:
            return QStringLiteral("read %1 lessons").arg(lesson_count(CatalogueParser::parse_week_page(document)));
        // Takes Reader::LessonPage. An address that is not found gives its cause after "read
        // address", not a refusal.
        default: {
            const LessonPage::PlaylistAddress found = LessonPage::find_playlist_address(document);
            return QStringLiteral("read address ") + (found.found ? found.address : found.cause);
        }
        }
    } catch (const MalformedPage &refusal) {
        return QStringLiteral("refused ") + refusal.reason();
    }
}

} // namespace hostile_inputs
