/*
 * Serves pages from memory over HTTP and can make a path slow, failing or endless. The handler
 * runs on the server's threads while a test changes the tables from its own, so both sides take
 * the same mutex. For one path a drip wins over everything else; otherwise the delay comes first,
 * then a set status, then the page, and 404 when there is none.
 */
#include "fixturesite.h"

#include <chrono>
#include <thread>

FixtureSite::FixtureSite()
{
    server_.server().Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        const QString path = QString::fromStdString(LocalHttpServer::origin_path(request.path));
        int delay = 0;
        bool drip = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // httplib passes HEAD requests to Get handlers as well; they are answered but left out
            // of the record.
            if (request.method != "HEAD")
                requests_.append(path);
            delay = delays_.value(path);
            drip = drips_.contains(path);
        }
        if (drip) {
            // Sends nine bytes every 100 ms without end, so the client keeps receiving data but
            // never a complete page. It stops when the fixture is destroyed or a write fails,
            // which counts as a hang-up.
            response.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink &sink) {
                if (stopping_)
                    return false;
                if (!sink.write("<!-- -->\n", 9)) {
                    ++hangups_;
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return true;
            });
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait releases the mutex, so other requests and the setters go on meanwhile. Status
        // and page are looked up afterwards, so a change made during the delay shows in this
        // answer.
        if (delay > 0)
            stopping_changed_.wait_for(lock, std::chrono::milliseconds(delay), [this] { return bool(stopping_); });
        const int status = statuses_.value(path);
        if (status > 0) {
            response.status = status;
            response.set_content("<html><body><h1>Come back later</h1></body></html>", "text/html");
            return;
        }
        const auto page = pages_.constFind(path);
        if (page == pages_.constEnd()) {
            response.status = 404;
            response.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
            return;
        }
        response.set_content(page->body.toStdString(), page->content_type.toStdString());
    });
    server_.start();
    server_.use_as_http_proxy();
}

FixtureSite::~FixtureSite()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a handler about to wait cannot miss the wake-up; delayed
        // requests then end before their time is up.
        stopping_ = true;
    }
    stopping_changed_.notify_all();
    server_.stop();
}

void FixtureSite::set_drip(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    drips_.insert(path);
}

void FixtureSite::set_page(const QString &path, const QByteArray &body, const QByteArray &content_type)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pages_.insert(path, Page{body, content_type});
}

void FixtureSite::set_delay(const QString &path, int milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delays_.insert(path, milliseconds);
}

void FixtureSite::set_status(const QString &path, int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero or less takes the status away, and the path serves its page again.
    if (status > 0)
        statuses_.insert(path, status);
    else
        statuses_.remove(path);
}

void FixtureSite::remove_page(const QString &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pages_.remove(path);
}

QStringList FixtureSite::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int FixtureSite::hits(const QString &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.count(path);
}

void FixtureSite::clear_requests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}
