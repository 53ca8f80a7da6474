#pragma once

// One lesson downloaded by DownM3u8 into a fresh save root, against a MediaHost on
// 127.0.0.1, with its console lines captured: what the lesson-step suites share.

#include "consolecapture.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downm3u8.h"
#include "duplicateprompt.h"
#include "lessoncache.h"
#include "mediahost.h"
#include "shorttimeouts.h"
#include "testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace lesson_download {
extern const QString grade;
extern const QString lesson;
extern const QString lesson_id;

struct Outcome {
    bool failed = false;
    bool cancelled = false;
    QString cause;
};

template <typename Call>
Outcome outcome_of(Call call)
{
    Outcome outcome;
    try {
        call();
    } catch (const DownloadCancelled &) {
        outcome.cancelled = true;
    } catch (const DownloadError &error) {
        outcome.failed = true;
        outcome.cause = error.cause();
    }
    return outcome;
}

class ScriptedPrompt : public DuplicatePrompt {
public:
    DuplicateAnswer ask(QWidget *, const QString &) override
    {
        ++asked;
        return answer;
    }
    DuplicateAnswer answer = DuplicateAnswer::No;
    int asked = 0;
};

// A downloader on a fresh save root, with its console lines captured.
struct Downloader {
    explicit Downloader(DuplicatePrompt *prompt = nullptr)
        : root(dir.path() + QStringLiteral("/save")), down(root, prompt, short_timeouts())
    {
        QDir().mkpath(root);
    }

    QStringList lines() const { return console.lines(); }
    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    QByteArray read(const QString &relative) const { return read_file(path(relative)); }
    void write(const QString &relative, const QByteArray &bytes) const { write_file(path(relative), bytes); }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
    QStringList cache_entries() const
    {
        return QDir(path(QStringLiteral("cache"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                             QDir::Name);
    }
    QString output() const { return grade + QLatin1Char('/') + lesson + QStringLiteral(".mp4"); }
    // The lesson's own cache folder, relative to the save root.
    static QString lesson_cache(const QString &url, const QString &id = lesson_id)
    {
        return QStringLiteral("cache/") + LessonCache::key(id, url);
    }
    // The files of the lesson's cache folder but for the sidecars, by name.
    QStringList lesson_cache_files(const QString &url, const QString &id = lesson_id) const
    {
        QStringList files;
        const QDir folder(path(lesson_cache(url, id)));
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!LessonCache::is_sidecar_name(name) && name != LessonCache::marker_name())
                files << name;
        }
        return files;
    }
    // The same, each by the last path piece of its address (the hash taken out of its name),
    // and marked when the sidecar that makes it usable is missing.
    QStringList lesson_cache_entries(const QString &url, const QString &id = lesson_id) const
    {
        static const QRegularExpression hash(QStringLiteral("~[0-9a-f]{16}"));
        QStringList entries;
        for (const QString &name : lesson_cache_files(url, id)) {
            const bool noted = QFileInfo::exists(path(lesson_cache(url, id) + QLatin1Char('/') + LessonCache::sidecar_name(name)));
            entries << QString(name).remove(hash) + (noted ? QString() : QStringLiteral(" (no sidecar)"));
        }
        entries.sort();
        return entries;
    }
    // Where the segment at segment_url of the lesson at url is cached, relative to the save root.
    static QString cached(const QString &url, const QString &segment_url, const QString &id = lesson_id)
    {
        return lesson_cache(url, id) + QLatin1Char('/') + LessonCache::part_file_name(segment_url);
    }

    QTemporaryDir dir;
    QString root;
    ConsoleCapture console;
    DownM3u8 down;
};

// The lines of a download of the lesson named name, up to its segment `segments`.
QStringList download_lines(const QString &name, int segments);
// The segments of these tests are no media, so the merge joins their bytes as they are.
extern const QString joined_as_is;
// The lines of a lesson given up at segment `segments` after its sixth timed-out attempt.
QStringList given_up_lines(const QString &name, const QString &id, int segments);
// The lines of the merge and record of a lesson whose segments all arrived.
QStringList merge_lines(const QString &name, const QString &id);
// Serves a, b, c (c larger than the merge buffer) at /v/ and returns their bytes.
QList<QByteArray> put_three_segments(MediaHost &site);
} // namespace lesson_download
