#pragma once

#include "catalogueparser.h"

#include <variant>

// All lessons of a catalogue page, over plain lists and branched ones alike.
inline int lesson_count(const CataloguePage &page)
{
    int count = 0;
    for (const CatalogueEntry &entry : page.catalogue) {
        if (const auto *list = std::get_if<CourseList>(&entry)) {
            count += list->lessons.size();
        } else {
            for (const CourseList &branch : std::get<QVector<CourseList>>(entry))
                count += branch.lessons.size();
        }
    }
    return count;
}
