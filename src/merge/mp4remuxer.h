#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

class OutputFile;
class SegmentJoiner;

// Puts the streams of a lesson's plain stream (MPEG-TS, fragmented MP4, or raw AAC, MP3,
// AC-3, H.264, H.265) into an MP4 file without decoding them: the packets are copied, ADTS
// AAC loses its frame headers to an AudioSpecificConfig, and the index (moov) goes in front
// of the media so that a player can start from the first bytes. Timestamps start at 0 and
// stay continuous and increasing where the stream's clock jumps (a discontinuity, a segment
// whose timestamps start again, a segment repeated).
//
// The index is written last but placed first: either into room left for it in front of the
// media, when the stream's length and packet rates allow a fair estimate of its size, or
// by moving the whole media once it is written (a second pass over the file).
class Mp4Remuxer {
    Q_DECLARE_TR_FUNCTIONS(Mp4Remuxer)

public:
    // longest_gap_seconds: a jump forward of the clock longer than this is closed up;
    // playlist_seconds: how long the lesson is said to be (0: unknown); input_bytes: the
    // size of the plain stream, about, asked once the stream's first bytes have been read.
    Mp4Remuxer(double longest_gap_seconds, double playlist_seconds, std::function<qint64()> input_bytes);

    // Whether room may be left for the index in front of the media (the default). When the
    // room proves too small, remux() fails with index_room_ran_out() set: try again without.
    void set_index_room(bool allowed) { index_room_allowed_ = allowed; }
    bool index_room_ran_out() const { return index_room_ran_out_; }

    // Reads input to its end and writes the MP4 to output (open, empty). Returns an empty
    // text when it did; otherwise why the stream cannot be put into an MP4, and output holds
    // nothing usable. A failure to read the input or to write the output is thrown as such
    // (DownloadError, or whatever input or output threw).
    QString remux(SegmentJoiner &input, OutputFile &output);

    // The duration in seconds of the media file at path; -1 when libavformat cannot tell,
    // with the reason in why.
    static double duration_seconds(const QString &path, QString *why);
    // The audio and video streams the input begins with, in words (codec, profile, picture
    // size, sample rate, channels), read without writing anything; empty when libavformat
    // cannot tell.
    static QString stream_parameters(SegmentJoiner &input);

    // Called before every buffer written; it may throw to stop the remux.
    std::function<void()> between_writes;

private:
    class Run;

    // The room to leave for the index, or 0 to move the media after it instead.
    qint64 index_room(const struct AVFormatContext *input, qint64 input_bytes) const;

    double longest_gap_seconds_;
    double playlist_seconds_;
    std::function<qint64()> input_bytes_;
    bool index_room_allowed_ = true;
    bool index_room_ran_out_ = false;
};
