#pragma once

// Lessons in the HLS forms a site may serve: AES-128 encrypted segments, fragmented MP4
// with initialisation sections, byte-range segments of one file, and master playlists with
// separate audio. The media are made by ffmpeg and openssl, served from 127.0.0.1, and the
// merged file is compared with the plain stream and read back by ffprobe.
//
// When ORVANTA_HLS_MEDIA names a folder, the media are kept there and taken from there on
// the next run: a run of the Linux build fills it for the Windows build's run under Wine,
// where a Windows QProcess never sees a Linux program's output or end, so no tool is run.

#include "mediafacts.h"
#include "mediahost.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

namespace hls_media {

extern const QString grade;
extern const QString lesson;
extern const QString lesson_id;
extern const QByteArray key1;
extern const QByteArray key2;
extern const QByteArray explicit_iv;

// The record's line for the lesson.
QByteArray lesson_record();
QString kept_media_folder();
// Runs a tool to its end; a failure (thrown) names the tool and its error output.
void run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray(),
         QByteArray *output = nullptr);
QByteArray openssl_encrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv);
double probed_duration(const QString &path);

struct Result {
    std::shared_ptr<QTemporaryDir> dir; // the save root, kept while the result is looked at
    QString cause; // empty on success
    QByteArray output;
    QByteArray record;
    QString output_path;
    QStringList lines;
    // What the lesson's cache folder holds afterwards, by the last path piece of each part's
    // address (sidecars left out).
    QStringList cache_files;
    // The downloader told that the recorded lesson's bytes were joined as they are.
    bool told_joined_as_is = false;
};

// Downloads the lesson at playlist_url into a save root of its own.
// meanwhile: called every few milliseconds while the lesson is on its way, with the path of
// its output.
// root_of_before: the save root of an earlier download, to start the lesson again; none: a new one.
Result download(const QString &playlist_url, const std::function<void(const QString &)> &meanwhile = {},
                const std::shared_ptr<QTemporaryDir> &root_of_before = {});
MediaFacts facts_of(const QByteArrayList &pieces);
// What keeps the output from being a good MP4 of the pieces; empty when nothing does.
QString remux_problem(const Result &result, const QByteArrayList &pieces);
QStringList lasting(QStringList source, int seconds);
QByteArray with_times(QByteArray ts, const std::function<qint64(qint64)> &change);
QByteArray with_box_size(QByteArray bytes, const QByteArray &type, quint32 size);
QByteArray without_timescale(QByteArray bytes, int track);
QByteArray with_fragment_time(QByteArray bytes, quint64 time);
QByteArray with_broken_adts_headers(QByteArray adts);

// The media of every kind of lesson, made once a run (or taken from the kept folder). A
// test class inherits it next to QObject and calls prepare_media() from initTestCase().
class HlsMediaFixture {
protected:
    void prepare_media();
    QByteArray media(const QString &name) const;
    QByteArray playlist(const QString &name) const { return media(name); }
    // The segments of a folder's playlist, joined.
    QByteArray joined(const QString &folder) const;
    void serve_folder(MediaHost &site, const QString &folder, const std::string &prefix) const;
    // The segments and playlists of every kind of lesson, made by ffmpeg.
    void make_media(const QString &folder);

    QTemporaryDir scratch_media_;
    QString media_; // the kept media's folder, or else the scratch one
    QList<QByteArray> plain_; // three TS segments of one second each
    double plain_seconds_ = 0;
};

} // namespace hls_media
