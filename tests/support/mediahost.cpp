/*
 * Plays scripted HTTP replies: the test fills tables keyed by request target, and one catch-all
 * handler reads them on the server's threads, with a single mutex guarding them. handle() logs the
 * request, then takes the first match in the order drip, stall, cut, end by close, status, body,
 * so a target in several tables gets the earliest; the hook runs after the stalls. Replies that
 * outlast handle() run as content providers holding their own copy of the bytes. One condition
 * variable serves both the gate on requests in flight and the shutdown that frees waiting replies.
 */
#include "mediahost.h"

#include "stalledreply.h"

#include <algorithm>
#include <chrono>

MediaHost::MediaHost()
{
    // httplib routes HEAD requests to GET handlers too, which is why handle() tells the two
    // methods apart.
    server_.server().Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        handle(request, response);
    });
    server_.start();
}

MediaHost::~MediaHost()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    // Waiting replies are woken before the server is told to stop. The mutex is free again by now,
    // because they need it to see the flag.
    released_signal_.notify_all();
    server_.stop();
}

void MediaHost::put(const std::string &target, const QByteArray &body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[target] = body.toStdString();
}

void MediaHost::put_playlist(const std::string &target, const QStringList &uris)
{
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n";
    for (const QString &uri : uris)
        text += "#EXTINF:10.0,\n" + uri.toUtf8() + '\n';
    text += "#EXT-X-ENDLIST\n";
    put(target, text);
}

void MediaHost::serve_any_target()
{
    std::lock_guard<std::mutex> lock(mutex_);
    serve_any_ = true;
}

QByteArray MediaHost::any_body(const std::string &target)
{
    // "/seg1.ts" becomes ten bytes, repeated to 200, so both positions get the sync byte. "/a.ts"
    // gives only 140 bytes, and the size test leaves out position 188.
    QByteArray body = (QByteArray("<") + QByteArray::fromStdString(target) + QByteArray(">")).repeated(20);
    for (int i : {0, 188}) {
        if (i < body.size())
            body[i] = 'G'; // the MPEG-TS sync byte, where the first two packets would begin
    }
    return body;
}

void MediaHost::stall(const std::string &target, int times, size_t sent_first)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stalls_[target] = Stall{times, sent_first};
}

void MediaHost::drip(const std::string &target, size_t piece)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drips_[target] = piece;
}

int MediaHost::hangups() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return hangups_;
}

void MediaHost::fail(const std::string &target, int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_[target] = status;
}

void MediaHost::cut_short(const std::string &target, size_t announced, const std::string &sent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cuts_[target] = {announced, sent};
}

void MediaHost::end_by_close(const std::string &target, const std::vector<size_t> &sent)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ends_by_close_[target] = sent;
}

void MediaHost::heal(const std::string &target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stalls, drips and the body itself stay as they were.
    statuses_.erase(target);
    cuts_.erase(target);
    ends_by_close_.erase(target);
}

void MediaHost::ignore_ranges()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ignore_ranges_ = true;
}

void MediaHost::hold_until_in_flight(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gate_ = count;
}

int MediaHost::max_in_flight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return max_in_flight_;
}

void MediaHost::on_request(std::function<void(const std::string &)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void MediaHost::set_headers(const std::string &target, const std::map<std::string, std::string> &headers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    headers_[target] = headers;
}

void MediaHost::misplace_ranges(const std::string &target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    misplaced_.insert(target);
}

std::vector<std::string> MediaHost::heads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

std::vector<std::string> MediaHost::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int MediaHost::count(const std::string &target) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts GET requests only; HEAD requests are kept in heads_.
    return int(std::count(requests_.begin(), requests_.end(), target));
}

std::vector<std::string> MediaHost::ranges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_;
}

std::set<int> MediaHost::client_ports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_;
}

void MediaHost::handle(const httplib::Request &request, httplib::Response &response)
{
    // A unique_lock, because the gate and the hook below both let go of the mutex for a while.
    std::unique_lock<std::mutex> lock(mutex_);
    const std::string target = request.target;
    if (request.method == "HEAD")
        heads_.push_back(target);
    else
        requests_.push_back(target);
    ports_.insert(request.remote_port);
    if (request.has_header("Range"))
        ranges_.push_back(target + " " + request.get_header_value("Range"));
    // Counts a request until handle() returns, not until its body is sent. It is declared after
    // the lock and so destroyed before it. The constructor notifies so that requests held at the
    // gate look at the new count.
    struct InFlight {
        MediaHost *host;
        explicit InFlight(MediaHost *h) : host(h)
        {
            host->max_in_flight_ = std::max(host->max_in_flight_, ++host->in_flight_);
            host->released_signal_.notify_all();
        }
        ~InFlight() { --host->in_flight_; } // with the lock held: handle() returns locked
    } in_flight(this);
    const bool is_playlist = target.size() >= 5 && target.compare(target.size() - 5, 5, ".m3u8") == 0;
    if (gate_ > 0 && !is_playlist) {
        // Waiting frees the mutex, so further requests can come in and be counted. After 3 seconds
        // the reply goes out even if the count was not reached.
        released_signal_.wait_for(lock, std::chrono::seconds(3), [this] { return released_ || in_flight_ >= gate_; });
        // Opens the gate for the other waiters too. With a gate of 3, the third request passes at
        // once and may leave before the others wake; they then test 2 >= 0, where 2 >= 3 would put
        // them back to sleep.
        gate_ = 0;
    }
    auto drip = drips_.find(target);
    if (drip != drips_.end()) {
        const std::string piece(drip->second, 'd');
        // httplib calls the provider again as long as it returns true. The piece is written
        // without the mutex, then the wait paces the next one: a timeout returns true, a release
        // by the destructor returns false and ends the reply.
        response.set_chunked_content_provider("application/octet-stream", [this, piece](size_t, httplib::DataSink &sink) {
            const bool written = sink.write(piece.data(), piece.size());
            std::unique_lock<std::mutex> wait(mutex_);
            if (!written) {
                ++hangups_;
                return false;
            }
            return !released_signal_.wait_for(wait, std::chrono::milliseconds(100), [this] { return released_; });
        });
        return;
    }
    auto stall = stalls_.find(target);
    if (stall != stalls_.end() && stall->second.times > 0) {
        // Used up when the request arrives, so with times = 2 the third request falls through to
        // the replies below.
        --stall->second.times;
        const std::string first(stall->second.sent_first, 's');
        // The announced length of 1 MiB makes the client expect more after the first bytes. These
        // are sent at offset 0 only, so a repeated call does not send them twice.
        response.set_content_provider(1 << 20, "video/mp2t", [this, first](size_t offset, size_t, httplib::DataSink &sink) {
            if (offset == 0 && !first.empty() && !sink.write(first.data(), first.size()))
                return false;
            return drip_until_hung_up(sink, mutex_, released_signal_, released_);
        });
        return;
    }
    if (hook_) {
        // Copied and called without the mutex, so the hook may call this host's own methods, which
        // lock it. The tables below are read after locking again, so a fail() or put() made in the
        // hook already applies to this reply.
        const auto hook = hook_;
        lock.unlock();
        hook(target);
        lock.lock();
    }

    auto cut = cuts_.find(target);
    if (cut != cuts_.end()) {
        const std::string sent = cut->second.second;
        // Returning false makes httplib drop the connection. With 1000 bytes announced and "abc"
        // sent, the client gets 3 bytes and then the end.
        response.set_content_provider(cut->second.first, "video/mp2t",
                                      [sent](size_t offset, size_t, httplib::DataSink &sink) {
                                          if (offset == 0)
                                              sink.write(sent.data(), sent.size());
                                          return false;
                                      });
        return;
    }
    auto ended = ends_by_close_.find(target);
    // Applies only to a target that has a body; looking it up with [] would otherwise add an empty
    // one.
    if (ended != ends_by_close_.end() && bodies_.count(target)) {
        std::string sent = bodies_[target];
        if (!ended->second.empty()) {
            // Each request takes one entry off the list. For a body of 500 bytes and the list
            // {200}, the first request gets 200 bytes and the second all 500. The minimum keeps
            // resize() from padding a shorter body with zeros.
            sent.resize(std::min(sent.size(), ended->second.front()));
            ended->second.erase(ended->second.begin());
        }
        // A provider without a length: the server closes the connection after it.
        response.set_content_provider("video/mp2t", [sent](size_t offset, httplib::DataSink &sink) {
            if (offset == 0 && !sent.empty())
                sink.write(sent.data(), sent.size());
            sink.done();
            return true;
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
    if (body != bodies_.end()) {
        if (ignore_ranges_) {
            // httplib cuts the body to request.ranges after the handler returns, so emptying the
            // list makes the whole body go out.
            const_cast<httplib::Request &>(request).ranges.clear();
            response.status = 200;
        }
        std::string content_type = "application/octet-stream";
        const auto headers = headers_.find(target);
        if (headers != headers_.end()) {
            for (const auto &header : headers->second) {
                // Passed to set_content(), which sets this header itself.
                if (header.first == "Content-Type")
                    content_type = header.second;
                else
                    response.set_header(header.first, header.second);
            }
        }
        if (misplaced_.count(target) && !request.ranges.empty()) {
            // The first bytes, as many as were asked for, said to be what they are.
            const auto &asked = request.ranges.front();
            // A range holds its first and last byte, both included: 100-199 asks for 100 bytes and
            // is answered with "bytes 0-99". An open end is stored as -1, which is below the first
            // byte and selects the whole body's length.
            const size_t length = asked.second >= asked.first ? size_t(asked.second - asked.first + 1) : body->second.size();
            const std::string part = body->second.substr(0, std::min(length, body->second.size()));
            // Emptied so that httplib does not cut the chosen part a second time.
            const_cast<httplib::Request &>(request).ranges.clear();
            response.status = 206;
            response.set_header("Content-Range", "bytes 0-" + std::to_string(part.size() - 1) + "/"
                                                     + std::to_string(body->second.size()));
            response.set_content(part, content_type);
            return;
        }
        response.set_content(body->second, content_type);
    } else if (serve_any_) {
        response.set_content(any_body(target).toStdString(), "video/mp2t");
    } else {
        response.status = 404;
    }
}

QByteArray segment_bytes(int number, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Fills every byte, as the array starts uninitialized. At offset 1, segment 1 has 31 + 97 =
    // 128 and segment 2 has 31 + 194 = 225. Numbers that differ by a multiple of 256 give equal
    // bytes. The i / 251 term shifts the pattern, which would otherwise repeat every 256 bytes.
    for (int i = 0; i < size; ++i)
        bytes[i] = i == 0 || i == 188 ? char(0x47) : char((i * 31 + number * 97 + i / 251) & 0xff);
    return bytes;
}
