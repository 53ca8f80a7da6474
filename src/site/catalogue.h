#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <variant>

struct Lesson {
    QString title;
    QString path; // lesson page path, exactly as the page writes the link
    bool operator==(const Lesson &other) const { return title == other.title && path == other.path; }
};

// A labelled list of lessons in page order; titles are unique within one list.
struct CourseList {
    static QString default_type() { return QStringLiteral("课程名"); }

    QString type = default_type();
    QVector<Lesson> lessons;

    bool has_title(const QString &title) const
    {
        for (const Lesson &lesson : lessons) {
            if (lesson.title == title)
                return true;
        }
        return false;
    }
    bool operator==(const CourseList &other) const { return type == other.type && lessons == other.lessons; }
};

// One subject of a page: a single course list, or a sequence of them (week pages whose
// subject block has no course branch or several).
using CatalogueEntry = std::variant<CourseList, QVector<CourseList>>;

// Subject tag -> entry.
using Catalogue = QMap<QString, CatalogueEntry>;

// A catalogue with the subject tags of its page, in pairing order, repeats kept.
struct CataloguePage {
    Catalogue catalogue;
    QStringList tags;
};
