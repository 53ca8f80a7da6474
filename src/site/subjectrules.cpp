#include "subjectrules.h"

#include <iterator>

namespace {

using Subject = SubjectRules::Subject;

struct SubjectRow {
    const char *caption;
    const char *tag;
    bool page_enables; // a page with the tag turns the button on, not only leaves it on
};
// Indexed by Subject.
const SubjectRow kSubjects[] = {
    {"语文", "yuwen1", false},  {"数学", "shuxue1", false}, {"英语", "yingyux1", false}, {"道法", "daode1", true},
    {"物理", "wuli1", true},    {"化学", "huaxue1", true},  {"生物", "shengwu1", true},  {"历史", "lishi1", true},
    {"地理", "dili1", true},    {"体育", "tiyu1", true},    {"音乐", "yinyue1", true},   {"美术", "meishu1", true},
    {"科学", "kexue1", true},
};
static_assert(std::size(kSubjects) == size_t(Subject::Science) + 1, "one row per subject");

const char *const kGradeNames[] = {"一年级", "二年级", "三年级", "四年级",   "五年级",   "六年级",
                                   "七年级", "八年级", "九年级", "中考复习", "高中课程", "高考复习"};
constexpr int kGradeCount = int(std::size(kGradeNames));

const SubjectRow &row_of(Subject subject)
{
    return kSubjects[int(subject)];
}

// The tag of the upper grades of English and 道法, where the grade has one.
const char *upper_grade_tag(Subject subject, int grade_id)
{
    if (subject == Subject::English && grade_id > 6)
        return "yingyu1";
    if (subject == Subject::Civics && grade_id > 10)
        return "zhengzhi1";
    return nullptr;
}

// The course list an entry shows first: the list itself, or the first of a sequence.
const CourseList *first_list(const CatalogueEntry &entry)
{
    if (const auto *list = std::get_if<CourseList>(&entry))
        return list;
    const auto &lists = std::get<QVector<CourseList>>(entry);
    return lists.isEmpty() ? nullptr : &lists.first();
}

const CourseList *first_list(const Catalogue &catalogue, const QString &tag)
{
    const auto entry = catalogue.constFind(tag);
    return entry == catalogue.constEnd() ? nullptr : first_list(*entry);
}

} // namespace

QVector<SubjectRules::Subject> SubjectRules::subjects()
{
    QVector<Subject> all;
    for (size_t i = 0; i < std::size(kSubjects); ++i)
        all.append(Subject(i));
    return all;
}

QString SubjectRules::caption(Subject subject)
{
    return QString::fromUtf8(row_of(subject).caption);
}

QString SubjectRules::enabling_tag(Subject subject)
{
    return QString::fromLatin1(row_of(subject).tag);
}

QString SubjectRules::tag_in_grade(Subject subject, int grade_id)
{
    if (const char *tag = upper_grade_tag(subject, grade_id))
        return QString::fromLatin1(tag);
    return enabling_tag(subject);
}

QString SubjectRules::subject_name(Subject subject, int grade_id)
{
    if (subject == Subject::Civics)
        return grade_id < 11 ? QStringLiteral("道德与法治") : QStringLiteral("思想政治");
    return caption(subject);
}

QString SubjectRules::grade_name(int grade_id)
{
    if (grade_id < 1 || grade_id > kGradeCount)
        return QString();
    return QString::fromUtf8(kGradeNames[grade_id - 1]);
}

int SubjectRules::grade_id_of(const QString &grade_name)
{
    for (int id = 1; id <= kGradeCount; ++id) {
        if (SubjectRules::grade_name(id) == grade_name)
            return id;
    }
    return 0;
}

bool SubjectRules::is_review_grade(int grade_id)
{
    return grade_id == 10 || grade_id == 12;
}

bool SubjectRules::enabled_after(Subject subject, bool enabled_before, const QStringList &tags, int grade_id)
{
    // The page cannot hold the old tag of such a grade: the button is not left to it.
    if (upper_grade_tag(subject, grade_id))
        return true;
    if (!tags.contains(enabling_tag(subject)))
        return false;
    return row_of(subject).page_enables || enabled_before;
}

bool SubjectRules::could_be_picked(const QString &grade_name, const QString &week_name, const QString &subject_name)
{
    const int grade_id = grade_id_of(grade_name);
    if (grade_id == 0)
        return false;
    // A week as a week page lists it: a short name, no path and no control character.
    if (is_review_grade(grade_id) ? !week_name.isEmpty() : week_name.size() > 40)
        return false;
    for (const QChar c : week_name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    if (week_name.contains(QStringLiteral("..")))
        return false;
    // Any name a button gives in some grade: a lesson keeps the names it was picked under.
    for (const Subject subject : subjects()) {
        for (int grade = 1; grade <= kGradeCount; ++grade) {
            if (SubjectRules::subject_name(subject, grade) == subject_name)
                return true;
        }
    }
    return false;
}

std::optional<SubjectRules::PickerColumns> SubjectRules::picker_columns(const Catalogue &catalogue, Subject subject,
                                                                        int grade_id)
{
    const auto entry = catalogue.constFind(tag_in_grade(subject, grade_id));
    const CourseList *first = entry == catalogue.constEnd() ? nullptr : first_list(*entry);
    if (!first)
        return std::nullopt;

    PickerColumns columns;
    const bool english_two_starts = subject == Subject::English && grade_id > 2 && grade_id < 7;
    if (std::holds_alternative<CourseList>(*entry) && english_two_starts) {
        // The third grade start has a tag of its own; without it, its column stays empty.
        const CourseList *second = first_list(catalogue, QStringLiteral("yingyux3"));
        columns.headers = QStringList{QStringLiteral("一年级起点"), QStringLiteral("三年级起点")};
        columns.lists = {*first, second ? *second : CourseList()};
    } else if (std::holds_alternative<CourseList>(*entry)) {
        columns.headers = QStringList{first->type};
        columns.lists = {*first};
    } else {
        // A sequence shows its first two lists.
        const auto &lists = std::get<QVector<CourseList>>(*entry);
        columns.headers = QStringList{first->type};
        columns.lists = {*first};
        if (lists.size() >= 2) {
            columns.headers.append(lists[1].type);
            columns.lists.append(lists[1]);
        }
    }
    return columns;
}
