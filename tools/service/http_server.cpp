#include "tools/service/http_server.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/translate.h"
#include "tools/service/api_json.h"
#include "tools/service/device_file_name.h"
#include "tools/service/http_deadlines.h"
#include "tools/service/http_files.h"
#include "tools/service/http_history_lane.h"
#include "tools/service/http_socket.h"
#include "tools/service/metrics_text.h"
#include "tools/service/number_text.h"
#include "tools/service/path_text.h"

namespace zorvane::service {
namespace {

using Clock = std::chrono::steady_clock;
using Body = std::shared_ptr<const std::string>;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kNoSuchPage = translatable("нет такой страницы");
// Every route is a GET that takes no body; a body is never held, so no client can make the server hold
// megabytes. One with a length up to kMaxRequestBody is read past and the request served; one up to
// kReadPastBody is read past and answered 413, so its client, still sending, sees the answer; a longer one,
// or a chunked one (its length known only at its end), is answered 413 on its headers and the connection
// closed.
constexpr std::size_t kMaxRequestBody = 4096;
constexpr std::size_t kReadPastBody = 1 << 20;
constexpr const char* kBodyRefused = translatable("запрос с телом не принимается");
constexpr const char* kHistoryBusy = translatable("история занята другими запросами, повторите позже");
// A shortage of descriptors, or every connection taken, is logged at most this often while it lasts.
constexpr auto kLogInterval = std::chrono::minutes(1);

MHD_Result queue(MHD_Connection* connection, unsigned status, Body body, const char* type,
                 bool noCache = false) {
    auto* held = new Body(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<char*>((*held)->data()),
        [](void* cls) { delete static_cast<Body*>(cls); }, held);
    if (!response) {
        delete held;
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    // One request per connection, so a connection's deadline is its request's.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (noCache) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queueText(MHD_Connection* connection, unsigned status, std::string body, const char* type) {
    return queue(connection, status, std::make_shared<const std::string>(std::move(body)), type);
}

MHD_Result queueError(MHD_Connection* connection, unsigned status, const std::string& text) {
    return queueText(connection, status, errorJson(text), kJson);
}

// The length a request's headers announce for its body; 0 when none, past any bound when it is no number
// that fits.
std::uint64_t announcedBodyLength(MHD_Connection* connection) {
    const char* text =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!text) return 0;
    std::uint64_t length = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, length);
    return error == std::errc() && stop == end ? length : UINT64_MAX;
}

// A name the page's directory may serve: no slash and no leading dot, so no path leaves the directory, and
// no name Windows takes for a device (refused on every system, so the page is served alike).
bool plainFileName(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-';
    };
    return !name.empty() && name.front() != '.' && name.front() != '-' &&
           std::all_of(name.begin(), name.end(), allowed) && !isWindowsDeviceName(name);
}

std::string secondsText(std::chrono::milliseconds ms) {
    return fill(tr("{} с"), {shortestText(static_cast<double>(ms.count()) / 1000.0)});
}

// A history request from its arrival to its answer: on the lane, then waiting for the polling thread.
struct HistoryRequest {
    MHD_Connection* connection = nullptr;
    HistoryQuery query;
    std::mutex mutex;
    bool answered = false;  // once set, the connection is resumed and nothing else touches it
    HttpAnswer answer;
    std::size_t heldBytes = 0;  // of the answer budget
    Deadlines::Id deadline = 0;
};

// What the server keeps of one request between the library's calls.
struct RequestState {
    bool bodyRefused = false;  // read past, then answered 413
    std::shared_ptr<HistoryRequest> history;
};

// What it keeps of one connection, for its deadline.
struct TrackedConnection {
    MHD_socket socket = MHD_INVALID_SOCKET;
    bool open = true;  // under Impl::connectionsMutex
    Deadlines::Id deadline = 0;
};

}  // namespace

struct HttpServer::Impl {
    Impl(HttpSources s, HttpLimits l) : sources(std::move(s)), limits(l) {
        if (!sources.readHistory)
            sources.readHistory = [path = sources.historyPath](const HistoryQuery& query) {
                return readHistory(path, query);
            };
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload, std::size_t* uploadSize,
                                void** requestCls);
    static void onCompleted(void* cls, MHD_Connection* connection, void** requestCls,
                            MHD_RequestTerminationCode code);
    static void onConnection(void* cls, MHD_Connection* connection, void** socketCls,
                             MHD_ConnectionNotificationCode code);
    static void onLibraryMessage(void* cls, const char* format, va_list args);

    MHD_Result route(MHD_Connection* connection, const std::string& path, RequestState& state);
    MHD_Result sendFile(MHD_Connection* connection, const std::filesystem::path& file);
    MHD_Result admitHistory(MHD_Connection* connection, RequestState& state, bool csv, bool alarms = false);
    void runHistory(const std::shared_ptr<HistoryRequest>& request);
    bool finish(const std::shared_ptr<HistoryRequest>& request, HttpAnswer answer, std::size_t heldBytes = 0);
    void logAtMostEvery(Clock::time_point& last, const std::function<std::string()>& line);

    HttpSources sources;
    const HttpLimits limits;
    PageFiles files;
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;
    std::size_t connectionLimit = 0;
    std::atomic<std::size_t> connections = 0;
    std::mutex connectionsMutex;
    std::unique_ptr<Deadlines> deadlines;
    std::unique_ptr<HistoryLane> lane;
    std::mutex admitting;
    bool stopping = false;  // under `admitting`
    std::atomic<std::size_t> heldHistoryBytes = 0;
    std::atomic<std::size_t> historyPending = 0;
    std::mutex logMutex;
    Clock::time_point lastShortageLog = Clock::time_point::min();
    Clock::time_point lastFullLog = Clock::time_point::min();
};

MHD_Result HttpServer::Impl::onRequest(void* cls, MHD_Connection* connection, const char* url,
                                       const char* method, const char*, const char*, std::size_t* uploadSize,
                                       void** requestCls) {
    Impl& self = *static_cast<Impl*>(cls);
    if (!*requestCls) {
        auto* state = new RequestState;
        *requestCls = state;
        const std::uint64_t length = announcedBodyLength(connection);
        if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) ||
            length > kReadPastBody)
            return queueError(connection, MHD_HTTP_CONTENT_TOO_LARGE, tr(kBodyRefused));
        state->bodyRefused = length > kMaxRequestBody;
        return MHD_YES;
    }
    RequestState& state = *static_cast<RequestState*>(*requestCls);
    if (*uploadSize != 0) {
        *uploadSize = 0;  // read past
        return MHD_YES;
    }
    if (state.bodyRefused) return queueError(connection, MHD_HTTP_CONTENT_TOO_LARGE, tr(kBodyRefused));
    if (state.history) {  // resumed: its answer is there
        std::lock_guard lock(state.history->mutex);
        return queueText(connection, state.history->answer.status, std::move(state.history->answer.body),
                         state.history->answer.contentType);
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return queueError(connection, MHD_HTTP_NOT_FOUND, tr(kNoSuchPage));
    return self.route(connection, url, state);
}

MHD_Result HttpServer::Impl::route(MHD_Connection* connection, const std::string& path, RequestState& state) {
    if (path == "/metrics")
        return queueText(connection, MHD_HTTP_OK, metricsText(sources.state.view()), kMetricsContentType);
    if (path == "/api/sensors")
        return queueText(connection, MHD_HTTP_OK, sensorsJson(sources.state.sensors(), sources.wallClockMs()),
                         kJson);
    if (path == "/api/health")
        return queueText(
            connection, MHD_HTTP_OK,
            healthJson(sources.state.adapters(), sources.history.health(), sources.state.configState()),
            kJson);
    if (path == "/api/history") return admitHistory(connection, state, false);
    if (path == "/api/history.csv") return admitHistory(connection, state, true);
    if (path == "/api/alarms") return admitHistory(connection, state, false, true);
    if (path == "/") return sendFile(connection, pathOf(sources.pageDir) / "index.html");
    if (path == "/static/chart.js") return sendFile(connection, pathOf(sources.chartJs));
    constexpr std::string_view kStatic = "/static/";
    if (path.starts_with(kStatic) && plainFileName(std::string_view(path).substr(kStatic.size())))
        return sendFile(connection, pathOf(sources.pageDir) / path.substr(kStatic.size()));
    return queueError(connection, MHD_HTTP_NOT_FOUND, tr(kNoSuchPage));
}

MHD_Result HttpServer::Impl::sendFile(MHD_Connection* connection, const std::filesystem::path& file) {
    const ServedFile served = files.get(file);
    if (!served.bytes)
        return queueError(connection, served.unreadable ? MHD_HTTP_INTERNAL_SERVER_ERROR : MHD_HTTP_NOT_FOUND,
                          tr(kNoSuchPage));
    return queue(connection, MHD_HTTP_OK, served.bytes, served.contentType, true);
}

// The request is checked here, then waits suspended (no thread of its own) until a worker of the lane
// answers it or its deadline does, whichever comes first.
MHD_Result HttpServer::Impl::admitHistory(MHD_Connection* connection, RequestState& state, bool csv,
                                          bool alarms) {
    const auto parameter = [connection](const char* name) -> std::optional<std::string> {
        const char* value = nullptr;
        if (MHD_lookup_connection_value_n(connection, MHD_GET_ARGUMENT_KIND, name, std::strlen(name), &value,
                                          nullptr) != MHD_YES)
            return std::nullopt;
        return value ? value : "";
    };
    auto parsed = alarms ? alarmsQueryOf(parameter, sources.wallClockMs())
                         : historyQueryOf(parameter, sources.wallClockMs());
    if (const auto* refused = std::get_if<std::string>(&parsed))
        return queueError(connection, MHD_HTTP_BAD_REQUEST, *refused);

    auto request = std::make_shared<HistoryRequest>();
    request->connection = connection;
    request->query = std::move(std::get<HistoryQuery>(parsed));
    request->query.csv = csv;
    // A sensor with a place is read by it, whichever of its code or place was asked.
    if (!alarms)
        for (const SensorSnapshot& s : sources.state.sensors())
            if (request->query.place ? s.id == request->query.place : s.rom == request->query.rom) {
                request->query.place = s.id;
                request->query.rom = s.rom;
                break;
            }
    std::lock_guard lock(admitting);
    if (stopping) return queueError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, tr(kHistoryBusy));
    state.history = request;
    ++historyPending;
    // Suspended before a worker can answer it, so its resume always finds it suspended.
    MHD_suspend_connection(connection);
    const Deadlines::Id deadline = deadlines->at(Clock::now() + limits.historyDeadline, [this, request] {
        finish(
            request,
            {MHD_HTTP_SERVICE_UNAVAILABLE,
             errorJson(fill(tr("история не ответила за {}, повторите позже или возьмите промежуток короче"),
                            {secondsText(limits.historyDeadline)}))});
    });
    {
        std::lock_guard requestLock(request->mutex);
        request->deadline = deadline;
    }
    if (!lane->submit([this, request] { runHistory(request); }))
        finish(request, {MHD_HTTP_SERVICE_UNAVAILABLE, errorJson(tr(kHistoryBusy))});
    return MHD_YES;
}

void HttpServer::Impl::runHistory(const std::shared_ptr<HistoryRequest>& request) {
    {
        std::lock_guard lock(request->mutex);
        if (request->answered) return;  // its deadline came while it waited
    }
    HttpAnswer answer = sources.readHistory(request->query);
    const std::size_t size = answer.body.size();
    if (heldHistoryBytes.fetch_add(size) + size > limits.historyAnswerBytes) {
        heldHistoryBytes -= size;
        finish(request, {MHD_HTTP_SERVICE_UNAVAILABLE, errorJson(tr(kHistoryBusy))});
        return;
    }
    if (!finish(request, std::move(answer), size)) heldHistoryBytes -= size;
}

bool HttpServer::Impl::finish(const std::shared_ptr<HistoryRequest>& request, HttpAnswer answer,
                              std::size_t heldBytes) {
    Deadlines::Id deadline = 0;
    {
        std::lock_guard lock(request->mutex);
        if (request->answered) return false;
        request->answered = true;
        request->answer = std::move(answer);
        request->heldBytes = heldBytes;
        deadline = request->deadline;
    }
    --historyPending;
    deadlines->cancel(deadline);
    MHD_resume_connection(request->connection);
    return true;
}

void HttpServer::Impl::onCompleted(void* cls, MHD_Connection*, void** requestCls,
                                   MHD_RequestTerminationCode) {
    Impl& self = *static_cast<Impl*>(cls);
    auto* state = static_cast<RequestState*>(*requestCls);
    if (!state) return;
    if (state->history) {
        std::lock_guard lock(state->history->mutex);
        self.heldHistoryBytes -= state->history->heldBytes;
        state->history->heldBytes = 0;
    }
    delete state;
    *requestCls = nullptr;
}

void HttpServer::Impl::onConnection(void* cls, MHD_Connection* connection, void** socketCls,
                                    MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto tracked = std::make_shared<TrackedConnection>();
        tracked->socket = info ? info->connect_fd : MHD_INVALID_SOCKET;
        // The library closes the socket only after it says the connection closed (below), and `open` is
        // cleared then under the same lock: a cut never reaches a socket reused for another connection.
        tracked->deadline = self.deadlines->at(Clock::now() + self.limits.connection, [&self, tracked] {
            std::lock_guard lock(self.connectionsMutex);
            if (tracked->open && tracked->socket != MHD_INVALID_SOCKET) cutConnection(tracked->socket);
        });
        *socketCls = new std::shared_ptr<TrackedConnection>(std::move(tracked));
        if (++self.connections >= self.connectionLimit)
            self.logAtMostEvery(self.lastFullLog, [&self] {
                return fill(tr("заняты все {} соединений; новые ждут, пока какое-нибудь не закроется (каждое "
                               "живёт не дольше {})"),
                            {std::to_string(self.connectionLimit), secondsText(self.limits.connection)});
            });
        return;
    }
    auto* held = static_cast<std::shared_ptr<TrackedConnection>*>(*socketCls);
    if (!held) return;
    {
        std::lock_guard lock(self.connectionsMutex);
        (*held)->open = false;
    }
    self.deadlines->cancel((*held)->deadline);
    delete held;
    *socketCls = nullptr;
    --self.connections;
}

// The library's own messages are English and mostly about what a client sent wrong; the one that matters
// to whoever runs the service, descriptors running out when it accepts, is said here in full, with who
// holds them.
void HttpServer::Impl::onLibraryMessage(void* cls, const char*, va_list) {
    const char* whose = descriptorShortage();  // before any call that could change the error
    if (!whose) return;
    Impl& self = *static_cast<Impl*>(cls);
    self.logAtMostEvery(self.lastShortageLog, [&self, whose] {
        return fill(tr("соединение не принято: кончились дескрипторы файлов {} (у процесса их {}, соединений "
                       "HTTP среди них {} из {})"),
                    {whose, std::to_string(descriptorLimit()), std::to_string(self.connections.load()),
                     std::to_string(self.connectionLimit)});
    });
}

void HttpServer::Impl::logAtMostEvery(Clock::time_point& last, const std::function<std::string()>& line) {
    {
        std::lock_guard lock(logMutex);
        const auto now = Clock::now();
        if (last != Clock::time_point::min() && now - last < kLogInterval) return;
        last = now;
    }
    sources.log(line());
}

HttpServer::HttpServer(HttpSources sources, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(sources), limits)) {}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::start(const std::string& host, std::uint16_t port, std::string& error) {
    Impl& s = *impl_;
    if (s.daemon) {
        error = tr("сервер HTTP уже запущен");
        return false;
    }
    const MHD_socket listening = openListenSocket(host, port, error);
    if (listening == MHD_INVALID_SOCKET) return false;
    s.connectionLimit = std::max<std::size_t>(1, std::min(s.limits.connections, descriptorLimit() / 2));
    const std::size_t perAddress = std::min(s.limits.connectionsPerAddress, s.connectionLimit);
    s.deadlines = std::make_unique<Deadlines>();
    s.lane = std::make_unique<HistoryLane>(s.limits.historyWorkers, s.limits.historyWaiting);
    {
        std::lock_guard lock(s.admitting);
        s.stopping = false;
    }
    // One polling thread (epoll where there is one) for every connection; MHD_start_daemon returns once it
    // polls the socket, which already listens.
    s.daemon = MHD_start_daemon(
        MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &Impl::onRequest, &s,
        // First, so that every message of the start goes through it too.
        MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, &s, MHD_OPTION_LISTEN_SOCKET, listening,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(s.connectionLimit),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(perAddress), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(s.limits.idle.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        s.limits.memoryPerConnection, MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &s,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &s, MHD_OPTION_END);
    if (!s.daemon) {
        // Whether the library closed the socket it was given is not said; it is left open rather than
        // risk closing a descriptor another thread has since been given.
        error = fill(tr("не удаётся запустить сервер HTTP на {}:{}"), {host, std::to_string(port)});
        s.lane.reset();
        s.deadlines.reset();
        return false;
    }
    s.port = boundPort(listening);
    return true;
}

void HttpServer::stop() {
    Impl& s = *impl_;
    if (!s.daemon) return;
    {
        std::lock_guard lock(s.admitting);
        s.stopping = true;
    }
    // The requests on the lane end (the waiting ones dropped), then every deadline still pending is run:
    // each history request not yet answered is, so none is left suspended, and every connection is cut.
    s.lane->stop();
    s.deadlines->runAllAndStop();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
    s.lane.reset();
    s.deadlines.reset();
}

std::uint16_t HttpServer::port() const {
    return impl_->port;
}

std::size_t HttpServer::connections() const {
    return impl_->connections.load();
}

std::size_t HttpServer::connectionLimit() const {
    return impl_->connectionLimit;
}

std::size_t HttpServer::historyPending() const {
    return impl_->historyPending.load();
}

}  // namespace zorvane::service
