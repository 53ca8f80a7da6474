#pragma once

#include "catalogue.h"

#include <QString>

// A course list of count lessons titled prefix1, prefix2, … with pages /c/prefix1.html, ….
inline CourseList course_list(const QString &type, const QString &prefix, int count)
{
    CourseList list;
    list.type = type;
    for (int i = 1; i <= count; ++i)
        list.lessons.append({prefix + QString::number(i), QStringLiteral("/c/%1%2.html").arg(prefix).arg(i)});
    return list;
}
