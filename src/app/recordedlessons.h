#pragma once

#include "catalogue.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// Which lessons of a course picker the save folder's download record holds, under the file
// names (today's and earlier ones) they would have in that grade, week and subject. The
// record is read once for all the picker's lessons.
class RecordedLessons {
public:
    // headers and lists: the picker's columns; record_path: the download record.
    RecordedLessons(const QString &record_path, const QString &grade, const QString &week, const QString &subject,
                    const QStringList &headers, const QVector<CourseList> &lists);

    // Whether the lesson picked under the column header is in the record.
    bool contains(const QString &header, const Lesson &lesson) const;

private:
    QStringList lines_of(const QString &header, const Lesson &lesson) const;

    QString grade_;
    QString week_;
    QString subject_;
    QSet<QString> recorded_;
};
