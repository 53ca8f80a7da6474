/*
 * Takes a lesson from the look-up in the record to the joined, recorded file. down_message_box
 * settles whether the lesson is downloaded, from the record and the answers in yes_to_all and
 * again_, and hands it to get_m3u8, which runs the playlist, cache, segment walk and merge in a
 * fixed order. Every stage shares cancelled_; walk_ and merge_ point at the running stages so that
 * cancel() can reach them from an event handler. ask_ahead, where used, has to run before the
 * first lesson.
 */
#include "downm3u8.h"

#include "console.h"
#include "downloadcancelled.h"
#include "downloaderror.h"
#include "downloadobserver.h"
#include "duplicateprompt.h"
#include "filecause.h"
#include "filenames.h"
#include "filesafety.h"
#include "freespacecheck.h"
#include "httpengine.h"
#include "lessoncache.h"
#include "lessonmerge.h"
#include "lessonstream.h"
#include "recordfile.h"
#include "segmentwalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QVector>

namespace {

// The lesson's size where the playlist gives every segment's byte range, else -1.
qint64 ranged_size(const LessonStream &stream)
{
    // Lengths of 1000 and 500 give 1500, while a single segment without a range makes the whole
    // sum unknown.
    qint64 size = 0;
    for (const PlaylistSegment &segment : stream.segments()) {
        if (!segment.range.is_set())
            return -1;
        size += segment.range.length;
    }
    // An empty playlist would sum to 0, which get_m3u8 would report as a known size.
    return stream.segments().isEmpty() ? -1 : size;
}
// Stands in when no observer is set: its calls do nothing, so observer_ is never null and is used
// without a test.
DownloadObserver nobody_listens;
} // namespace

// What a lesson's run is made of: a fetch for each segment of the playlist, and the part
// the merge reads from it, in playlist order.
struct DownM3u8::LessonJob {
    // Both lists are filled in step by build_job, so an index k means the same segment in each.
    // The segment_ready handler relies on this.
    QVector<SegmentWalk::Segment> fetches;
    QVector<SegmentJoiner::Part> parts;
};

// own_engine_ is declared before engine_ and fetch_, so it exists when they are set up from it and
// outlives fetch_ on destruction. Keep that member order.
DownM3u8::DownM3u8(const QString &download_path, DuplicatePrompt *prompt, const FetchSettings &settings)
    : download_path(download_path), prompt_(prompt), observer_(&nobody_listens),
      own_engine_(std::make_unique<HttpEngine>(settings)),
      engine_(own_engine_.get()), fetch_(*engine_)
{
}

DownM3u8::DownM3u8(const QString &download_path, DuplicatePrompt *prompt, HttpEngine &engine)
    : download_path(download_path), prompt_(prompt), observer_(&nobody_listens), engine_(&engine), fetch_(engine)
{
}

// Defined here because the header only forward-declares HttpEngine, and the unique_ptr needs the
// complete type to delete it.
DownM3u8::~DownM3u8() = default;

void DownM3u8::set_observer(DownloadObserver *observer)
{
    observer_ = observer ? observer : &nobody_listens;
}

void DownM3u8::down_message_box(QWidget *obj, const QString &m3u8_url, const QString &subject_id,
                                const QString &subject_name, const QString &path, const QStringList &earlier_names)
{
    // cancelled_ is never reset, so one cancel() refuses every later lesson of this object.
    if (cancelled_)
        throw DownloadCancelled();
    if (!exist_id(subject_id, QStringList{subject_name} + earlier_names)) {
        get_m3u8(m3u8_url, subject_id, subject_name, path);
        return;
    }
    // Used as it stands only when a remembered answer exists and nothing was asked ahead: 2
    // downloads again, 1 skips. The branches below replace it in the other cases.
    bool again = yes_to_all == 2;
    if (asked_ahead_) {
        // Recorded since the questions (another program on the same record) counts as
        // answered 跳过: nothing downloaded is overwritten without a word from the user.
        again = again_.value(subject_id, false);
    } else if (yes_to_all == 0) {
        const DuplicatePrompt::Answer answer = ask_about(obj, subject_name);
        // The prompt ran its own event loop, in which the window may have been closed.
        if (cancelled_)
            throw DownloadCancelled();
        // The question offers Yes for skipping, so the two No answers are the ones that download
        // again.
        again = answer == DuplicatePrompt::Answer::No || answer == DuplicatePrompt::Answer::NoToAll;
    }
    if (!again) {
        skip_lesson(subject_name);
        return;
    }
    print(QStringLiteral("重复下载：") + subject_name);
    get_m3u8(m3u8_url, subject_id, subject_name, path);
}

DuplicatePrompt::Answer DownM3u8::ask_about(QWidget *parent, const QString &subject_name)
{
    const QString yes = prompt_ ? prompt_->yes_text() : QStringLiteral("Yes");
    const QString text = QStringLiteral("课程【") + subject_name + QStringLiteral("】已下载。\n    点击【") + yes +
                         QStringLiteral("】跳过下载。");
    const DuplicatePrompt::Answer answer = prompt_ ? prompt_->ask(parent, text) : DuplicatePrompt::Answer::No;
    // Only the two answers for all are remembered; a plain Yes or No leaves yes_to_all at 0, and
    // the next recorded lesson is asked about again.
    if (answer == DuplicatePrompt::Answer::YesToAll)
        yes_to_all = 1;
    else if (answer == DuplicatePrompt::Answer::NoToAll)
        yes_to_all = 2;
    return answer;
}

void DownM3u8::ask_ahead(QWidget *parent, const QVector<RecordKey> &lessons)
{
    // Set before any early return: even when no question was put, down_message_box must not open a
    // prompt later in the walk.
    asked_ahead_ = true;
    // Without a record nothing is recorded; it is made when the first lesson looks it up.
    if (!QFileInfo::exists(download_path + QStringLiteral("/ydown.txt")))
        return;
    for (const RecordKey &lesson : lessons) {
        if (cancelled_ || lesson.file_names.isEmpty())
            return;
        try {
            // A lesson that is not recorded gets no entry in again_, which is how skips() tells it
            // from one answered with skip.
            if (!exist_id(lesson.id, lesson.file_names))
                continue;
        } catch (const DownloadError &) {
            continue; // the lesson fails on it at its turn, with the cause
        }
        if (yes_to_all == 0) {
            const DuplicatePrompt::Answer answer = ask_about(parent, lesson.file_names.first());
            again_.insert(lesson.id, answer == DuplicatePrompt::Answer::No || answer == DuplicatePrompt::Answer::NoToAll);
        } else {
            // An answer for all covers the rest without a prompt: if the second of three recorded
            // lessons is answered NoToAll, the third is entered as true here.
            again_.insert(lesson.id, yes_to_all == 2);
        }
    }
}

bool DownM3u8::skips(const QString &subject_id) const
{
    // The contains() test matters: value() also gives false for an id without an entry, and a new
    // lesson would then be skipped.
    return asked_ahead_ && again_.contains(subject_id) && !again_.value(subject_id);
}

void DownM3u8::skip_lesson(const QString &subject_name)
{
    print(QStringLiteral("跳过已下载：") + subject_name);
    observer_->lesson_skipped();
}

// The three belong together: asked_ahead_ without again_ would make down_message_box skip every
// recorded lesson.
void DownM3u8::keep_answers_of(const DownM3u8 &earlier)
{
    yes_to_all = earlier.yes_to_all;
    asked_ahead_ = earlier.asked_ahead_;
    again_ = earlier.again_;
}

bool DownM3u8::exist_id(const QString &subject_id, const QStringList &file_names)
{
    RecordFile record(download_path + QStringLiteral("/ydown.txt"));
    const RecordFile::Lookup lookup = record.find_id(subject_id, file_names);
    if (lookup.cut_bytes > 0)
        print(QStringLiteral("下载记录的最后一行在上次写入时中断，已删去这%1个字节。").arg(lookup.cut_bytes));
    return lookup.found;
}

void DownM3u8::get_m3u8(const QString &m3u8_url, const QString &subject_id, const QString &subject_name,
                        const QString &path)
{
    LessonStream stream(fetch_, cancelled_);
    // The playlist and the space check come before this method makes its folders, so a failure in
    // either leaves no empty lesson folder behind.
    stream.load(m3u8_url);
    FreeSpaceCheck(fetch_, cancelled_).require(download_path, stream);
    const QString cache_root = create_dir(LessonCache::root_name());
    const QString grade = create_dir(path);
    // The lesson's own folder: kept when the lesson fails, is given up or cut off, so that
    // the next start fetches only the segments still missing.
    LessonCache cache(cache_root, LessonCache::key(subject_id, m3u8_url));
    cache.open();

    print(QStringLiteral("开始下载:"));
    print(subject_name);
    observer_->lesson_started(stream.segments().size());
    if (const qint64 size = ranged_size(stream); size >= 0)
        observer_->lesson_size_known(size);

    // The order of these three steps matters. Outdated parts must be discarded before any is
    // accepted for reuse, and build_job needs the key bytes that fetch_keys_and_sections obtains.
    check_cache_current(stream, cache);
    fetch_keys_and_sections(stream, cache);
    const LessonJob job = build_job(stream, cache);
    // The merge reads each segment as soon as it is whole, while later ones are still on
    // their way.
    const QStringList names_in_grade =
        QDir(grade).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString output =
        grade + QLatin1Char('/') + FileNames::output_file_name(subject_name, subject_id, names_in_grade);
    LessonMerge merge(job.parts, stream.keys(), output);
    merge.start();
    merge_ = &merge;
    // Clears merge_ on every way out, exceptions included. Being declared after merge, it is
    // destroyed first, so cancel() never finds a pointer to a destroyed merge.
    const struct MergeGone {
        LessonMerge *&merge;
        ~MergeGone() { merge = nullptr; }
    } merge_gone{merge_};

    SegmentWalk walk(*engine_, job.fetches, [this](const QString &line) { print(line); });
    int ready = 0;
    // The handler refers to merge, ready and job, all declared before walk and so alive as long as
    // it is. Progress is counted by arrival, not by index: if segment 3 is whole first, the
    // observer hears 1.
    QObject::connect(&walk, &SegmentWalk::segment_ready, [&](int k) {
        merge.part_ready(k);
        observer_->segment_done(++ready, job.fetches.size(), QFileInfo(job.fetches.at(k).file).size());
    });
    QObject::connect(&walk, &SegmentWalk::retrying, [this](int retry) { observer_->retrying(retry); });
    walk_ = &walk;
    const SegmentWalk::Outcome outcome = walk.run();
    walk_ = nullptr;
    switch (outcome.kind) {
    case SegmentWalk::Outcome::Cancelled:
        throw DownloadCancelled();
    case SegmentWalk::Outcome::Failed:
        throw DownloadError(outcome.cause, outcome.retried_ms);
    // Giving up is a normal return, not an exception: the lesson goes to the log in its grade
    // folder, not into the download record, and the caller learns of it only through the observer.
    case SegmentWalk::Outcome::GaveUp:
        print(QStringLiteral("下载失败"));
        print(QStringLiteral("开始删除已下载ts文件..."));
        create_write_txt(grade + QStringLiteral("/log.txt"), subject_id + QStringLiteral("：下载失败"));
        print(QStringLiteral("删除完成..."));
        observer_->lesson_given_up();
        return;
    case SegmentWalk::Outcome::Completed:
        break;
    }

    print(QStringLiteral("分段下载完成"));
    print(QStringLiteral("开始合并文件"));
    print(QString());
    observer_->merging();
    try {
        merge.finish();
    } catch (const DownloadError &) {
        // Fetched again in full at the next start: kept and new parts would mix two encodes.
        if (merge.kept_parts_stale())
            cache.discard();
        throw;
    }
    if (!merge.fallback_cause().isEmpty())
        print(QStringLiteral("无法转换为 MP4，已按原样合并：") + merge.fallback_cause());
    print(QStringLiteral("合并文件完毕..."));

    // Recorded only after the merge has finished and before the cache goes. A crash in between
    // leaves spare cache files, not an unrecorded lesson whose parts are gone.
    create_write_txt(download_path + QStringLiteral("/ydown.txt"), RecordFile::line_of(subject_name, subject_id));
    observer_->lesson_recorded();
    print(QStringLiteral("开始删除缓存TS文件..."));
    // The lesson is recorded: a close request now still lets the cache go in full.
    cache.remove([this] {
        // serve_events rather than let_events_run, which would throw DownloadCancelled out of the
        // removal.
        if (events_due())
            serve_events();
    });
    print(QStringLiteral("删除完成..."));
    if (!merge.fallback_cause().isEmpty())
        observer_->lesson_joined_as_is();
    observer_->output_size(QFileInfo(output).size());
    observer_->lesson_done();
}

DownM3u8::LessonJob DownM3u8::build_job(LessonStream &stream, LessonCache &cache)
{
    LessonJob job;
    for (const PlaylistSegment &segment : stream.segments()) {
        const QString name = LessonCache::segment_name(segment);
        const QByteArray key = stream.key_bytes(segment.key);
        const QByteArray iv = segment.iv();
        const auto check = MediaCheck::arrival_check(segment.absolute_uri, key, iv, segment.key.absolute_uri, false,
                                                     segment.map.is_set());
        const bool held = reuse_kept(cache, name, check, key, iv, segment.key.absolute_uri);
        SegmentWalk::Segment fetch{segment.absolute_uri, cache.file_path(name), segment.range, held, check, {}, {}};
        // The callbacks run during the walk, after this method has returned. They copy name, a
        // local of the loop, and refer to cache, which belongs to get_m3u8 and outlives the walk.
        fetch.fetched = [&cache, name](const FetchResult &result) { cache.note(name, result); };
        fetch.drop = [&cache, name] { cache.drop(name); };
        job.fetches.append(fetch);
        job.parts.append({segment, cache.file_path(name), cache.section_file(segment.map), held});
    }
    return job;
}

int DownM3u8::check_down(const QString &url, const QString &filename, const ByteRange &range,
                         const std::function<QString(const QByteArray &, const QString &)> &check,
                         FetchResult *last)
{
    // True on success, false on a time-out; every other failure leaves at once.
    auto attempt = [&] {
        const FetchResult result = fetch_.to_file(url, filename, range, check);
        // Stored before the tests below, so the caller has the result even when this attempt
        // throws.
        if (last)
            *last = result;
        // cancelled_ is tested as well, because a transfer can still complete although cancel()
        // was called meanwhile.
        if (result.status == FetchResult::Cancelled || cancelled_)
            throw DownloadCancelled();
        if (result.status == FetchResult::Failed)
            throw DownloadError(result.error, result.transient_retried_ms());
        return result.status == FetchResult::Ok;
    };

    if (attempt())
        return 1;
    // Six attempts at most. A time-out on the first attempt and on retry 1, then success, returns
    // 2; success on retry 1 returns 1, just as the first attempt does.
    int retry = 1;
    while (retry <= 5) {
        if (attempt())
            return retry;
        print(retry == 1 ? QStringLiteral("Reloading for %1 time").arg(retry)
                         : QStringLiteral("Reloading for %1 times").arg(retry));
        ++retry;
    }
    return 6;
}

QString DownM3u8::create_dir(const QString &path)
{
    const QString full = download_path + QLatin1Char('/') + path;
    // Nothing is written through a link into a folder elsewhere.
    const QString link = FileSafety::link_problem(full);
    // Tested before exists(), which follows links and would accept one that leads to an existing
    // folder.
    if (!link.isEmpty())
        throw DownloadError(link);
    if (!QFileInfo::exists(full) && !QDir().mkpath(full))
        throw DownloadError(FileCause::cannot_create_folder(full));
    return full;
}

void DownM3u8::create_write_txt(const QString &path_file_name, const QString &subject)
{
    print(QStringLiteral("开始写入下载记录："));
    print(subject);
    RecordFile(path_file_name).append_line(subject);
}

void DownM3u8::abandon()
{
    // Cancelling first tells the transfers and the merge to stop, so that the wait below is for a
    // merge already ending.
    cancel();
    if (merge_)
        merge_->abandon();
}

void DownM3u8::cancel()
{
    // The flag goes up before anything is aborted: whatever returns early because of the abort
    // then finds it set and leaves as DownloadCancelled, not as an ordinary failure.
    cancelled_ = true;
    fetch_.abort();
    if (walk_)
        walk_->cancel();
    if (merge_)
        merge_->cancel();
}

void DownM3u8::check_cache_current(const LessonStream &stream, LessonCache &cache)
{
    // One held part speaks for the whole cache: it is either kept entirely or discarded entirely,
    // so parts of two versions are not mixed.
    const LessonCache::HeldPart first = cache.first_held(stream.segments());
    if (first.name.isEmpty())
        return;
    const FetchResult now = fetch_.head(first.address);
    if (now.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    // A passing network fault says nothing about whether the video changed, so the lesson fails
    // here with its cache intact.
    if (now.transient && !now.ok())
        throw DownloadError(now.error, now.transient_retried_ms());
    // The tail is requested only when the headers agree but LessonCache still wants the bytes
    // compared; otherwise the one head request decides.
    if (cache.still_current(first.name, now) && (!cache.needs_byte_check(first.name, now) || same_tail(first, cache)))
        return;
    // The count is taken before discard() drops the parts it counts.
    print(QStringLiteral("视频在服务器上已更改，丢弃之前下载的%1个分段，重新下载").arg(cache.held_count()));
    cache.discard();
}

bool DownM3u8::same_tail(const LessonCache::HeldPart &part, const LessonCache &cache)
{
    const ByteRange tail = cache.tail_range(part);
    // With no tail to compare, the verdict from the headers stands.
    if (tail.length <= 0)
        return true;
    QByteArray bytes;
    const FetchResult result = fetch_.to_memory(part.address, &bytes, tail.length, tail);
    if (result.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    return result.ok() && cache.same_tail(part.name, bytes);
}

void DownM3u8::fetch_keys_and_sections(LessonStream &stream, LessonCache &cache)
{
    QSet<QString> sections;
    for (const PlaylistSegment &segment : stream.segments()) {
        stream.fetch_keys(segment);
        const PlaylistMap &map = segment.map;
        const QString name = LessonCache::section_name(map);
        // Segments usually share a section: 200 segments naming the same one cause a single fetch.
        // The set also spares checking a kept section again for each segment.
        if (!map.is_set() || sections.contains(name))
            continue;
        sections.insert(name);
        const QByteArray key = stream.key_bytes(map.key);
        const auto check = MediaCheck::arrival_check(map.absolute_uri, key, map.key.iv, map.key.absolute_uri, true, true);
        if (reuse_kept(cache, name, check, key, map.key.iv, map.key.absolute_uri))
            continue;
        // The engine writes beside the file and renames it when whole: a file under its
        // cache name is always a complete section.
        FetchResult result;
        // A result of 6 means every attempt timed out. Unlike a segment, which ends the lesson
        // through the failure log, a section that cannot be had throws.
        if (check_down(map.absolute_uri, cache.file_path(name), map.range, check, &result) > 5)
            throw DownloadError(QStringLiteral("初始化分段多次下载超时：%1").arg(map.absolute_uri));
        cache.note(name, result);
        let_events_run();
    }
}

bool DownM3u8::reuse_kept(LessonCache &cache, const QString &name, const MediaCheck::BodyCheck &check,
                          const QByteArray &key, const QByteArray &iv, const QString &key_address)
{
    QString fault;
    const auto fault_of = [&](const QString &file) { return MediaCheck::kept_file_fault(file, check, key, iv, key_address); };
    if (cache.reusable(name, fault_of, &fault))
        return true;
    // fault is filled when a kept part was found unsound; when it stays empty the part is simply
    // fetched, without a console line.
    if (!fault.isEmpty())
        print(QStringLiteral("之前下载的分段不能使用（%1），重新下载：%2").arg(fault, name));
    return false;
}

void DownM3u8::serve_events()
{
    // Without an application object there is no event loop to serve, and only the timer is
    // restarted.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    // Restarted after the events are handled, so time spent in handlers does not count towards the
    // next stretch.
    since_events_.start();
}

void DownM3u8::let_events_run()
{
    serve_events();
    // A handler that just ran may have called cancel(), so the test has to follow the events.
    if (cancelled_)
        throw DownloadCancelled();
}

bool DownM3u8::events_due() const
{
    constexpr qint64 longest_stretch_ms = 10;
    // Due at once if events were never served, since the timer is not yet valid. After that, 4 ms
    // since the last serving is too early and 10 ms is enough.
    return !since_events_.isValid() || since_events_.elapsed() >= longest_stretch_ms;
}

void DownM3u8::print(const QString &line)
{
    Console::write_line(line);
}
