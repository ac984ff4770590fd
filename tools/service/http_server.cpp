#include "tools/service/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/service/api_json.h"
#include "tools/service/history_store.h"
#include "tools/service/metrics_text.h"
#include "tools/service/time_text.h"

namespace zorvane::service {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr std::int64_t kDefaultSpanMs = 24 * 3600 * 1000;
constexpr std::size_t kDefaultPoints = 1000;
constexpr std::size_t kMaxPoints = 100'000;
// Few threads: a scrape and a page are the usual clients. One request per connection ("Connection:
// close") and a short read timeout, so a stop never waits on an idle connection kept open by a client.
constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kRequestsPerConnection = 1;
constexpr time_t kReadTimeoutSeconds = 1;
// Every route is a GET that takes no body; a body is never held, so no client can make the
// server hold megabytes. One with a length is read past and answered 413; a chunked one, whose length is
// known only at its end, is answered 413 at once.
constexpr std::size_t kMaxRequestBody = 4096;
constexpr const char* kBodyRefused = "запрос с телом не принимается";

const char* contentTypeOf(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".json") return "application/json; charset=utf-8";
    return "application/octet-stream";
}

// A regular file's bytes into the answer; 404 when there is none.
void sendFile(const std::filesystem::path& file, httplib::Response& res) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        res.status = 404;
        return;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        res.status = 500;
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(bytes.str(), contentTypeOf(file));
}

void badRequest(httplib::Response& res, const std::string& text) {
    res.status = 400;
    res.set_content(errorJson(text), kJson);
}

}  // namespace

HttpServer::HttpServer(HttpSources sources)
    : sources_(std::move(sources)), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server_->set_keep_alive_max_count(kRequestsPerConnection);
    server_->set_read_timeout(kReadTimeoutSeconds);
    server_->set_payload_max_length(kMaxRequestBody);
    // The library's default adds SO_REUSEPORT, with which a second zorvaned on the same port binds too and
    // the kernel shares the scrapes between the two; SO_REUSEADDR alone still allows a restart at once.
    server_->set_socket_options([](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("Transfer-Encoding")) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 413;
        res.set_content(errorJson(kBodyRefused), kJson);
        return httplib::Server::HandlerResponse::Handled;
    });
    addRoutes();
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::addRoutes() {
    httplib::Server& s = *server_;
    s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(metricsText(sources_.state.view()), kMetricsContentType);
    });
    s.Get("/api/sensors", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(sensorsJson(sources_.state.sensors(), sources_.wallClockMs()), kJson);
    });
    s.Get("/api/health", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(healthJson(sources_.state.adapters(), sources_.history.health()), kJson);
    });
    s.Get("/api/history", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string rom = req.get_param_value("rom");
        if (rom.size() != 16 || rom.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return badRequest(res, "rom: нужен код датчика, 16 шестнадцатеричных цифр в верхнем регистре");
        const std::int64_t now = sources_.wallClockMs();
        std::int64_t to = now, from = now - kDefaultSpanMs;
        for (auto [name, target] : {std::pair{"from", &from}, std::pair{"to", &to}}) {
            if (!req.has_param(name)) continue;
            const auto parsed = parseTimeParameter(req.get_param_value(name));
            if (!parsed)
                return badRequest(res, std::string(name) + ": ожидается время ISO 8601 или секунды Unix");
            *target = *parsed;
        }
        if (!req.has_param("from") && req.has_param("to")) from = to - kDefaultSpanMs;
        if (from > to) return badRequest(res, "from позже to");
        std::size_t points = kDefaultPoints;
        if (req.has_param("points")) {
            const std::string text = req.get_param_value("points");
            const bool digits = !text.empty() && text.size() <= 6 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            points = digits ? std::stoul(text) : 0;
            if (points < 3 || points > kMaxPoints)
                return badRequest(res, "points: ожидается число от 3 до 100000");
        }
        try {
            HistoryStore store(sources_.historyPath, HistoryStore::Mode::read);
            res.set_content(historyJson(rom, store.queryThinned(rom, from, to, points)), kJson);
        } catch (const HistoryError& e) {
            res.status = 503;
            res.set_content(errorJson("история недоступна: " + e.failure.text), kJson);
        }
    });
    s.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        sendFile(std::filesystem::path(sources_.pageDir) / "index.html", res);
    });
    s.Get("/static/chart.js",
          [this](const httplib::Request&, httplib::Response& res) { sendFile(sources_.chartJs, res); });
    // A plain file name only: no slash and no leading dot, so no path leaves the page's directory.
    s.Get(R"(/static/([A-Za-z0-9_][A-Za-z0-9_.-]*))",
          [this](const httplib::Request& req, httplib::Response& res) {
              sendFile(std::filesystem::path(sources_.pageDir) / req.matches[1].str(), res);
          });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            res.set_content(errorJson(res.status == 413 ? kBodyRefused : "нет такой страницы"), kJson);
    });
}

bool HttpServer::start(const std::string& host, std::uint16_t port, std::string& error) {
    const int bound =
        port != 0 ? (server_->bind_to_port(host, port) ? port : -1) : server_->bind_to_any_port(host);
    if (bound <= 0) {
        error = "не удаётся занять адрес " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    port_ = static_cast<std::uint16_t>(bound);
    listenerDone_ = false;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        listenerDone_ = true;
    });
    // The library's stop() acts only once the listener runs; one before it would be lost and stop()'s
    // join would wait for ever. So this returns once the listener runs (or has already ended).
    while (!server_->is_running() && !listenerDone_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenerDone_) {
        thread_.join();
        error = "не удаётся слушать адрес " + host + ":" + std::to_string(port_);
        return false;
    }
    return true;
}

void HttpServer::stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

}  // namespace zorvane::service
