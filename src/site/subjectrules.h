#pragma once

#include "catalogue.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The grades and the thirteen subject buttons as the catalogue pages know them: which tag a
// button reads in a grade, which buttons a page leaves enabled, the subject name a button
// gives, and what the course picker shows for a button.
class SubjectRules {
public:
    // The subject buttons, in the order the enabling tests their tags.
    enum class Subject {
        Chinese,
        Mathematics,
        English,
        Civics, // "道法": 道德与法治, 思想政治 in the upper grades
        Physics,
        Chemistry,
        Biology,
        History,
        Geography,
        PhysicalEducation,
        Music,
        Art,
        Science,
    };
    static QVector<Subject> subjects();

    // The button's text.
    static QString caption(Subject subject);
    // The tag the enabling tests for the button, whatever the grade.
    static QString enabling_tag(Subject subject);
    // The catalogue tag the button reads in the grade: English above grade 6 and 道法 above
    // grade 10 have tags of their own.
    static QString tag_in_grade(Subject subject, int grade_id);
    // The subject name a press gives lessons picked in the grade.
    static QString subject_name(Subject subject, int grade_id);

    // Grade ids 1 to 12; an empty name for any other.
    static QString grade_name(int grade_id);
    // 0 when no grade has that name.
    static int grade_id_of(const QString &grade_name);
    // Grades with one catalogue page and no week list.
    static bool is_review_grade(int grade_id);

    // Whether the button is enabled once a page of the grade with these tags is loaded, given
    // whether it was before. 语文 and 数学, and English below grade 7, are turned off by a
    // page without their tag but never back on by one; a button whose tag the grade changes
    // is enabled whatever the page holds.
    static bool enabled_after(Subject subject, bool enabled_before, const QStringList &tags, int grade_id);

    // Whether a lesson can have been picked in the window under these names: a grade name, a
    // week as a week page lists it (none in a review grade) and a subject name a button gives.
    static bool could_be_picked(const QString &grade_name, const QString &week_name, const QString &subject_name);

    // What the course picker shows for a button: a header and a course list per column.
    struct PickerColumns {
        QStringList headers;
        QVector<CourseList> lists;
    };
    // Empty when the catalogue has no course list for the button in the grade.
    static std::optional<PickerColumns> picker_columns(const Catalogue &catalogue, Subject subject, int grade_id);
};
