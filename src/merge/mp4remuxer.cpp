#include "mp4remuxer.h"

#include "downloaderror.h"
#include "filecause.h"
#include "mediaio.h"
#include "muxerthread.h"
#include "outputfile.h"
#include "segmentjoiner.h"

#include <QFile>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {
// The containers a lesson comes in. Probing stops at these, so a stream that happens to
// look like some other format is never taken for one.
const char *const readable_formats = "mpegts,mov,aac,mp3,ac3,eac3,h264,hevc";

// Learning a video stream's parameters decodes a few of its pictures, and a decoder holds
// several pictures of the size its stream declares: a small segment can declare many
// streams of a huge size. The streams are capped, and the pictures probed together too:
// the video streams share this many pixels (two 4K pictures; each of 8 streams still
// gets more than 1080p).
constexpr unsigned max_media_streams = 8;
constexpr int64_t probed_pixels = 2 * 4096 * 2304;
// Any stream a lesson has, with room for data and caption streams beside its media.
constexpr int max_demuxed_streams = 32;
// Timestamps further out than this (about 30 years) are no lesson's.
constexpr int64_t max_timestamp_us = int64_t(1) << 50;
constexpr int64_t max_packet_us = int64_t(3600) * AV_TIME_BASE;

bool is_media(const AVCodecParameters *codec)
{
    return codec->codec_type == AVMEDIA_TYPE_VIDEO || codec->codec_type == AVMEDIA_TYPE_AUDIO;
}

// Whether the packet's times, where set, lie within max_timestamp_us of 0.
bool times_in_range(const AVPacket *packet, AVRational time_base)
{
    for (const int64_t time : {packet->dts, packet->pts}) {
        if (time == AV_NOPTS_VALUE)
            continue;
        const int64_t us = av_rescale_q_rnd(time, time_base, AV_TIME_BASE_Q,
                                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (us == INT64_MIN || us == INT64_MAX || us > max_timestamp_us || us < -max_timestamp_us)
            return false;
    }
    return true;
}

bool carried_in_mp4(AVCodecID codec)
{
    switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
        return true;
    default:
        return false;
    }
}

// How long one packet of the stream lasts when the stream does not say: an audio frame's
// samples, or one picture at the stream's frame rate; 0 when even that is unknown.
int64_t usual_duration(const AVStream *stream)
{
    const AVCodecParameters *codec = stream->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->sample_rate > 0) {
        int samples = codec->frame_size;
        if (samples <= 0)
            samples = codec->codec_id == AV_CODEC_ID_MP3 ? 1152
                      : codec->codec_id == AV_CODEC_ID_AAC ? 1024
                                                           : 1536; // AC-3, E-AC-3
        return av_rescale_q(samples, AVRational{1, codec->sample_rate}, stream->time_base);
    }
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 && rate.den > 0)
        return av_rescale_q(1, av_inv_q(rate), stream->time_base);
    return 0;
}

QString av_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct OutputFreer {
    void operator()(AVFormatContext *context) const { avformat_free_context(context); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// libavformat speaks on standard error of its own accord; the causes it gives are
// reported by the callers in their own lines instead.
void quiet_library()
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    Q_UNUSED(quiet);
}

// A file read through Qt for libavformat.
class FileSource {
public:
    explicit FileSource(const QString &path)
        : file_(path), io_([this](char *data, qint64 max) { return read(data, max); }, {},
                           [this](qint64 position) { return file_.seek(position) ? position : -1; },
                           [this] { return file_.size(); })
    {
    }
    bool open() { return file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    QString error() const { return file_.errorString(); }
    MediaIo &io() { return io_; }

private:
    qint64 read(char *data, qint64 max)
    {
        const qint64 got = file_.read(data, max);
        if (got < 0)
            throw DownloadError(FileCause::cannot_read(file_.fileName(), file_.errorString()));
        return got;
    }

    QFile file_;
    MediaIo io_;
};

// Opens the input of a context whose pb is set; null (with why) when it cannot.
Input open_input(AVFormatContext *context, MediaIo &io, QString *why)
{
    context->pb = io.context();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    // Without it the transport stream reader stops looking early and can leave a stream unparsed.
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    const int result = avformat_open_input(&context, nullptr, nullptr, &options); // frees context on failure
    av_dict_free(&options);
    Input input(result < 0 ? nullptr : context);
    io.rethrow();
    if (result < 0)
        *why = av_text(result);
    return input;
}

// Opens the segments' bytes, or a file that may hold them joined as they are, reading only
// the formats the merge knows and at most as many streams as it demuxes.
Input open_wary_input(MediaIo &io, QString *why)
{
    AVFormatContext *context = avformat_alloc_context();
    if (!context)
        throw std::bad_alloc();
    context->format_whitelist = av_strdup(readable_formats);
    context->max_streams = max_demuxed_streams;
    return open_input(context, io, why);
}

// Learns the streams' parameters, each video stream decoding pictures of at most
// pixels_per_picture pixels.
int find_stream_info(AVFormatContext *input, int64_t pixels_per_picture)
{
    std::vector<AVDictionary *> probe_options(input->nb_streams, nullptr);
    for (AVDictionary *&options : probe_options)
        av_dict_set_int(&options, "max_pixels", pixels_per_picture, 0);
    const int result = avformat_find_stream_info(input, probe_options.data());
    for (AVDictionary *&options : probe_options)
        av_dict_free(&options);
    return result;
}

// The pictures' share of probed_pixels for the streams of an input that may be any media:
// those not known to be audio count as video.
int64_t pixels_per_picture_of(const AVFormatContext *input)
{
    unsigned video_streams = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            ++video_streams;
    }
    return probed_pixels / std::max(1u, video_streams);
}

// The faststart pass of the MP4 muxer reads the file it wrote once more from its start:
// it is opened again through Qt.
struct Reopened {
    QString path;
    std::vector<std::unique_ptr<FileSource>> files;
};

int reopen(AVFormatContext *context, AVIOContext **io, const char *, int flags, AVDictionary **)
{
    auto *reopened = static_cast<Reopened *>(context->opaque);
    if (flags & AVIO_FLAG_WRITE)
        return AVERROR(EPERM);
    auto file = std::make_unique<FileSource>(reopened->path);
    if (!file->open())
        return AVERROR(EIO);
    *io = file->io().context();
    reopened->files.push_back(std::move(file));
    return 0;
}

int close_reopened(AVFormatContext *context, AVIOContext *io)
{
    auto &files = static_cast<Reopened *>(context->opaque)->files;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [io](const std::unique_ptr<FileSource> &file) { return file->io().context() == io; }),
                files.end());
    return 0;
}

// Watches a transport stream's program tables as the stream goes by: the streams of a
// program that its first table lists (by PID and type) must stay those. libavformat keeps
// a stream's codec once it has seen it, so a segment whose PID carries another codec
// (or audio where there was video) would have its packets put into the wrong track.
class ProgramWatch {
public:
    // Takes the stream's next bytes. Whole packets are looked at where they lie; only one
    // split between two reads is put together first.
    void see(const char *data, qint64 size)
    {
        const auto *bytes = reinterpret_cast<const quint8 *>(data);
        qint64 i = 0;
        while (i < size && !changed_) {
            if (held_ > 0) {
                const qint64 take = std::min<qint64>(packet_bytes - held_, size - i);
                std::copy(bytes + i, bytes + i + take, split_ + held_);
                held_ += int(take);
                i += take;
                if (held_ == packet_bytes) {
                    look_at_packet(split_);
                    held_ = 0;
                }
            } else if (bytes[i] != sync_byte) {
                ++i; // out of step (a stream that is no transport stream, or bytes lost)
            } else if (size - i >= packet_bytes) {
                look_at_packet(bytes + i);
                i += packet_bytes;
            } else {
                std::copy(bytes + i, bytes + size, split_);
                held_ = int(size - i);
                i = size;
            }
        }
    }
    bool changed() const { return changed_; }

private:
    static constexpr int packet_bytes = 188;
    static constexpr quint8 sync_byte = 0x47;

    void look_at_packet(const quint8 *packet)
    {
        const int adaptation = packet[3] >> 4 & 3;
        if (!(packet[1] & 0x40) || adaptation == 0 || adaptation == 2)
            return; // only tables that start in this packet are read
        const int pid = (packet[1] & 0x1f) << 8 | packet[2];
        if (pid != 0 && !table_pids_.count(pid))
            return; // media, or a table not followed
        int at = adaptation == 3 ? 5 + packet[4] : 4;
        if (at >= packet_bytes)
            return;
        at += 1 + packet[at]; // the pointer field
        if (at + 3 > packet_bytes)
            return;
        const quint8 *section = packet + at;
        const int end = at + 3 + ((section[1] & 0x0f) << 8 | section[2]) - 4; // before the CRC
        if (end > packet_bytes)
            return; // a table spread over packets is not followed
        if (pid == 0 && section[0] == 0x00) {
            for (int entry = at + 8; entry + 4 <= end; entry += 4) {
                if ((packet[entry] << 8 | packet[entry + 1]) != 0)
                    table_pids_.insert((packet[entry + 2] & 0x1f) << 8 | packet[entry + 3]);
            }
        } else if (section[0] == 0x02 && table_pids_.count(pid) && at + 12 <= end) {
            std::set<std::pair<int, int>> streams;
            int entry = at + 12 + ((section[10] & 0x0f) << 8 | section[11]);
            while (entry + 5 <= end) {
                streams.insert({(packet[entry + 1] & 0x1f) << 8 | packet[entry + 2], packet[entry]});
                entry += 5 + ((packet[entry + 3] & 0x0f) << 8 | packet[entry + 4]);
            }
            const auto first = programs_.find(pid);
            if (first == programs_.end())
                programs_.emplace(pid, std::move(streams));
            else if (first->second != streams)
                changed_ = true;
        }
    }

    quint8 split_[packet_bytes] = {}; // a packet split between two reads, as far as it came
    int held_ = 0;
    std::set<int> table_pids_;
    std::map<int, std::set<std::pair<int, int>>> programs_; // per table PID: (PID, stream type)
    bool changed_ = false;
};

// Moves each packet onto one continuous, increasing timeline. A stream's clock that jumps
// back, or forward by more than the longest gap, or that passes a segment marked as a
// discontinuity, starts a new stretch that goes on where the timeline had got to; the other
// streams, meeting the same jump, join that stretch, so they stay together.
class Timeline {
public:
    Timeline(int64_t longest_gap_us, std::vector<int> discontinuities)
        : longest_gap_us_(longest_gap_us), discontinuities_(std::move(discontinuities))
    {
    }

    void add_stream(AVRational time_base) { streams_.push_back(Stream{time_base}); }
    void set_start(int64_t start_us) { stretches_.assign(1, Stretch{-start_us, -1}); }

    // part: the segment the packet came from (-1: not known).
    void place(int stream_index, AVPacket *packet, int part)
    {
        Stream &stream = streams_[size_t(stream_index)];
        if (packet->dts == AV_NOPTS_VALUE)
            packet->dts = packet->pts;
        if (packet->pts == AV_NOPTS_VALUE)
            packet->pts = packet->dts;
        const int64_t dts_us = av_rescale_q(packet->dts, stream.time_base, AV_TIME_BASE_Q);
        if (stretches_.empty())
            stretches_.push_back(Stretch{-dts_us, -1});
        if (stream.stretch < 0)
            stream.stretch = int(stretches_.size()) - 1;
        const int crossed = discontinuity_crossed(stream.part, part);
        if (part > stream.part)
            stream.part = part;
        if (stream.next_us != AV_NOPTS_VALUE) {
            const int latest = int(stretches_.size()) - 1;
            if (crossed >= 0) {
                if (stretches_.back().discontinuity != crossed)
                    stretches_.push_back(Stretch{end_us_ - dts_us, crossed});
                stream.stretch = int(stretches_.size()) - 1;
            } else if (!fits(stream, dts_us + stretches_[size_t(stream.stretch)].offset_us)) {
                if (!(latest > stream.stretch && fits(stream, dts_us + stretches_.back().offset_us)))
                    stretches_.push_back(Stretch{end_us_ - dts_us, -1});
                stream.stretch = int(stretches_.size()) - 1;
            }
        }
        const int64_t offset =
            av_rescale_q(stretches_[size_t(stream.stretch)].offset_us, AV_TIME_BASE_Q, stream.time_base);
        packet->dts += offset;
        packet->pts += offset;
        stream.next_us = av_rescale_q(packet->dts + std::max<int64_t>(packet->duration, 0), stream.time_base,
                                      AV_TIME_BASE_Q);
        end_us_ = std::max(end_us_, stream.next_us);
    }

private:
    struct Stream {
        AVRational time_base;
        int stretch = -1;
        int part = -1;
        int64_t next_us = AV_NOPTS_VALUE; // where the stream's next packet is due
    };
    struct Stretch {
        int64_t offset_us;  // added to the times of its packets
        int discontinuity;  // the segment marked as a discontinuity that began it, or -1
    };
    static constexpr int64_t back_tolerance_us = 500000;

    bool fits(const Stream &stream, int64_t placed_us) const
    {
        return placed_us >= stream.next_us - back_tolerance_us && placed_us <= stream.next_us + longest_gap_us_;
    }

    // The last segment marked as a discontinuity after segment from, up to segment to; -1 if none.
    int discontinuity_crossed(int from, int to) const
    {
        if (from < 0 || to <= from)
            return -1;
        const auto after = std::upper_bound(discontinuities_.begin(), discontinuities_.end(), to);
        if (after == discontinuities_.begin() || *(after - 1) <= from)
            return -1;
        return *(after - 1);
    }

    int64_t longest_gap_us_;
    std::vector<int> discontinuities_; // ascending
    std::vector<Stream> streams_;
    std::vector<Stretch> stretches_;
    int64_t end_us_ = 0;
};

// The parts marked as a discontinuity, in ascending order.
std::vector<int> discontinuities_of(const SegmentJoiner &input)
{
    std::vector<int> discontinuities;
    for (int k = 0; k < input.part_count(); ++k) {
        if (input.part(k).segment.discontinuity)
            discontinuities.push_back(k);
    }
    return discontinuities;
}
} // namespace

Mp4Remuxer::Mp4Remuxer(double longest_gap_seconds, double playlist_seconds, std::function<qint64()> input_bytes)
    : longest_gap_seconds_(longest_gap_seconds), playlist_seconds_(playlist_seconds), input_bytes_(std::move(input_bytes))
{
    quiet_library();
}

qint64 Mp4Remuxer::index_room(const AVFormatContext *input, qint64 input_bytes) const
{
    if (!index_room_allowed_ || playlist_seconds_ <= 0)
        return 0;
    // An index holds a few bytes per packet (its size, its place, its time when that is
    // irregular): 24 is ample. The packets are counted from the playlist's length, with a
    // tenth to spare, and each stream's packet rate.
    constexpr double bytes_per_packet = 24;
    constexpr double unknown_frame_rate = 60;
    double packets = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *stream = input->streams[i];
        const AVCodecParameters *codec = stream->codecpar;
        double rate = 0;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->sample_rate > 0) {
            rate = double(codec->sample_rate) / double(codec->frame_size > 0 ? codec->frame_size : 1024);
        } else if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVRational fps = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            rate = fps.num > 0 && fps.den > 0 ? av_q2d(fps) : unknown_frame_rate;
            rate = std::min(rate, 240.0);
        }
        packets += playlist_seconds_ * 1.1 * rate + 16;
    }
    const double room = packets * bytes_per_packet + 4096;
    // Room that would make the file noticeably larger is not worth the pass it saves.
    if (room > double(input_bytes) / 50 || room > double(std::numeric_limits<int>::max()))
        return 0;
    return qint64(room);
}

// One remux of an input into an output, step by step. Its members go in the reverse of
// their order: the packet and the muxer's thread before the output's context, the output
// before the input, so that every step's resources are freed on every path.
class Mp4Remuxer::Run {
public:
    Run(Mp4Remuxer &remuxer, SegmentJoiner &input, OutputFile &output);

    // Each step returns why the stream cannot be put into an MP4, or an empty text to go on.
    QString open_input();
    void make_output();
    QString map_streams();
    QString write_header();
    QString copy_packets();
    QString finish();

private:
    QString fit_packet(int index);
    static QString programs_changed() { return tr("分段中途换了音视频流（节目表中的流或编码变了）"); }

    Mp4Remuxer &remuxer_;
    SegmentJoiner &input_;
    OutputFile &output_;
    ProgramWatch programs_;
    MediaIo in_io_;
    Input in_;
    unsigned video_streams_ = 0;
    int64_t pixels_per_picture_ = 0;
    Reopened reopened_;
    MediaIo out_io_;
    std::unique_ptr<AVFormatContext, OutputFreer> out_;
    Timeline timeline_;
    std::vector<int> carried_;  // per input stream, its output stream or -1
    std::vector<bool> unknown_; // audio or video that told too little
    qint64 input_bytes_ = 0;
    qint64 room_ = 0;
    std::unique_ptr<MuxerThread> muxer_;
    std::vector<int64_t> last_dts_out_;
    std::vector<int64_t> due_dts_; // in the input stream's time base
    std::unique_ptr<AVPacket, PacketFreer> packet_;
};

Mp4Remuxer::Run::Run(Mp4Remuxer &remuxer, SegmentJoiner &input, OutputFile &output)
    : remuxer_(remuxer), input_(input), output_(output),
      in_io_(
          [this](char *data, qint64 max) {
              const qint64 got = input_.read(data, max);
              programs_.see(data, got);
              return got;
          },
          {}),
      reopened_{output.partial_path(), {}},
      out_io_({},
              [this](const char *data, qint64 size) {
                  if (remuxer_.between_writes)
                      remuxer_.between_writes();
                  output_.write(data, size);
              },
              [this](qint64 position) {
                  output_.seek(position);
                  return position;
              },
              [this] { return output_.size(); }),
      timeline_(int64_t(std::min(remuxer.longest_gap_seconds_, 1e6) * AV_TIME_BASE), discontinuities_of(input))
{
}

QString Mp4Remuxer::Run::open_input()
{
    QString why;
    in_ = open_wary_input(in_io_, &why);
    if (!in_)
        return tr("认不出分段的格式");
    // Only the streams that may go into the MP4 are probed: audio, video and those of a
    // kind not yet known; the rest are never read.
    unsigned media_streams = 0;
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        AVStream *stream = in_->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_UNKNOWN || is_media(stream->codecpar)) {
            ++media_streams;
            if (type != AVMEDIA_TYPE_AUDIO)
                ++video_streams_;
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    if (media_streams > max_media_streams)
        return tr("分段中有 %1 路音视频流，最多只能处理 %2 路").arg(media_streams).arg(max_media_streams);
    pixels_per_picture_ = probed_pixels / std::max(1u, video_streams_);
    const int result = find_stream_info(in_.get(), pixels_per_picture_);
    in_io_.rethrow();
    if (result < 0)
        return tr("读不出分段中的音视频流（%1）").arg(av_text(result));
    return QString();
}

void Mp4Remuxer::Run::make_output()
{
    AVFormatContext *context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr) < 0 || !context)
        throw std::bad_alloc();
    out_.reset(context);
    out_->pb = out_io_.context();
    out_->url = av_strdup(output_.partial_path().toUtf8().constData());
    out_->opaque = &reopened_;
    out_->io_open = &reopen;
    out_->io_close2 = &close_reopened;
}

QString Mp4Remuxer::Run::map_streams()
{
    carried_.assign(in_->nb_streams, -1);
    unknown_.assign(in_->nb_streams, false);
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        const AVStream *stream = in_->streams[i];
        const AVCodecParameters *codec = stream->codecpar;
        // Timed metadata and captions have no place in the file; a stream that was
        // announced but never carried a packet tells too little to be written (should
        // one turn up after all, the stream cannot be put into an MP4 as it is).
        if (!is_media(codec))
            continue;
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO ? codec->width <= 0 || codec->height <= 0 : codec->sample_rate <= 0) {
            unknown_[i] = true;
            continue;
        }
        if (!carried_in_mp4(codec->codec_id))
            return tr("MP4 中放不下 %1 编码的流").arg(QString::fromUtf8(avcodec_get_name(codec->codec_id)));
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && int64_t(codec->width) * codec->height > pixels_per_picture_)
            return tr("视频画面 %1×%2 过大：%3 路视频时每路最多 %4 像素")
                .arg(codec->width)
                .arg(codec->height)
                .arg(std::max(1u, video_streams_))
                .arg(pixels_per_picture_);
        if (out_->nb_streams >= max_media_streams)
            return tr("分段中的音视频流多于 %1 路").arg(max_media_streams);
        AVStream *copy = avformat_new_stream(out_.get(), nullptr);
        if (!copy || avcodec_parameters_copy(copy->codecpar, codec) < 0)
            throw std::bad_alloc();
        copy->codecpar->codec_tag = 0;
        copy->time_base = stream->time_base;
        carried_[i] = copy->index;
        timeline_.add_stream(stream->time_base);
    }
    if (out_->nb_streams == 0)
        return tr("分段中没有音频或视频");
    if (in_->start_time != AV_NOPTS_VALUE)
        timeline_.set_start(in_->start_time);
    return QString();
}

QString Mp4Remuxer::Run::write_header()
{
    AVDictionary *options = nullptr;
    input_bytes_ = remuxer_.input_bytes_();
    room_ = remuxer_.index_room(in_.get(), input_bytes_);
    if (room_ > 0)
        av_dict_set_int(&options, "moov_size", room_, 0);
    else
        av_dict_set(&options, "movflags", "+faststart", 0);
    const int result = avformat_write_header(out_.get(), &options);
    av_dict_free(&options);
    out_io_.rethrow();
    if (result < 0)
        return tr("无法写出 MP4 的文件头（%1）").arg(av_text(result));
    return QString();
}

QString Mp4Remuxer::Run::copy_packets()
{
    // A stream of a high rate is written on a thread of its own while this one reads and
    // parses on. At usual rates the hand-over costs about as much as it saves.
    constexpr double rate_worth_a_thread = 512 * 1024; // bytes per second, about 4 Mbit/s
    const double seconds = remuxer_.playlist_seconds_;
    muxer_ = std::make_unique<MuxerThread>(out_.get(),
                                           seconds > 0 && double(input_bytes_) / seconds >= rate_worth_a_thread);
    last_dts_out_.assign(out_->nb_streams, AV_NOPTS_VALUE);
    due_dts_.assign(out_->nb_streams, AV_NOPTS_VALUE);
    packet_.reset(av_packet_alloc());
    if (!packet_)
        throw std::bad_alloc();
    for (;;) {
        const int result = av_read_frame(in_.get(), packet_.get());
        in_io_.rethrow();
        if (result == AVERROR_EOF)
            break;
        if (result < 0)
            return tr("读分段时出错（%1）").arg(av_text(result));
        // A transport stream may announce a stream only after the first look at it.
        const size_t from = size_t(packet_->stream_index);
        const int index = from < carried_.size() ? carried_[from] : -1;
        if (index < 0) {
            if (from < unknown_.size() && unknown_[from])
                return tr("分段中有一路音视频流读不出参数");
            // Audio or video that the first look did not find would be left out.
            if (from >= carried_.size() && is_media(in_->streams[packet_->stream_index]->codecpar))
                return tr("分段中途出现了新的音视频流");
            av_packet_unref(packet_.get());
            continue;
        }
        const QString why = fit_packet(index);
        if (!why.isEmpty())
            return why;
        if (programs_.changed())
            return programs_changed();
        // ADTS AAC is turned into plain AAC frames by the muxer itself (aac_adtstoasc).
        if (!muxer_->write(packet_.get()))
            break; // the muxer failed: finish() tells how
    }
    return QString();
}

// Checks the packet against the output stream it goes to (index), and moves its times onto
// the timeline in that stream's time base.
QString Mp4Remuxer::Run::fit_packet(int index)
{
    AVPacket *packet = packet_.get();
    const AVStream *stream = in_->streams[packet->stream_index];
    const AVCodecID codec = stream->codecpar->codec_id;
    if (codec != out_->streams[index]->codecpar->codec_id)
        return tr("分段中途换了编码（%1 换成 %2）")
            .arg(QString::fromUtf8(avcodec_get_name(out_->streams[index]->codecpar->codec_id)),
                 QString::fromUtf8(avcodec_get_name(codec)));
    // Audio frames split from one PES packet after the first carry no time of their
    // own: each follows the one before. A stream that never gives a time has none.
    if (!times_in_range(packet, stream->time_base))
        return tr("分段中的时间戳超出范围");
    int64_t &due = due_dts_[size_t(index)];
    if (packet->dts == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE) {
        if (due == AV_NOPTS_VALUE)
            return tr("分段中有不带时间戳的数据包");
        packet->dts = packet->pts = due;
    }
    // A packet said to last longer than any lesson would push the timeline out of range.
    const auto too_long = [stream](int64_t duration) {
        return av_rescale_q(duration, stream->time_base, AV_TIME_BASE_Q) > max_packet_us;
    };
    if (packet->duration <= 0 || too_long(packet->duration))
        packet->duration = usual_duration(stream);
    if (too_long(packet->duration))
        packet->duration = 0;
    due = (packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts) + packet->duration;
    timeline_.place(index, packet, packet->pos >= 0 ? input_.part_at(packet->pos) : -1);
    packet->stream_index = index;
    packet->pos = -1;
    av_packet_rescale_ts(packet, stream->time_base, out_->streams[index]->time_base);
    // Never the same time twice (times that differ can meet in the muxer's coarser
    // time base), nor a frame shown before it is decoded.
    int64_t &last_dts = last_dts_out_[size_t(index)];
    if (last_dts != AV_NOPTS_VALUE && packet->dts <= last_dts)
        packet->dts = last_dts + 1;
    packet->pts = std::max(packet->pts, packet->dts);
    last_dts = packet->dts;
    return QString();
}

QString Mp4Remuxer::Run::finish()
{
    if (programs_.changed())
        return programs_changed();
    int result = muxer_->finish();
    out_io_.rethrow();
    if (result < 0)
        return tr("无法写入 MP4（%1）").arg(av_text(result));
    result = av_write_trailer(out_.get());
    out_io_.rethrow();
    for (const auto &file : reopened_.files)
        file->io().rethrow();
    if (result < 0) {
        remuxer_.index_room_ran_out_ = room_ > 0;
        return tr("无法写完 MP4（%1）").arg(av_text(result));
    }
    return QString();
}

QString Mp4Remuxer::remux(SegmentJoiner &input, OutputFile &output)
{
    Run run(*this, input, output);
    QString why = run.open_input();
    if (why.isEmpty()) {
        run.make_output();
        why = run.map_streams();
    }
    if (why.isEmpty())
        why = run.write_header();
    if (why.isEmpty())
        why = run.copy_packets();
    if (why.isEmpty())
        why = run.finish();
    return why;
}

double Mp4Remuxer::duration_seconds(const QString &path, QString *why)
{
    quiet_library();
    FileSource source(path);
    if (!source.open()) {
        *why = FileCause::cannot_read(path, source.error());
        return -1;
    }
    try {
        // The file may be the segments' bytes joined as they are: read as warily as they were.
        const Input in = open_wary_input(source.io(), why);
        if (!in)
            return -1;
        if (in->duration == AV_NOPTS_VALUE) {
            find_stream_info(in.get(), pixels_per_picture_of(in.get()));
            source.io().rethrow();
        }
        if (in->duration == AV_NOPTS_VALUE || in->duration <= 0) {
            *why = tr("文件中没有时长");
            return -1;
        }
        return double(in->duration) / AV_TIME_BASE;
    } catch (const DownloadError &error) {
        *why = error.cause();
        return -1;
    }
}

QString Mp4Remuxer::stream_parameters(SegmentJoiner &input)
{
    quiet_library();
    MediaIo io([&input](char *data, qint64 max) { return input.read(data, max); }, {});
    QString why;
    const Input in = open_wary_input(io, &why);
    if (!in)
        return QString();
    const int result = find_stream_info(in.get(), pixels_per_picture_of(in.get()));
    io.rethrow();
    if (result < 0)
        return QString();
    QStringList streams;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters *codec = in->streams[i]->codecpar;
        if (!is_media(codec))
            continue;
        QString text = QString::fromUtf8(avcodec_get_name(codec->codec_id));
        if (codec->profile != FF_PROFILE_UNKNOWN) {
            const char *profile = avcodec_profile_name(codec->codec_id, codec->profile);
            text += QLatin1Char(' ') + (profile ? QString::fromUtf8(profile) : QString::number(codec->profile));
        }
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            text += QStringLiteral(" %1×%2").arg(codec->width).arg(codec->height);
        } else {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 24, 100)
            const int channels = codec->ch_layout.nb_channels;
#else
            const int channels = codec->channels;
#endif
            text += QStringLiteral(" %1 Hz %2 声道").arg(codec->sample_rate).arg(channels);
        }
        streams << text;
    }
    return streams.join(QStringLiteral("，"));
}
