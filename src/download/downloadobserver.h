#pragma once

#include <QtGlobal>

// Hears how the downloader gets on with the lesson it was handed, so that a window can
// show it. Every call comes on the downloader's own thread, inside down_message_box.
// A failure that ends the lesson otherwise is no call here: it leaves down_message_box
// as an exception, and the caller that catches it knows the cause.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;

    // The playlist is loaded and the lesson's segments are about to be fetched.
    virtual void lesson_started(int /*segments*/) {}
    // The playlist gives every segment's byte range: the lesson's size is known before its
    // segments come in. Follows lesson_started.
    virtual void lesson_size_known(qint64 /*bytes*/) {}
    // One more segment is in the cache; done counts them so far, bytes is its size.
    virtual void segment_done(int /*done*/, int /*segments*/, qint64 /*bytes*/) {}
    // Every segment is in; the output file is being joined.
    virtual void merging() {}
    // The lesson's record line is written: from here on the lesson is done, whatever
    // comes before lesson_done() (its cache is removed in between, serving events).
    virtual void lesson_recorded() {}
    // The lesson's output holds its segments' bytes joined as they are, not an MP4, which
    // not every player opens; lesson_done follows.
    virtual void lesson_joined_as_is() {}
    // The lesson is joined and recorded.
    virtual void lesson_done() {}
    // The size of the file the lesson was joined into; comes before lesson_done.
    virtual void output_size(qint64 /*bytes*/) {}
    // The lesson is in the download record and the user chose to skip it.
    virtual void lesson_skipped() {}
    // A segment timed out on every attempt; the lesson went to the failure log.
    virtual void lesson_given_up() {}
    // A segment timed out and is fetched again, for the retry-th time.
    virtual void retrying(int /*retry*/) {}
};
