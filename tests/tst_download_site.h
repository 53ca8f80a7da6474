#pragma once

// A video host for the downloader tests: a real HTTP server on 127.0.0.1 that serves
// playlists and segments by request target, and can stall, fail or cut a reply short.

#include "localhttpserver.h"
#include "shorttimeouts.h"
#include "stalledreply.h"

#include "fetchsettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class DownloadSite {
public:
    DownloadSite()
    {
        server_.server().Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
            handle(request, response);
        });
    }
    ~DownloadSite()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        released_signal_.notify_all();
        server_.stop();
    }
    DownloadSite(const DownloadSite &) = delete;
    DownloadSite &operator=(const DownloadSite &) = delete;

    void start() { server_.start(); }
    QString base_url() const { return server_.base_url(); }
    QString url(const std::string &target) const { return base_url() + QString::fromStdString(target); }

    // Serves body for the exact request target (path and query as sent).
    void put(const std::string &target, const QByteArray &body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_[target] = body.toStdString();
    }
    // A media playlist naming the given URIs, each as one segment.
    void put_playlist(const std::string &target, const QStringList &uris)
    {
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n";
        for (const QString &uri : uris)
            text += "#EXTINF:10.0,\n" + uri.toUtf8() + '\n';
        text += "#EXT-X-ENDLIST\n";
        put(target, text);
    }
    // The next `times` requests for target get no reply until the client has given up.
    void stall(const std::string &target, int times)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalls_[target] = times;
    }
    void fail(const std::string &target, int status)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_[target] = status;
    }
    // Serves target normally again after fail() or cut_short().
    void heal(const std::string &target)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.erase(target);
        cuts_.erase(target);
    }
    // Announces `announced` bytes, sends `sent`, then closes the connection.
    void cut_short(const std::string &target, size_t announced, const std::string &sent)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cuts_[target] = {announced, sent};
    }
    // Holds the replies to segment requests (not playlists) until `count` of them wait
    // at once, one time only, so a client that asks one at a time never gets an answer
    // in time. max_in_flight() tells how many were ever open together.
    void hold_until_in_flight(int count)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gate_ = count;
    }
    int max_in_flight() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return max_in_flight_;
    }
    // Called on the server's thread before each reply, with the request target.
    void on_request(std::function<void(const std::string &)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int count(const std::string &target) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count(requests_.begin(), requests_.end(), target));
    }
    // The client ports seen: one per connection the client opened.
    std::set<int> client_ports() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ports_;
    }

private:
    void handle(const httplib::Request &request, httplib::Response &response)
    {
        std::function<void(const std::string &)> hook;
        std::unique_lock<std::mutex> lock(mutex_);
        const std::string target = request.target;
        requests_.push_back(target);
        ports_.insert(request.remote_port);
        hook = hook_;
        struct InFlight {
            DownloadSite *site;
            explicit InFlight(DownloadSite *s) : site(s)
            {
                site->max_in_flight_ = std::max(site->max_in_flight_, ++site->in_flight_);
                site->released_signal_.notify_all();
            }
            ~InFlight() { --site->in_flight_; } // with the lock held: handle() returns locked
        } in_flight(this);
        const bool is_playlist = target.size() >= 5 && target.compare(target.size() - 5, 5, ".m3u8") == 0;
        if (gate_ > 0 && !is_playlist) {
            released_signal_.wait_for(lock, std::chrono::seconds(3),
                                      [this] { return released_ || in_flight_ >= gate_; });
            gate_ = 0;
        }
        auto stall = stalls_.find(target);
        if (stall != stalls_.end() && stall->second > 0) {
            --stall->second;
            response.set_content_provider(1 << 20, "video/mp2t", [this](size_t, size_t, httplib::DataSink &sink) {
                return drip_until_hung_up(sink, mutex_, released_signal_, released_);
            });
            return;
        }
        lock.unlock();
        if (hook)
            hook(target);
        lock.lock();

        auto cut = cuts_.find(target);
        if (cut != cuts_.end()) {
            const std::string sent = cut->second.second;
            response.set_content_provider(cut->second.first, "video/mp2t",
                                          [sent](size_t offset, size_t, httplib::DataSink &sink) {
                                              if (offset == 0)
                                                  sink.write(sent.data(), sent.size());
                                              return false;
                                          });
            return;
        }
        auto status = statuses_.find(target);
        if (status != statuses_.end()) {
            response.status = status->second;
            response.set_content("error page", "text/html");
            return;
        }
        auto body = bodies_.find(target);
        if (body == bodies_.end()) {
            response.status = 404;
            return;
        }
        response.set_content(body->second, "application/octet-stream");
    }

    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::condition_variable released_signal_;
    bool released_ = false;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> stalls_;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::pair<size_t, std::string>> cuts_;
    std::vector<std::string> requests_;
    std::set<int> ports_;
    std::function<void(const std::string &)> hook_;
    int gate_ = 0;
    int in_flight_ = 0;
    int max_in_flight_ = 0;
};

// Time-outs short enough for tests: a reply that sends nothing for a second has stalled.
// Bytes that differ per segment, so a misordered or missing segment shows in the output.
inline QByteArray segment_bytes(int number, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + number * 97 + i / 251) & 0xff);
    return bytes;
}
