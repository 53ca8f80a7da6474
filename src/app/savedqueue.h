#pragma once

#include <QString>
#include <QVector>

#include <functional>

// The lessons of the selection list that were not done when the program ended, kept in
// the user's settings (beside the save folder chosen last) so the next start of the
// program shows them again, waiting. Written whole in one value, so a crash while
// writing leaves the queue before or after, never half of it. Programs running at once
// share it: each store takes out only the rows its own program restored or stored before,
// and keeps the rows the others saved.
class SavedQueue {
public:
    struct Lesson {
        QString grade;
        QString week;
        QString subject;
        QString lesson;  // the lesson name, as the list shows it
        QString path;    // the lesson page path
        bool operator==(const Lesson &other) const
        {
            return grade == other.grade && week == other.week && subject == other.subject &&
                   lesson == other.lesson && path == other.path;
        }
    };

    // Rows kept at most; a longer queue gives its first ones.
    static constexpr int max_lessons = 1000;

    // Keeps the lessons of this program for the next start, in place of those it restored
    // or stored before; the rows other programs stored stay. No lessons of this program
    // and none of the others remove what was kept.
    void store(const QVector<Lesson> &lessons);
    // What the last runs kept, the rows that fits refuses left out (an unset fits takes
    // every row), then duplicates of a lesson name and what is beyond max_lessons: each
    // kind with one console line. A queue that cannot be read (damaged, or written by
    // something else) is left out with one console line.
    QVector<Lesson> load(const std::function<bool(const Lesson &)> &fits = {});

    // The settings key the queue is kept under, and the JSON it holds there.
    static QString key() { return QStringLiteral("unfinished_lessons"); }
    static QByteArray to_json(const QVector<Lesson> &lessons);
    // False when the text is no queue of ours.
    static bool from_json(const QByteArray &json, QVector<Lesson> *lessons);

private:
    // The rows of this program in the kept queue: those it restored and those it stored.
    QVector<Lesson> own_;
};
