#pragma once

// Hostile pages and playlists, generated on demand: the rows of the hostile-input test
// and of its benchmark. Each row names the reader it goes to and what must come of it.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

namespace hostile_inputs {

enum class Reader { Weeks, WeekPage, LessonPage, Playlist };

struct Row {
    QString name;
    Reader reader;
    std::function<QByteArray()> input;
    QString expected; // the outcome line
    QString address;  // where a playlist was fetched from
};

const QVector<Row> &rows();

// What became of the input in the row's reader, as one line: "read ..." or "refused <cause>".
QString outcome(const Row &row, const QByteArray &input);

// The pieces the rows are made of, for tests that build pages of their own.
QByteArray page_of(const QByteArray &body);
// Pieces numbered 0..times-1: "%1" in the piece becomes the number.
QByteArray numbered(const QByteArray &piece, int times);
QByteArray filler_text(int bytes);
QByteArray playlist_of(const QByteArray &entry, int times);
// A week page's first subject: its tag div, then the block and list that hold its lessons.
extern const QByteArray week_block_start;
QString depth_refusal();
QString text_refusal();
// A flat week page of the given size: one lesson and a paragraph of text.
QByteArray flat_text_page(int bytes);

} // namespace hostile_inputs
