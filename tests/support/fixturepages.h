#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// Builders of catalogue pages in the course site's markup.
namespace fixture_pages {

struct Course {
    QString label; // empty: the block has no branch label
    QVector<QPair<QString, QString>> lessons; // heading text, link target
};

struct Subject {
    QString tag;
    QVector<Course> courses; // one course branch each
};

// n lessons "<prefix>1".."<prefix>n" with paths "/<dir>/<prefix-free id>.html".
QVector<QPair<QString, QString>> lessons(const QString &prefix, int count, const QString &dir = QStringLiteral("lesson"));

// A week page: the week list, then the tag divs, then one subject block per subject.
QByteArray week_page(const QStringList &weeks, const QVector<Subject> &subjects);
// A review-grade page: tag divs, then one block per subject from its first course.
QByteArray review_page(const QVector<Subject> &subjects);
// A lesson page whose script element holds the playlist address.
QByteArray lesson_page(const QString &playlist_address);

} // namespace fixture_pages
