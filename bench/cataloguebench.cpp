// Reading a large week page into the catalogue, side by side with gumbo's bare parse of
// the same bytes.
//
//   orvanta_bench_catalogue [pairs] [page-file]
//
// Prints "page_bytes", "subjects" and "lessons" lines, then one "pair <ours> <gumbo>" line
// of seconds per pair; the two run in alternating order. With page-file, also writes the
// page there.

#include "catalogueparser.h"
#include "htmldocument.h"
#include "lessoncount.h"

#include <gumbo.h>

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace {

// The size the generated page is built up to, in bytes; two_megabyte_page rounds so that the page
// reaches it or goes slightly past it.
constexpr int target_page_bytes = 2 * 1000 * 1000;

// Tags and names are paired by index, and the loops in week_page and the subject check in main
// rely on both holding exactly 13 entries. Adding a subject means changing the two arrays and
// those literal counts together.
const char *const subject_tags[] = {"yuwen1", "shuxue1", "yingyux1", "daode1", "kexue1", "wuli1", "huaxue1",
                                     "shengwu1", "lishi1", "dili1", "yinyue1", "meishu1", "tiyu1"};
const char *const subject_names[] = {"语文", "数学", "英语", "道德与法治", "科学", "物理", "化学",
                                      "生物", "历史", "地理", "音乐", "美术", "体育"};
// Paired with branch_dirs by index: the labels are written in array order, and the item lists
// follow in the same order.
const char *const branch_labels[] = {"一师一优课", "微课"};
const char *const branch_dirs[] = {"x", "weike"};

// One lesson item as the site writes it; every seventh title repeats an earlier one.
void append_item(QByteArray &html, int subject, int branch, int number, int &next_id)
{
    const int id = next_id++;
    // Item 6 takes title number 5 and item 13 takes 12, so the parser also has to deal with
    // duplicate titles.
    const int title_number = number % 7 == 6 ? number - 1 : number;
    html += "<li><a href=\"/";
    html += branch_dirs[branch];
    html += '/' + QByteArray::number(id) + ".html\"><img src=\"/uploads/" + QByteArray::number(id) + ".jpg\">";
    html += "<h3>\n\t第" + QByteArray::number(title_number) + "课 ";
    html += subject_names[subject];
    // The part number comes from title_number, not number, so a repeated title matches in full:
    // items 5 and 6 both end in part 5 % 3 + 1 = 3.
    html += "：认识身边的世界（第" + QByteArray::number(title_number % 3 + 1) + "课时）</h3></a></li>\n";
}

QByteArray week_page(int items_per_branch)
{
    QByteArray html =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>空中课堂 第三周</title>"
        "<link rel=\"stylesheet\" href=\"/css/style.css\"><script src=\"/js/jquery.min.js\"></script>"
        "<script>$(function(){ $('.tab').click(function(){ $(this).addClass('on'); }); });</script>"
        "</head>\n<body><div class=\"top\"><div class=\"logo\"><img src=\"/img/logo.png\"></div>"
        "<ul class=\"nav\"><li><a href=\"/\">首页</a></li><li><a href=\"/grade/3.html\">三年级</a></li></ul></div>\n";

    html += "<div class=\"ZhouYi\"><div class=\"ZhouYi_Xia\"><ul>";
    for (int week = 1; week <= 20; ++week)
        html += "<li><a href=\"javascript:void(0);\">第" + QByteArray::number(week) + "周</a></li>";
    html += "</ul></div></div>\n<div class=\"tabs\">";
    for (int s = 0; s < 13; ++s) {
        html += "<div class=\"";
        html += subject_tags[s];
        html += " tab\">";
        html += subject_names[s];
        html += "</div>";
    }
    html += "</div>\n";

    // Ids run on across subjects and branches, so no two links on the page are the same.
    int next_id = 100000;
    for (int s = 0; s < 13; ++s) {
        html += "<div class=\"ShengWu\"><div class=\"labels\">";
        for (const char *label : branch_labels)
            html += QByteArray("<div class=\"BiYi\">") + label + "</div>";
        html += "</div>\n";
        for (int b = 0; b < 2; ++b) {
            html += "<div class=\"XueZhong\"><ul class=\"list clearfix\">\n";
            for (int i = 1; i <= items_per_branch; ++i)
                append_item(html, s, b, i, next_id);
            html += "</ul></div>\n";
        }
        html += "</div>\n";
    }
    html += "<div class=\"footer\"><p>版权所有</p></div></body></html>\n";
    return html;
}

QByteArray two_megabyte_page()
{
    // The page without items gives the fixed frame, and a small probe page gives the average item
    // size over all subjects and branches. With a frame of 4000 bytes and 150 bytes an item,
    // 1996000 / (26 * 150) gives 511, plus one is 512 items per branch. The division rounds
    // per_item down and later items have longer numbers, so the page does not fall short of the
    // target.
    const int probe_items = 10;
    const int probe = week_page(probe_items).size();
    const int frame = week_page(0).size();
    const int per_item = (probe - frame) / (13 * 2 * probe_items);
    const int items = (target_page_bytes - frame) / (13 * 2 * per_item) + 1;
    return week_page(items);
}

// Writes to a volatile must be carried out, so the compiler cannot drop a parse as having no
// effect.
volatile int sink = 0;

double time_ours(const QByteArray &bytes)
{
    QElapsedTimer clock;
    // The inner block destroys the page and the document before the clock is read, so freeing them
    // is timed just as gumbo's own cleanup is.
    clock.start();
    {
        const HtmlDocument document(bytes);
        const CataloguePage page = CatalogueParser::parse_week_page(document);
        sink = sink + page.tags.size();
    }
    return clock.nsecsElapsed() / 1e9;
}

double time_gumbo(const QByteArray &bytes)
{
    QElapsedTimer clock;
    clock.start();
    // gumbo_parse reads up to the terminating zero, which QByteArray supplies; the generated text
    // holds no zero byte that would end it early.
    GumboOutput *output = gumbo_parse(bytes.constData());
    sink = sink + int(output->root->v.element.children.length);
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    // Text that is not a number becomes 0, which still runs the checks and the warm-up but prints
    // no pairs.
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    const QByteArray page = two_megabyte_page();
    if (argc > 2) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) {
            std::fprintf(stderr, "orvanta_bench_catalogue: cannot write %s\n", argv[2]);
            return 1;
        }
    }

    const CataloguePage parsed = CatalogueParser::parse_week_page(HtmlDocument(page));
    std::printf("page_bytes %d\nsubjects %d\nlessons %d\n", int(page.size()), int(parsed.tags.size()),
                lesson_count(parsed));
    // Without this check, a parser that recognised nothing in the page would show up as a very
    // fast one.
    if (parsed.tags.size() != 13 || lesson_count(parsed) == 0) {
        std::fprintf(stderr, "orvanta_bench_catalogue: the generated page did not parse as a week page\n");
        return 1;
    }

    // Warm both paths up before anything is recorded.
    time_ours(page);
    time_gumbo(page);
    for (int pair = 0; pair < pairs; ++pair) {
        double ours = 0;
        double gumbo = 0;
        // Swapping the order keeps either side from always inheriting the cache and heap state the
        // other leaves behind.
        if (pair % 2 == 0) {
            ours = time_ours(page);
            gumbo = time_gumbo(page);
        } else {
            gumbo = time_gumbo(page);
            ours = time_ours(page);
        }
        std::printf("pair %.6f %.6f\n", ours, gumbo);
        std::fflush(stdout);
    }
    return 0;
}
