#pragma once

// The window walk of the fault suites: the lessons' pages on the course site, their
// playlists and segments on a MediaHost reached directly, a save root some folders deep in
// a scratch folder (so a test can see what is written outside it), and what the walk's
// one message says of the failed lessons.

#include "filenames.h"
#include "lessoncache.h"
#include "mediahost.h"
#include "modalanswerer.h"
#include "walkfixture.h"

#include <QMap>

// The end box's first line, over the failed lessons.
QString failed_headline(int failed);

class FaultWalkFixture : protected WalkFixture {
protected:
    void set_up();
    void tear_down();
    // Publishes a lesson: its page on the course site, its playlist and segments on the media host.
    void publish(const QString &id, const QString &heading, const QStringList &uris, int segment_size = 1500);
    void open_window(const QStringList &weeks);
    // Presses start and returns, once the walk is over, the console lines it printed. A
    // ModalAnswerer made before answers its message boxes.
    QStringList press_start();
    // The technical causes of the failed lessons, after checking the one message the walk
    // ended with; a marker in angle brackets when that message is missing or wrong.
    QStringList failure_causes(const ModalAnswerer &answerer) const;
    void choose_every_lesson();
    QString file_name(const QString &id) const
    {
        for (const SelectionEntry &entry : window_->dict_subject.entries()) {
            if (entry.path.endsWith(QLatin1Char('/') + id + QStringLiteral(".html")))
                return entry.file_name;
        }
        return QString();
    }
    QString output(const QString &id) const
    {
        return root_ + QLatin1Char('/') + kGrade + QLatin1Char('/') + FileNames::output_file_name(file_name(id), id);
    }

    // The name of a published lesson's segment in its cache folder.
    QString cached_name(const QString &id, const QString &uri) const
    {
        return LessonCache::part_file_name(media_->url("/hls/" + id.toStdString() + "/" + uri.toStdString()));
    }

    // The name of a published lesson's own folder in the cache.
    QString cache_key(const QString &id) const
    {
        return LessonCache::key(id, media_->url("/hls/" + id.toStdString() + "/index.m3u8"));
    }

    std::unique_ptr<QTemporaryDir> temp_;
    std::unique_ptr<MediaHost> media_;
    QMap<QString, QByteArray> expected_output_;
};
