#pragma once

#include <QCoreApplication>
#include <QString>

// Why one lesson of a walk could not be downloaded, in two layers: what happened, in words
// a teacher reads at a glance ("服务器上缺少这一课的部分视频（404）"), and the technical
// text behind it (addresses, file paths, libcurl's own words) for the details.
class LessonFailure {
    Q_DECLARE_TR_FUNCTIONS(LessonFailure)

public:
    // Where in the lesson's road the failure came.
    enum class Stage {
        LessonPage, // fetching the lesson page from the course site
        Download,   // the playlist, the segments, the merge, the files
    };

    LessonFailure() = default;
    // technical: the cause as the failing part wrote it.
    LessonFailure(Stage stage, const QString &technical);
    // A cause that is already plain words and has nothing technical behind it.
    static LessonFailure plain(const QString &words);
    // What the exception being handled means for a lesson: null for a cancel (the user
    // stopped, the window closes), else why it failed, with how long it was retried where
    // the fault may pass. Call it only inside a catch block.
    static LessonFailure from_current_exception();

    // The same summary with another technical text.
    LessonFailure with_technical(const QString &technical) const
    {
        LessonFailure failure = *this;
        failure.technical_ = technical;
        return failure;
    }

    // The fault may pass by itself (the network, a server that is busy): retried_ms says
    // how long it was tried.
    LessonFailure with_retries(qint64 retried_ms) const
    {
        LessonFailure failure = *this;
        failure.retried_ms_ = retried_ms;
        return failure;
    }
    bool transient() const { return retried_ms_ >= 0; }
    qint64 retried_ms() const { return retried_ms_; }
    // The summary with how long the lesson was tried: "（已重试 10 分钟）".
    LessonFailure with_time_tried(qint64 tried_ms) const;

    bool is_null() const { return summary_.isEmpty(); }
    QString summary() const { return summary_; }
    // The full text of the cause; equal to the summary when there is nothing more to say.
    QString technical() const { return technical_; }

private:
    static QString summarise(Stage stage, const QString &technical);

    QString summary_;
    QString technical_;
    qint64 retried_ms_ = -1;
};
