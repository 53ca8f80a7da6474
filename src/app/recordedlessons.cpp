/*
 * Tells which lessons already stand in the record file. The constructor gathers the possible lines
 * of all listed lessons and looks them up in one go; contains() then answers from memory. Both
 * build lines through lines_of, so a lesson must be asked for with the header it was listed under.
 */
#include "recordedlessons.h"

#include "filenames.h"
#include "lessonpage.h"
#include "recordfile.h"
#include "two.h"

#include <algorithm>

RecordedLessons::RecordedLessons(const QString &record_path, const QString &grade, const QString &week,
                                 const QString &subject, const QStringList &headers, const QVector<CourseList> &lists)
    : grade_(grade), week_(week), subject_(subject)
{
    QSet<QString> wanted;
    for (int column = 0; column < lists.size(); ++column) {
        for (const Lesson &lesson : lists[column].lessons) {
            // value() gives an empty header for a column without one, where an index would run
            // past the end.
            for (const QString &line : lines_of(headers.value(column), lesson))
                wanted.insert(line);
        }
    }
    recorded_ = RecordFile(record_path).find_lines(wanted);
}

bool RecordedLessons::contains(const QString &header, const Lesson &lesson) const
{
    const QStringList lines = lines_of(header, lesson);
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return recorded_.contains(line); });
}

QStringList RecordedLessons::lines_of(const QString &header, const Lesson &lesson) const
{
    const QString name = two::lesson_name(header, lesson.title);
    const QString id = LessonPage::lesson_id(lesson.path);
    QStringList lines;
    // The earlier file names count too, so a lesson recorded under one of them is still found.
    for (const QString &file_name : QStringList{FileNames::lesson_file_name(grade_, week_, subject_, name)} +
                                        FileNames::earlier_lesson_file_names(grade_, week_, subject_, name))
        lines << RecordFile::line_of(file_name, id);
    return lines;
}
