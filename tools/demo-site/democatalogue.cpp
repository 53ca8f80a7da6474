/*
 * Builds a small course site in memory as a map from request path to body and content type. The
 * constructor walks fixed subject tables: for a grade and week, lesson titles and paths are made
 * first, then a playlist and a lesson page are registered for every lesson, and last the index
 * page that links to them. Lookups read that map by exact path. Media bytes are not held in it; a
 * separate static function turns a request path into the name of one of a few shared media files,
 * so many lessons play the same segments.
 */
#include "democatalogue.h"

#include <cstdio>

namespace {

const char *const kHtml = "text/html; charset=utf-8";
const char *const kPlaylist = "application/vnd.apple.mpegurl";
// Written to both the target duration and every segment entry of a playlist, so the two agree.
constexpr int kSegmentSeconds = 2;
// Must stay between 2 and 10: add_lesson() takes a remainder by this value minus one, and segment
// names have a single digit.
constexpr int kMaxSegments = 4;

// One subject of a grade. The path kind decides the title prefix the program gives
// its lessons ("weike" and "cetv" are recognised in the path; anything else is not).
struct SubjectPlan {
    // Becomes part of the lesson id and an HTML class. It must be unique within a grade, since two
    // equal tags would give the same playlist path and the later lesson would replace the earlier.
    const char *tag;
    const char *name;
    const char *path_kind;
    int lessons;
    std::vector<const char *> labels; // none or one: a single branch; two or more: that many branches
    // Must not be empty: subjects_of() takes a remainder by its size.
    std::vector<const char *> topics; // one per week, cycled
};

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Three topics match the three weeks the constructor asks for, so no topic repeats.
const std::vector<SubjectPlan> &grade3()
{
    static const std::vector<SubjectPlan> plans = {
        {"yuwen1", "语文", "ysyy", 2, {}, {"古诗三首", "燕子", "荷花"}},
        {"shuxue1", "数学", "weike", 2, {}, {"位置与方向", "除数是一位数的除法", "复式统计表"}},
        {"yingyux1", "英语", "weike", 2, {}, {"Unit 1 Welcome back", "Unit 2 My family", "Unit 3 At the zoo"}},
        {"yingyux3", "英语", "cetv", 3, {}, {"Unit 1 Hello", "Unit 2 Colours", "Unit 3 Look at me"}},
        {"daode1", "道法", "ysyy", 1, {}, {"我们的班级", "我们的学校", "我们的社区"}},
        {"kexue1", "科学", "cetv", 1, {}, {"植物的一生", "动物的一生", "太阳和影子"}},
        {"yinyue1", "音乐", "ysyy", 1, {}, {"春天来了", "小雨沙沙", "理发师"}},
        {"meishu1", "美术", "ysyy", 1, {}, {"美丽的花边", "会变的线条", "我们的校园"}},
        {"tiyu1", "体育", "weike", 1, {}, {"跳绳", "立定跳远", "前滚翻"}},
    };
    return plans;
}

// Shows both label cases: one label still gives one branch but is printed on the page, while two
// labels give branches b1 and b2, each with its own lessons.
const std::vector<SubjectPlan> &grade7()
{
    static const std::vector<SubjectPlan> plans = {
        {"yuwen1", "语文", "ysyy", 2, {"统编版"}, {"春", "济南的冬天"}},
        {"shuxue1", "数学", "weike", 2, {"人教版", "北师大版"}, {"有理数", "整式的加减"}},
        {"yingyu1", "英语", "cetv", 2, {}, {"Unit 1 My name's Gina", "Unit 2 This is my sister"}},
        {"daode1", "道法", "ysyy", 1, {}, {"中学时代", "友谊的天空"}},
        {"lishi1", "历史", "cetv", 1, {}, {"中国境内早期人类的代表", "原始农耕生活"}},
        {"dili1", "地理", "weike", 1, {}, {"地球和地球仪", "地图的阅读"}},
        {"shengwu1", "生物", "ysyy", 2, {}, {"生物的特征", "细胞是生命活动的基本单位"}},
        {"yinyue1", "音乐", "ysyy", 1, {}, {"歌唱祖国", "彩色的中国"}},
        {"meishu1", "美术", "ysyy", 1, {}, {"色彩的魅力", "让校园更美丽"}},
        {"tiyu1", "体育", "weike", 1, {}, {"50米跑", "篮球运球"}},
    };
    return plans;
}

const std::vector<SubjectPlan> &grade11()
{
    static const std::vector<SubjectPlan> plans = {
        {"yuwen1", "语文", "ysyy", 2, {}, {"沁园春·长沙", "百合花"}},
        {"shuxue1", "数学", "weike", 2, {"人教A版", "北师大版"}, {"集合的概念", "函数的概念及其表示"}},
        {"yingyu1", "英语", "cetv", 1, {}, {"Welcome unit", "Unit 1 Teenage life"}},
        {"zhengzhi1", "政治", "ysyy", 1, {}, {"社会主义从空想到科学", "只有社会主义才能救中国"}},
        {"wuli1", "物理", "weike", 2, {}, {"质点 参考系", "位移和时间的关系"}},
        {"huaxue1", "化学", "cetv", 1, {}, {"物质的分类", "离子反应"}},
        {"shengwu1", "生物", "ysyy", 1, {}, {"细胞是生命活动的基本单位", "细胞中的元素和化合物"}},
        {"lishi1", "历史", "cetv", 1, {}, {"中华文明的起源与早期国家", "诸侯纷争与变法运动"}},
        {"dili1", "地理", "weike", 1, {}, {"地球的宇宙环境", "太阳对地球的影响"}},
    };
    return plans;
}

// Review grades use week 0, which selects the first topic. Labels stay empty because review_page()
// shows just the first branch; lessons of a second one would be registered without a link.
const std::vector<SubjectPlan> &review10()
{
    static const std::vector<SubjectPlan> plans = {
        {"yuwen1", "语文", "ysyy", 3, {}, {"中考专题 古诗文阅读"}},
        {"shuxue1", "数学", "weike", 3, {}, {"中考专题 函数综合"}},
        {"yingyu1", "英语", "cetv", 2, {}, {"中考专题 完形填空"}},
        {"wuli1", "物理", "weike", 2, {}, {"中考专题 电学实验"}},
        {"huaxue1", "化学", "cetv", 2, {}, {"中考专题 酸碱盐"}},
        {"daode1", "道法", "ysyy", 1, {}, {"中考专题 时政热点"}},
    };
    return plans;
}

// add_lesson() recognises two lessons of wuli1 by their full ids, so its tag and its count of at
// least two lessons must be kept.
const std::vector<SubjectPlan> &review12()
{
    static const std::vector<SubjectPlan> plans = {
        {"yuwen1", "语文", "ysyy", 2, {}, {"高考专题 论述类文本阅读"}},
        {"shuxue1", "数学", "weike", 3, {}, {"高考专题 导数的应用"}},
        {"yingyu1", "英语", "cetv", 2, {}, {"高考专题 读后续写"}},
        {"zhengzhi1", "政治", "ysyy", 1, {}, {"高考专题 经济与社会"}},
        {"wuli1", "物理", "weike", 2, {}, {"高考专题 电磁感应"}},
        {"huaxue1", "化学", "cetv", 1, {}, {"高考专题 化学反应原理"}},
        {"shengwu1", "生物", "ysyy", 1, {}, {"高考专题 遗传规律"}},
    };
    return plans;
}

const std::vector<SubjectPlan> &plans_of(int grade)
{
    switch (grade) {
    case 3: return grade3();
    case 7: return grade7();
    case 10: return review10();
    case 11: return grade11();
    // Grade 12 arrives here, and so would a grade without a table; there is no error for it.
    default: return review12();
    }
}

// add_week_grade() copies names from the front, so a grade can have at most as many weeks as there
// are entries here.
const std::vector<std::string> &week_names()
{
    static const std::vector<std::string> names = {
        "第一周（3月2日-3月6日）",
        "第二周（3月9日-3月13日）",
        "第三周（3月16日-3月20日）",
    };
    return names;
}

// Fits element text and double-quoted attributes. Single quotes pass unchanged, as in "My name's
// Gina", so the result does not suit a single-quoted attribute. UTF-8 text is unaffected, because
// bytes of multi-byte characters never equal these ASCII ones.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Pads but does not cut: 3 gives "03", 12 gives "12" and 100 would give "100".
std::string two_digits(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

// Leaves body and html open for the caller to close. Escaping the title also means the first
// "</head>" in the result is the real one, which add_lesson() relies on.
std::string page_head(const std::string &title)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escaped(title) +
           "</title></head><body>\n<div class=\"header\"><h1>同步课堂（演示站点）</h1></div>\n";
}

// The vectors run in parallel: paths needs at least as many entries as titles. make_course() fills
// them in pairs.
std::string lesson_items(const std::vector<std::string> &titles, const std::vector<std::string> &paths)
{
    std::string html = "<ul>";
    for (size_t i = 0; i < titles.size(); ++i) {
        html += "<li><a href=\"" + escaped(paths[i]) + "\"><img src=\"/img/cover.png\" alt=\"\"><h3>" +
                escaped(titles[i]) + "</h3></a></li>";
    }
    return html + "</ul>";
}

} // namespace

DemoCatalogue::DemoCatalogue(const std::string &site_base, const std::string &direct_base)
    : site_base_(site_base), direct_base_(direct_base)
{
    // The week count may not exceed the entries of week_names(). The base addresses are already
    // set at this point, as add_lesson() writes them into playlists and pages.
    add_week_grade(3, "tbktxx3", 3);
    add_week_grade(7, "tbktcz1", 2);
    add_week_grade(11, "tbktgz1", 2);
    add_review_grade(10, "yktczzkfx");
    add_review_grade(12, "yktgzgkfx");
}

// Returns null for an unknown path. The pointer refers into the map, so it must not outlive the
// catalogue.
const DemoCatalogue::Resource *DemoCatalogue::find(const std::string &path) const
{
    const auto found = resources_.find(path);
    return found == resources_.end() ? nullptr : &found->second;
}

// Looks at just the last folder and the file name, so "/tbkt/media/g03-w01-yuwen1-b1-01/seg1.ts"
// gives "seg1.ts" and "/media/aes/key.bin" gives "aes/key.bin". An empty result means that the
// path names no media file.
std::string DemoCatalogue::segment_file(const std::string &path)
{
    // Without a slash rfind() gives npos, and adding one wraps to 0, so the whole path is the
    // name. The recursive call below depends on this.
    const std::string last = path.substr(path.rfind('/') + 1);
    // The encrypted and the fragmented-MP4 lesson keep their files in folders of their own.
    const size_t folder_end = path.rfind('/');
    // For "/seg0.ts" folder_end is 0; subtracting one would wrap round and find the same slash
    // again, hence the separate case.
    const size_t folder_start = folder_end == std::string::npos || folder_end == 0 ? std::string::npos
                                                                                   : path.rfind('/', folder_end - 1);
    const std::string folder =
        folder_start == std::string::npos ? std::string() : path.substr(folder_start + 1, folder_end - folder_start - 1);
    // The name passed on has no slash, so the recursion ends after one level in the plain segment
    // check. A name refused here fails that check below as well.
    if (folder == "aes" && (last == "key.bin" || !segment_file(last).empty()))
        return folder + "/" + last;
    // Returns in either case, so a .ts name in this folder is not taken for a plain segment.
    if (folder == "fmp4") {
        // The length test comes first because compare() throws when its start lies beyond the end
        // of the string.
        const bool fragment = last.size() == 8 && last.compare(0, 3, "seg") == 0 && last.compare(4, 4, ".m4s") == 0 &&
                              last[3] >= '0' && last[3] < char('0' + kMaxSegments);
        return last == "init.mp4" || fragment ? folder + "/" + last : std::string();
    }
    if (last.size() != 7 || last.compare(0, 3, "seg") != 0 || last.compare(4, 3, ".ts") != 0)
        return std::string();
    const char digit = last[3];
    // With four segments the bound is '4': seg3.ts is accepted and seg4.ts gives an empty result.
    if (digit < '0' || digit >= char('0' + kMaxSegments))
        return std::string();
    return last;
}

// The files are numbered from 0, so a value of 4 means seg0 to seg3.
int DemoCatalogue::segment_files_needed()
{
    return kMaxSegments;
}

// Fixed text, not derived from the tables; keep it in step with the constructor and the special
// lessons in add_lesson().
std::string DemoCatalogue::summary()
{
    return "三年级 (3 weeks), 七年级 (2 weeks), 高中课程 (2 weeks), 中考复习, 高中复习 "
           "(物理: an AES-128 encrypted lesson and a fragmented-MP4 lesson)";
}

// The week number is appended to the folder, so week 2 of "tbktxx3" is served as
// "/tbkt/tbktxx32/index.html". Every page of a grade lists the same week names.
void DemoCatalogue::add_week_grade(int grade, const std::string &folder, int weeks)
{
    const std::vector<std::string> names(week_names().begin(), week_names().begin() + weeks);
    for (int week = 1; week <= weeks; ++week) {
        const std::vector<Subject> subjects = subjects_of(grade, week);
        resources_["/tbkt/" + folder + std::to_string(week) + "/index.html"] = {week_page(names, subjects), kHtml};
    }
}

void DemoCatalogue::add_review_grade(int grade, const std::string &folder)
{
    resources_["/tbkt/" + folder + "/index.html"] = {review_page(subjects_of(grade, 0)), kHtml};
}

// Besides returning the data for an index page, this registers the playlists and pages of the
// lessons in it.
std::vector<DemoCatalogue::Subject> DemoCatalogue::subjects_of(int grade, int week)
{
    std::vector<Subject> subjects;
    for (const SubjectPlan &plan : plans_of(grade)) {
        // Week 2 takes topic 1 and week 0 takes topic 0; with three topics a week 4 would start
        // again at 0.
        const std::string topic = plan.topics[size_t(week > 0 ? week - 1 : 0) % plan.topics.size()];
        Subject subject{plan.tag, plan.name, {}};
        // No label or one label gives one branch, so every subject has at least one course, which
        // review_page() needs.
        const size_t branches = plan.labels.size() < 2 ? 1 : plan.labels.size();
        for (size_t b = 0; b < branches; ++b) {
            const std::string label = b < plan.labels.size() ? plan.labels[b] : std::string();
            subject.courses.push_back(
                make_course(grade, week, plan.tag, plan.path_kind, int(b) + 1, label, topic, plan.lessons));
        }
        subjects.push_back(std::move(subject));
    }
    // Lesson pages are registered once their paths are final.
    for (const Subject &subject : subjects) {
        for (const Course &course : subject.courses) {
            for (size_t i = 0; i < course.paths.size(); ++i) {
                const std::string &path = course.paths[i];
                // Takes the file name without its last 5 characters, ".html", and so recovers the
                // id that make_course() built. A change of suffix there must be matched here.
                const std::string id = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 1 - 5);
                add_lesson(path, id, course.titles[i], int(i) + 1, week);
            }
        }
    }
    return subjects;
}

// Builds names without registering anything. Grade 3, week 1, tag "yuwen1", branch 1, lesson 1
// gives the id "g03-w01-yuwen1-b1-01".
DemoCatalogue::Course DemoCatalogue::make_course(int grade, int week, const std::string &tag,
                                                 const std::string &path_kind, int branch, const std::string &label,
                                                 const std::string &topic, int lessons)
{
    Course course{label, {}, {}};
    for (int n = 1; n <= lessons; ++n) {
        std::string title = topic;
        // A lone lesson keeps the bare topic as its title; otherwise the lesson number tells the
        // titles apart.
        if (lessons > 1)
            title += "（第" + std::to_string(n) + "课时）";
        // Fixed-width pieces: no lesson id is part of another one.
        const std::string id = "g" + two_digits(grade) + "-w" + two_digits(week) + "-" + tag + "-b" +
                               std::to_string(branch) + "-" + two_digits(n);
        course.titles.push_back(title);
        course.paths.push_back("/tbkt/" + path_kind + "/" + id + ".html");
    }
    return course;
}

void DemoCatalogue::add_lesson(const std::string &path, const std::string &id, const std::string &title,
                               int lesson_number, int week)
{
    // Gives 2 to kMaxSegments segments: lesson 1 of week 1 has 2 + 2 % 3 = 4, lesson 2 has 2 + 3 %
    // 3 = 2.
    const int segments = 2 + (lesson_number + week) % (kMaxSegments - 1);
    // Odd lessons keep their playlist on the course-site host, even ones point at the
    // demo site directly with absolute segment addresses.
    const bool direct = lesson_number % 2 == 0;
    const std::string playlist_path = (direct ? "/media/" : "/tbkt/media/") + id + "/index.m3u8";
    // The path starts with a slash, so the base addresses are expected to end without one.
    const std::string playlist_address = (direct ? direct_base_ : site_base_) + playlist_path;

    // Two lessons of 高中复习 物理 show the other forms a site may serve: every segment
    // encrypted with AES-128 (the key and the IV from the media sequence number beside
    // them), and fragmented MP4 behind one initialisation section.
    const bool encrypted = id == "g12-w00-wuli1-b1-01";
    const bool fmp4 = id == "g12-w00-wuli1-b1-02";
    // Version 3 covers the decimal durations written below; EXT-X-MAP needs a later version.
    std::string playlist = "#EXTM3U\n#EXT-X-VERSION:" + std::string(fmp4 ? "7" : "3") +
                           "\n#EXT-X-TARGETDURATION:" + std::to_string(kSegmentSeconds) + "\n#EXT-X-MEDIA-SEQUENCE:0\n";
    // Empty for odd lessons, whose segment names then resolve against the playlist's own folder.
    // Even lessons share one folder, with no lesson id in the address.
    std::string folder = direct ? direct_base_ + "/media/" : std::string();
    if (encrypted) {
        folder += "aes/";
        // As the media sequence starts at 0, segment k is decrypted with k as its IV, and the
        // files in this folder must be encrypted to match.
        playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + folder + "key.bin\"\n";
    } else if (fmp4) {
        folder += "fmp4/";
        playlist += "#EXT-X-MAP:URI=\"" + folder + "init.mp4\"\n";
    }
    for (int k = 0; k < segments; ++k) {
        playlist += "#EXTINF:" + std::to_string(kSegmentSeconds) + ".000,\n";
        playlist += folder + "seg" + std::to_string(k) + (fmp4 ? ".m4s" : ".ts") + "\n";
    }
    // Marks the playlist as complete; without it players treat the stream as live and keep
    // reloading.
    playlist += "#EXT-X-ENDLIST\n";
    resources_[playlist_path] = {playlist, kPlaylist};

    std::string page = page_head(title);
    // 7 is the length of "</head>", which the replacement text puts back after the script.
    page.replace(page.find("</head>"), 7,
                 "<script type=\"text/javascript\">var lessonId = \"" + id + "\";</script></head>");
    page += "<h2>" + escaped(title) + "</h2>\n<div id=\"player\"></div>\n"
            "<script type=\"text/javascript\">\n"
            "var player = new Player({\n"
            "  id: 'player',\n"
            "  file: \"" + playlist_address + "\",\n"
            "  autostart: false\n"
            "});\n"
            "</script>\n</body></html>\n";
    resources_[path] = {page, kHtml};
}

// Tabs and content blocks follow the same subject order, and labels and lesson lists the same
// course order; position alone links them, so the loops must keep matching.
std::string DemoCatalogue::week_page(const std::vector<std::string> &weeks, const std::vector<Subject> &subjects) const
{
    std::string html = page_head("同步课堂") + "<div class=\"ZhouYi_Xia\"><ul>";
    for (const std::string &week : weeks)
        html += "<li>" + escaped(week) + "</li>";
    html += "</ul></div>\n<div class=\"tabs\">";
    for (const Subject &subject : subjects)
        html += "<div class=\"" + subject.tag + " tab\">" + subject.name + "</div>";
    html += "</div>\n";
    for (const Subject &subject : subjects) {
        html += "<div class=\"ShengWu\">";
        for (const Course &course : subject.courses) {
            if (!course.label.empty())
                html += "<div class=\"BiYi\">" + escaped(course.label) + "</div>";
        }
        for (const Course &course : subject.courses)
            html += "<div class=\"XueZhong\">" + lesson_items(course.titles, course.paths) + "</div>";
        html += "</div>\n";
    }
    return html + "</body></html>\n";
}

std::string DemoCatalogue::review_page(const std::vector<Subject> &subjects) const
{
    std::string html = page_head("复习课堂") + "<div class=\"tabs\">";
    for (const Subject &subject : subjects)
        html += "<div class=\"" + subject.tag + " tab\">" + subject.name + "</div>";
    html += "</div>\n";
    for (const Subject &subject : subjects) {
        // front() requires a course, and subjects_of() always supplies one.
        const Course &course = subject.courses.front();
        html += "<div class=\"XueZhong\">" + lesson_items(course.titles, course.paths) + "</div>\n";
    }
    return html + "</body></html>\n";
}
