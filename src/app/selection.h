#pragma once

#include "lessonstate.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct SelectionEntry {
    QString lesson_name; // the key: unique in the selection
    QString path;        // lesson page path
    QString file_name;   // lesson file name
    QStringList earlier_file_names; // the names earlier versions gave it, in the record perhaps
    // Where it was picked: the grade, week and subject it was listed under.
    QString grade_name;
    QString week_name;
    QString subject_name;
    // What its row shows: the state and the share done, 0 to 1.
    LessonState state = LessonState::None;
    double share = 0;
};

// The lessons chosen for download, in the order of picking.
class Selection {
public:
    bool contains(const QString &lesson_name) const { return index_of(lesson_name) >= 0; }
    const SelectionEntry *find(const QString &lesson_name) const
    {
        const int index = index_of(lesson_name);
        return index < 0 ? nullptr : &entries_[index];
    }
    int index_of(const QString &lesson_name) const
    {
        for (int i = 0; i < entries_.size(); ++i) {
            if (entries_[i].lesson_name == lesson_name)
                return i;
        }
        return -1;
    }
    void append(const SelectionEntry &entry) { entries_.append(entry); }
    void remove(const QString &lesson_name)
    {
        const int index = index_of(lesson_name);
        if (index >= 0)
            entries_.remove(index);
    }
    void clear() { entries_.clear(); }
    int size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    const QVector<SelectionEntry> &entries() const { return entries_; }
    const SelectionEntry &at(int index) const { return entries_.at(index); }
    SelectionEntry &operator[](int index) { return entries_[index]; }

private:
    QVector<SelectionEntry> entries_;
};
