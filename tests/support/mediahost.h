#pragma once

#include "localhttpserver.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A video host for the downloader's tests: a real HTTP server on 127.0.0.1, serving from
// construction, that answers playlists, keys and segments by request target (path and
// query as sent). A target is served, byte ranges included, or fails in one of the ways
// a video host can fail: an error status, a body cut short, a reply that stalls.
class MediaHost {
public:
    // For stall(): every request for the target, not only the next few.
    static constexpr int every_time = std::numeric_limits<int>::max();

    MediaHost();
    // Ends the stalled replies still running, so the server stops at once.
    ~MediaHost();
    MediaHost(const MediaHost &) = delete;
    MediaHost &operator=(const MediaHost &) = delete;

    QString base_url() const { return server_.base_url(); }
    QString url(const std::string &target) const { return base_url() + QString::fromStdString(target); }

    void put(const std::string &target, const QByteArray &body);
    // A media playlist naming the given URIs, each as one segment.
    void put_playlist(const std::string &target, const QStringList &uris);
    // Targets without a body of their own are answered with any_body(target), not 404: text
    // naming the target, with the MPEG-TS sync byte where the first two packets would begin.
    void serve_any_target();
    static QByteArray any_body(const std::string &target);

    // The next `times` requests for target get the first `sent_first` bytes of a long
    // body, then nothing more until the client has given up.
    void stall(const std::string &target, int times, size_t sent_first = 0);
    // Answers target in chunks of `piece` bytes, one every 100 ms, until the client hangs
    // up (counted by hangups()) or the host stops.
    void drip(const std::string &target, size_t piece);
    int hangups() const;
    // Answers target with the status and a short error page.
    void fail(const std::string &target, int status);
    // Announces `announced` bytes, sends `sent`, then closes the connection.
    void cut_short(const std::string &target, size_t announced, const std::string &sent);
    // Sends the target's body without telling its length (no Content-Length, no chunks)
    // and ends it by closing the connection, as an HTTP/1.0 server does. The n-th request
    // gets the first sent[n] bytes of it (past the list's end, all of them), so a body cut
    // short looks like a whole one.
    void end_by_close(const std::string &target, const std::vector<size_t> &sent = {});
    // Serves target normally again after fail(), cut_short() or end_by_close().
    void heal(const std::string &target);
    // Answers every request with the whole body and status 200, whatever range it asks for.
    void ignore_ranges();

    // Holds the replies to segment requests (not playlists) until `count` of them wait
    // at once, one time only, so a client that asks one at a time never gets an answer
    // in time. max_in_flight() tells how many were ever open together.
    void hold_until_in_flight(int count);
    int max_in_flight() const;
    // Called on the server's thread before each reply that is not stalled, with the
    // request target.
    void on_request(std::function<void(const std::string &)> hook);

    // Sends these headers with the target's body, in place of any of the same name (a
    // Content-Type among them replaces the usual one).
    void set_headers(const std::string &target, const std::map<std::string, std::string> &headers);
    // Answers a range request for target with the first bytes of the body, whatever range
    // was asked, labelled as what they are.
    void misplace_ranges(const std::string &target);

    // Request targets of GET requests, in the order they came.
    std::vector<std::string> requests() const;
    // Request targets of HEAD requests, in the order they came.
    std::vector<std::string> heads() const;
    int count(const std::string &target) const;
    // The requests that asked for a range, each as "<target> <Range header>", in order.
    std::vector<std::string> ranges() const;
    // The client ports seen: one per connection the client opened.
    std::set<int> client_ports() const;

private:
    struct Stall {
        int times = 0;
        size_t sent_first = 0;
    };
    void handle(const httplib::Request &request, httplib::Response &response);

    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::condition_variable released_signal_;
    bool released_ = false;
    bool serve_any_ = false;
    bool ignore_ranges_ = false;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, Stall> stalls_;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::pair<size_t, std::string>> cuts_;
    std::map<std::string, std::vector<size_t>> ends_by_close_; // what is left of the list
    std::map<std::string, size_t> drips_;
    int hangups_ = 0;
    std::vector<std::string> requests_;
    std::vector<std::string> heads_;
    std::map<std::string, std::map<std::string, std::string>> headers_;
    std::set<std::string> misplaced_;
    std::vector<std::string> ranges_;
    std::set<int> ports_;
    std::function<void(const std::string &)> hook_;
    int gate_ = 0;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
};

// Bytes that differ per segment, so a misordered or missing segment shows in the output.
// The first two MPEG-TS packets would begin with the sync byte, as the downloader's
// first-bytes check of a ".ts" segment asks; past them the bytes are no stream any
// demuxer recognises.
QByteArray segment_bytes(int number, int size);
// A short body that passes for the start of an MPEG-TS segment: the sync byte 0x47 ("G"),
// then the text.
inline QByteArray ts_bytes(const char *text)
{
    return QByteArray("G") + text;
}
