#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What a media file holds, read back with libavformat, for comparing a merged lesson
// with the stream it came from.
struct MediaFacts {
    QString error;       // why the file could not be read; empty when it was
    QString format;      // the demuxer's name, such as "mov,mp4,m4a,3gp,3g2,mj2" or "mpegts"
    QStringList streams; // each audio and video stream in order, as "video h264", "audio aac"
    // Per video packet, a checksum of its NAL units whatever their framing (start codes
    // in a transport stream, lengths in MP4), access unit delimiters left out.
    QList<QByteArray> video_packets;
    int audio_packets = 0;
    double duration = -1;        // seconds, as the container tells it
    double span = 0;             // seconds from the earliest packet's start to the latest one's end
    double first_time = 0;       // seconds, the earliest decoding time of any packet
    double longest_step = 0;     // seconds, the largest step between two packets of one stream
    bool increasing = true;      // every stream's decoding times rise strictly
    bool audio_has_config = true; // every AAC stream carries its AudioSpecificConfig
    bool index_in_front = false; // an MP4 whose moov box comes before its mdat box
};

MediaFacts read_media(const QString &path);
