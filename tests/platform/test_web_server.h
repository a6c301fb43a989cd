#pragma once

#include <httplib.h>

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <string>
#include <thread>

// A small web server on 127.0.0.1 with fixed pages, run on its own thread for one test.
class TestWebServer
{
public:
    struct Page
    {
        std::string body;
        std::string contentType = "text/html; charset=utf-8";
        std::string disposition;
        std::string redirect;
    };

    explicit TestWebServer(std::map<std::string, Page> pages)
        : m_pages(std::move(pages))
    {
        // The handler runs on the server's thread: the log is locked, while m_pages, const after
        // construction, is only read. A path missing from the map gets 404, and a redirect wins
        // over body and disposition.
        m_server.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
            {
                const std::lock_guard lock(m_mutex);
                m_requested << QString::fromStdString(request.path);
            }
            const auto page = m_pages.find(request.path);
            if (page == m_pages.end()) {
                response.status = 404;
                return;
            }
            if (!page->second.redirect.empty()) {
                response.set_redirect(page->second.redirect);
                return;
            }
            if (!page->second.disposition.empty())
                response.set_header("Content-Disposition", page->second.disposition);
            response.set_content(page->second.body, page->second.contentType.c_str());
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }

    ~TestWebServer()
    {
        m_server.stop();
        m_thread.join();
    }

    QString url(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(QString::fromUtf8(path));
    }

    QStringList requestedPaths() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requested;
    }

private:
    const std::map<std::string, Page> m_pages;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QStringList m_requested;
};
