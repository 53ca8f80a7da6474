#pragma once

#include <QString>
#include <QVector>

// The lessons of the selection list that were not done when the program ended, kept in
// the user's settings (beside the save folder chosen last) so the next start of the
// program shows them again, waiting. Written whole in one value, so a crash while
// writing leaves the queue before or after, never half of it.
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

    // An empty queue removes what was kept.
    static void store(const QVector<Lesson> &lessons);
    // What the last run kept. A queue that cannot be read (damaged, or written by something
    // else) is left out with one console line.
    static QVector<Lesson> load();

    // The settings key the queue is kept under, and the JSON it holds there.
    static QString key() { return QStringLiteral("unfinished_lessons"); }
    static QByteArray to_json(const QVector<Lesson> &lessons);
    // False when the text is no queue of ours.
    static bool from_json(const QByteArray &json, QVector<Lesson> *lessons);
};
