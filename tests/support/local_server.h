// Test helper: a small HTTP server on 127.0.0.1 whose replies each test writes itself, and which counts
// the requests it answered.
#pragma once

#include <atomic>
#include <httplib.h>
#include <mutex>
#include <string>
#include <thread>

namespace velkyn::testing {

// A tiny catalogue on 127.0.0.1 whose replies each test writes itself.
class LocalServer {
public:
    // The socket listens from here on; replies are registered before `start` serves them.
    LocalServer() { m_port = m_server.bind_to_any_port("127.0.0.1"); }
    ~LocalServer() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    void start() {
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    httplib::Server& server() { return m_server; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    void reply(const std::string& path, std::string body, int status = 200,
               std::string type = "application/json") {
        m_server.Get(
            path, [this, body, status, type](const httplib::Request& request, httplib::Response& response) {
                ++m_requests;
                {
                    std::lock_guard lock(m_mutex);
                    m_user_agent = request.get_header_value("User-Agent");
                    m_accept = request.get_header_value("Accept");
                }
                response.status = status;
                response.set_content(body, type.c_str());
            });
    }

    int requests() const { return m_requests.load(); }

    std::string user_agent() {
        std::lock_guard lock(m_mutex);
        return m_user_agent;
    }
    std::string accept() {
        std::lock_guard lock(m_mutex);
        return m_accept;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_user_agent;
    std::string m_accept;
    std::atomic<int> m_requests{0};
};

// Serves the discovery chain of the catalogue under /v3, naming feeds on the same server.
inline void serve_discovery(LocalServer& local) {
    local.reply("/v3/globalconfig.json", R"({"GAMES":[{"GameID":"ESO","GameConfig":")" +
                                             local.url("/v3/game/ESO/gameconfig.json") + R"("}]})");
    local.reply("/v3/game/ESO/gameconfig.json",
                R"({"APIFeeds":{"FileList":")" + local.url("/v3/game/ESO/filelist.json") +
                    R"(","FileDetails":")" + local.url("/v3/game/ESO/filedetails/") + R"(","ListFiles":")" +
                    local.url("/v3/game/ESO/listfiles.json") + R"(","CategoryList":")" +
                    local.url("/v3/game/ESO/categorylist.json") + R"("}})");
}

} // namespace velkyn::testing
