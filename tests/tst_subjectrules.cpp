/*
 * Table-driven checks of SubjectRules, the rules that tie a school subject and grade to a
 * catalogue tag, a display name, the state of its button and the columns of the lesson picker. The
 * data slots list inputs with expected results, and the slot of the same name runs once per row,
 * fetching the columns by name and comparing. The rules take what they depend on as arguments,
 * including a button's previous state, so the rows are independent of each other. The page test is
 * where state is carried along: it feeds one step's button states into the next. Picker results
 * are first flattened to strings, so that a row can spell out its expected columns.
 */
#include "courselists.h"
#include "subjectrules.h"

#include <QtTest>

using Subject = SubjectRules::Subject;
// QTest::addColumn and QFETCH store values by meta-type, so both types have to be declared here,
// at global scope and before the first test that uses them as a column.
Q_DECLARE_METATYPE(Subject)
Q_DECLARE_METATYPE(Catalogue)

namespace {

// "header: title title ..." per column, or "none" when the picker has nothing to show.
QStringList described(const std::optional<SubjectRules::PickerColumns> &columns)
{
    // An empty optional becomes the single line "none". A column without lessons gives "header: "
    // instead, so the two outcomes stay distinguishable in the expected lists.
    if (!columns)
        return {QStringLiteral("none")};
    QStringList lines;
    for (int column = 0; column < columns->lists.size(); ++column) {
        QStringList titles;
        for (const Lesson &lesson : columns->lists[column].lessons)
            titles << lesson.title;
        // value() yields an empty string when there are fewer headers than lists, so a mismatch
        // shows up as a failed comparison and not as an out-of-range access.
        lines << columns->headers.value(column) + QStringLiteral(": ") + titles.join(QLatin1Char(' '));
    }
    // Headers beyond the lists would go unseen in the loop above; this extra line makes any
    // difference in the two counts fail the row.
    if (columns->headers.size() != columns->lists.size())
        lines << QStringLiteral("headers: ") + columns->headers.join(QLatin1Char('|'));
    return lines;
}

} // namespace

// Qt Test calls a slot ending in _data before its namesake and does not count it as a test. A
// column's name and type must match the QFETCH in the namesake, which is checked at run time and
// not by the compiler.
class TestSubjectRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tag_and_name_in_every_grade_data();
    void tag_and_name_in_every_grade();
    void enabling_of_one_button_data();
    void enabling_of_one_button();
    void enabling_of_a_page_data();
    void enabling_of_a_page();
    void grade_names();
    void picker_columns_data();
    void picker_columns();
    void could_be_picked_data();
    void could_be_picked();
};

void TestSubjectRules::tag_and_name_in_every_grade_data()
{
    QTest::addColumn<Subject>("subject");
    QTest::addColumn<int>("grade");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("name");

    // Indexed by grade - 1: grade 6 reads element 5, yingyux1, and grade 7 reads element 6,
    // yingyu1.
    const char *const english_tags[] = {"yingyux1", "yingyux1", "yingyux1", "yingyux1", "yingyux1", "yingyux1",
                                        "yingyu1",  "yingyu1",  "yingyu1",  "yingyu1",  "yingyu1",  "yingyu1"};
    // The tag and the name switch together between grades 10 and 11, so this table and the next
    // must keep their last two elements in step.
    const char *const civics_tags[] = {"daode1", "daode1", "daode1", "daode1", "daode1",    "daode1",
                                       "daode1", "daode1", "daode1", "daode1", "zhengzhi1", "zhengzhi1"};
    const char *const civics_names[] = {"道德与法治", "道德与法治", "道德与法治", "道德与法治",
                                        "道德与法治", "道德与法治", "道德与法治", "道德与法治",
                                        "道德与法治", "道德与法治", "思想政治",   "思想政治"};
    for (int grade = 1; grade <= 12; ++grade) {
        QTest::addRow("英语, grade %d", grade) << Subject::English << grade << QString(english_tags[grade - 1])
                                               << QStringLiteral("英语");
        QTest::addRow("道法, grade %d", grade) << Subject::Civics << grade << QString(civics_tags[grade - 1])
                                               << QString::fromUtf8(civics_names[grade - 1]);
        QTest::addRow("语文, grade %d", grade) << Subject::Chinese << grade << QStringLiteral("yuwen1")
                                               << QStringLiteral("语文");
    }
    // Twelve grades with three subjects each give 36 rows; this one adds a subject whose tag and
    // name come without a grade table.
    QTest::newRow("科学, grade 12") << Subject::Science << 12 << QStringLiteral("kexue1") << QStringLiteral("科学");
}

void TestSubjectRules::tag_and_name_in_every_grade()
{
    QFETCH(Subject, subject);
    QFETCH(int, grade);
    QFETCH(QString, tag);
    QFETCH(QString, name);
    QCOMPARE(SubjectRules::tag_in_grade(subject, grade), tag);
    QCOMPARE(SubjectRules::subject_name(subject, grade), name);
}

void TestSubjectRules::enabling_of_one_button_data()
{
    QTest::addColumn<Subject>("subject");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QString>("tags");
    QTest::addColumn<int>("grade");
    QTest::addColumn<bool>("after");

    // For 语文 and 数学 a tag can keep a button on but not bring it back: the result needs both the
    // previous state and the tag.
    QTest::newRow("语文 with its tag stays on") << Subject::Chinese << true << "yuwen1" << 3 << true;
    QTest::newRow("语文 with its tag stays off") << Subject::Chinese << false << "yuwen1" << 3 << false;
    QTest::newRow("语文 without its tag goes off") << Subject::Chinese << true << "shuxue1" << 3 << false;
    QTest::newRow("数学 stays off in the top grade") << Subject::Mathematics << false << "shuxue1" << 12 << false;
    // 英语 up to grade 6 follows the same rule with yingyux1; neither yingyux3 nor yingyu1 stands in
    // for it. From grade 7 it is on whatever the tags and the previous state.
    QTest::newRow("英语 of grade 6 with yingyux1 stays off") << Subject::English << false << "yingyux1" << 6 << false;
    QTest::newRow("英语 of grade 6 with yingyux1 stays on") << Subject::English << true << "yingyux1" << 6 << true;
    QTest::newRow("英语 of grade 6 without yingyux1 goes off") << Subject::English << true << "yingyux3" << 6 << false;
    QTest::newRow("英语 of grade 5 is not enabled by yingyu1") << Subject::English << true << "yingyu1" << 5 << false;
    QTest::newRow("英语 of grade 7 comes back without a tag") << Subject::English << false << "" << 7 << true;
    // 道法 follows daode1 alone up to grade 10, so it can come back on, and needs no tag from grade
    // 11.
    QTest::newRow("道法 of grade 10 comes on with daode1") << Subject::Civics << false << "daode1" << 10 << true;
    QTest::newRow("道法 of grade 10 without daode1 goes off") << Subject::Civics << true << "zhengzhi1" << 10 << false;
    QTest::newRow("道法 of grade 11 comes on without a tag") << Subject::Civics << false << "" << 11 << true;
    QTest::newRow("科学 comes on with its tag") << Subject::Science << false << "kexue1" << 1 << true;
    QTest::newRow("科学 without its tag goes off") << Subject::Science << true << "yuwen1" << 1 << false;
    QTest::newRow("a repeated tag counts") << Subject::Music << false << "yinyue1 yinyue1" << 4 << true;
    // Two near misses of meishu1, one in case and one lacking the final digit: a tag has to match
    // whole.
    QTest::newRow("tags compare case-sensitively") << Subject::Art << true << "Meishu1 meishu" << 4 << false;
    QTest::newRow("物理 in grade 12 still needs its tag") << Subject::Physics << true << "huaxue1" << 12 << false;
}

void TestSubjectRules::enabling_of_one_button()
{
    QFETCH(Subject, subject);
    QFETCH(bool, before);
    QFETCH(QString, tags);
    QFETCH(int, grade);
    QFETCH(bool, after);
    // SkipEmptyParts turns an empty tags text into an empty list; without it the rule would be
    // given one empty tag.
    QCOMPARE(SubjectRules::enabled_after(subject, before, tags.split(QLatin1Char(' '), Qt::SkipEmptyParts), grade),
             after);
}

void TestSubjectRules::enabling_of_a_page_data()
{
    // Each step is "<grade>:<tags>", every button enabled before the first; the captions of
    // the buttons enabled after the last step.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("enabled");

    // The expected captions stand in the order of SubjectRules::subjects(), not in the order of
    // the tags: kexue1 comes before yinyue1 in the step, yet 科学 comes last.
    QTest::newRow("grade 3 page") << QStringList{"3:yuwen1 shuxue1 yingyux1 yingyux3 daode1 kexue1 yinyue1 meishu1 tiyu1"}
                                  << QStringList{"语文", "数学", "英语", "道法", "体育", "音乐", "美术", "科学"};
    QTest::newRow("grade 8 page reading yingyu1") << QStringList{"8:yuwen1 yingyu1 wuli1"}
                                                  << QStringList{"语文", "英语", "物理"};
    QTest::newRow("grade 12 page without tags") << QStringList{"12:"} << QStringList{"英语", "道法"};
    const QString all = QStringLiteral("yuwen1 shuxue1 yingyux1 daode1 wuli1 huaxue1 shengwu1 lishi1 dili1 tiyu1 "
                                       "yinyue1 meishu1 kexue1");
    // The first step has no tags and switches everything off at grade 3. The second offers a tag
    // for each subject, but the three that depend on their previous state remain off.
    QTest::newRow("语文, 数学, 英语 stay off below grade 7")
        << QStringList{"3:", "3:" + all}
        << QStringList{"道法", "物理", "化学", "生物", "历史", "地理", "体育", "音乐", "美术", "科学"};
    // The tags hold yingyux1 and not yingyu1, so 英语 returns here because of the grade, while 语文
    // and 数学 remain off despite their tags.
    QTest::newRow("grade 7 brings 英语 back")
        << QStringList{"3:", "7:" + all}
        << QStringList{"英语", "道法", "物理", "化学", "生物", "历史", "地理", "体育", "音乐", "美术", "科学"};
}

void TestSubjectRules::enabling_of_a_page()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, enabled);
    const QVector<Subject> subjects = SubjectRules::subjects();
    QCOMPARE(subjects.size(), 13);
    QVector<bool> on(subjects.size(), true);
    // The states in on survive from step to step, so the order of the steps matters. "3:" followed
    // by "7:..." first turns 英语 off and then on again.
    for (const QString &step : steps) {
        const int grade = step.section(QLatin1Char(':'), 0, 0).toInt();
        const QStringList tags = step.section(QLatin1Char(':'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < subjects.size(); ++i)
            on[i] = SubjectRules::enabled_after(subjects[i], on[i], tags, grade);
    }
    QStringList captions;
    for (int i = 0; i < subjects.size(); ++i) {
        if (on[i])
            captions << SubjectRules::caption(subjects[i]);
    }
    QCOMPARE(captions, enabled);
}

void TestSubjectRules::grade_names()
{
    const QStringList names{"一年级", "二年级", "三年级", "四年级",   "五年级",   "六年级",
                            "七年级", "八年级", "九年级", "中考复习", "高中课程", "高考复习"};
    for (int grade = 1; grade <= 12; ++grade) {
        QCOMPARE(SubjectRules::grade_name(grade), names[grade - 1]);
        // Names and ids must convert both ways. The unknown-name result 0, checked below, lies
        // outside 1 to 12 and so cannot be mistaken for a grade.
        QCOMPARE(SubjectRules::grade_id_of(names[grade - 1]), grade);
        QCOMPARE(SubjectRules::is_review_grade(grade), grade == 10 || grade == 12);
    }
    for (int outside : {0, 13, -1})
        QVERIFY(SubjectRules::grade_name(outside).isEmpty());
    QCOMPARE(SubjectRules::grade_id_of(QString()), 0);
    QCOMPARE(SubjectRules::grade_id_of(QStringLiteral("高中复习")), 0);
}

void TestSubjectRules::picker_columns_data()
{
    QTest::addColumn<Catalogue>("catalogue");
    QTest::addColumn<Subject>("subject");
    QTest::addColumn<int>("grade");
    QTest::addColumn<QStringList>("columns");

    Catalogue english;
    english.insert("yingyux1", course_list("一年级起点英语", "a", 2));
    english.insert("yingyux3", course_list("三年级起点英语", "b", 3));
    english.insert("yingyu1", course_list("课程名", "c", 1));
    Catalogue english_alone;
    english_alone.insert("yingyux1", course_list("课程名", "a", 2));

    // With two starts the headers are fixed texts: the list's own label 一年级起点英语 appears as 一年级起点.
    // Grade 2 below shows the same list under its own label.
    QTest::newRow("英语 of grade 3: two starts") << english << Subject::English << 3
                                                 << QStringList{"一年级起点: a1 a2", "三年级起点: b1 b2 b3"};
    // The missing second list still gets its header and an empty column, so the picker keeps two
    // columns.
    QTest::newRow("英语 of grade 6 without yingyux3: an empty second start")
        << english_alone << Subject::English << 6 << QStringList{"一年级起点: a1 a2", "三年级起点: "};
    QTest::newRow("英语 of grade 2: one list under its label")
        << english << Subject::English << 2 << QStringList{"一年级起点英语: a1 a2"};
    QTest::newRow("英语 of grade 7 reads yingyu1") << english << Subject::English << 7 << QStringList{"课程名: c1"};
    QTest::newRow("英语 of grade 9 without yingyu1") << english_alone << Subject::English << 9 << QStringList{"none"};

    Catalogue sequences;
    // A catalogue entry may hold a sequence of lists instead of a single one; the third list here
    // is there to be left out of the result.
    sequences.insert("yuwen1", QVector<CourseList>{course_list("同步", "s", 2), course_list("拓展", "t", 3),
                                                   course_list("专题", "u", 1)});
    sequences.insert("shuxue1", QVector<CourseList>{course_list("同步", "m", 1)});
    sequences.insert("kexue1", QVector<CourseList>{});
    sequences.insert("yingyux1", QVector<CourseList>{course_list("一", "e", 1), course_list("二", "f", 2)});
    sequences.insert("zhengzhi1", course_list("课程名", "z", 2));
    sequences.insert("meishu1", CourseList{});

    QTest::newRow("a sequence shows its first two lists")
        << sequences << Subject::Chinese << 5 << QStringList{"同步: s1 s2", "拓展: t1 t2 t3"};
    QTest::newRow("a sequence of one list") << sequences << Subject::Mathematics << 5 << QStringList{"同步: m1"};
    // An empty sequence has no list to show and gives "none", unlike the single list without
    // lessons further down, which still opens a column.
    QTest::newRow("an empty sequence") << sequences << Subject::Science << 5 << QStringList{"none"};
    // Grade 4 would otherwise pair two starts, but a sequence under yingyux1 takes precedence and
    // its lists keep their own labels.
    QTest::newRow("英语 of grade 4 as a sequence: no two starts")
        << sequences << Subject::English << 4 << QStringList{"一: e1", "二: f1 f2"};
    QTest::newRow("道法 of grade 11 reads zhengzhi1") << sequences << Subject::Civics << 11 << QStringList{"课程名: z1 z2"};
    QTest::newRow("道法 of grade 10 finds no daode1") << sequences << Subject::Civics << 10 << QStringList{"none"};
    QTest::newRow("a list without lessons still opens") << sequences << Subject::Art << 5 << QStringList{"课程名: "};
    QTest::newRow("a missing entry") << sequences << Subject::History << 5 << QStringList{"none"};
}

void TestSubjectRules::picker_columns()
{
    QFETCH(Catalogue, catalogue);
    QFETCH(Subject, subject);
    QFETCH(int, grade);
    QFETCH(QStringList, columns);
    // The copy catches a lookup that changes the catalogue, such as one that inserts a default
    // entry for a missing tag.
    const Catalogue before = catalogue;
    QCOMPARE(described(SubjectRules::picker_columns(catalogue, subject, grade)), columns);
    QVERIFY(catalogue == before);
}

void TestSubjectRules::could_be_picked_data()
{
    QTest::addColumn<QString>("grade");
    QTest::addColumn<QString>("week");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("pickable");

    // Forty times the character 周, the longest week accepted; the row with 41 characters appends
    // one more to it.
    const QString longest_week(40, QChar(0x5468));
    QTest::newRow("a week's lesson") << "三年级" << "第一周" << "语文" << true;
    QTest::newRow("a review grade without a week") << "高考复习" << "" << "思想政治" << true;
    QTest::newRow("道德与法治 in grade 9") << "九年级" << "3月2日" << "道德与法治" << true;
    // Grade, week and subject are not fully checked against each other: a subject name passes if
    // it is known in some grade, and a week grade passes without a week. A review grade with a
    // week is refused.
    QTest::newRow("a subject name of another grade") << "三年级" << "第一周" << "思想政治" << true;
    QTest::newRow("a week of 40 characters") << "一年级" << longest_week << "科学" << true;
    QTest::newRow("a week grade without a week") << "五年级" << "" << "美术" << true;

    QTest::newRow("no grade of that name") << "十年级" << "第一周" << "语文" << false;
    QTest::newRow("a radio's text, not a grade name") << "高中复习" << "" << "语文" << false;
    QTest::newRow("no grade") << "" << "第一周" << "语文" << false;
    QTest::newRow("a review grade with a week") << "中考复习" << "第一周" << "语文" << false;
    QTest::newRow("a week of 41 characters") << "一年级" << longest_week + "周" << "科学" << false;
    QTest::newRow("a slash in the week") << "一年级" << "a/b" << "科学" << false;
    QTest::newRow("a backslash in the week") << "一年级" << "a\\b" << "科学" << false;
    QTest::newRow("two dots in the week") << "一年级" << "a..b" << "科学" << false;
    QTest::newRow("a line break in the week") << "一年级" << "第一\n周" << "科学" << false;
    QTest::newRow("a delete character in the week") << "一年级" << "第一\x7f周" << "科学" << false;
    // 道法 is the button's caption, whereas the accepted names are those of subject_name(), here
    // 道德与法治.
    QTest::newRow("the button's text 道法") << "三年级" << "第一周" << "道法" << false;
    QTest::newRow("an unknown subject") << "三年级" << "第一周" << "政治" << false;
    QTest::newRow("no subject") << "三年级" << "第一周" << "" << false;
}

void TestSubjectRules::could_be_picked()
{
    QFETCH(QString, grade);
    QFETCH(QString, week);
    QFETCH(QString, subject);
    QFETCH(bool, pickable);
    QCOMPARE(SubjectRules::could_be_picked(grade, week, subject), pickable);
}

// The guiless main creates a QCoreApplication, so these tests run without a display; a test that
// needs widgets would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(TestSubjectRules)
#include "tst_subjectrules.moc"
