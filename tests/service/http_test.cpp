// The HTTP side in-process, over rounds built by hand: the JSON of the sensors and of a history, the
// health, the page's files and no path out of the page's directory; then the server's bounds, each on small
// limits against clients that break them: deadlines, connection caps, the memory of a request, the history
// lane, a stop at any moment, and descriptors running out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/service/http_attackers.h"
#include "tests/service/round_builder.h"
#include "tests/support/loopback.h"
#include "tests/support/scratch_dir.h"
#include "tools/service/api_json.h"
#include "tools/service/history_store.h"
#include "tools/service/http_server.h"

namespace zorvane::service {
namespace {

using namespace test_rounds;
using nlohmann::json;

constexpr std::int64_t kNow = 1'767'000'000'000;  // 2025-12-29T09:20:00Z

// Sends `request` as it stands and returns the answer's first line ("" when none came within 10 s).
std::string statusLineOf(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[512];
        ssize_t n = 0;
        while (answer.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.file("");
        std::filesystem::create_directories(dir_ + "/page");
        std::ofstream(dir_ + "/page/index.html") << "<!doctype html><title>Zorvane</title>";
        std::ofstream(dir_ + "/page/app.js") << "console.log(1)";
        std::ofstream(dir_ + "/chart.umd.js") << "/* chart */";
        std::ofstream(dir_ + "/secret.toml") << "password = 1";
        config_.adapters = {{"/dev/ttyUSB0", 10'000'000, 10}};
        config_.sensors[kFridge] = {"Холодильник", 0.0, 8.0};
        config_.history.path = dir_ + "/history.sqlite";
        table_ = std::make_unique<StateTable>(config_);
        history_ = std::make_unique<HistoryWriter>(
            config_.history, [](const std::string&) {}, [] { return kNow; });
        startServer();
    }
    void TearDown() override {
        server_.reset();
        history_.reset();
    }

    // The file as a second writer opens it beside the service's own, which makes it at its start: while
    // that first open holds the file, this one may find it locked, and waits its turn.
    HistoryStore writableHistory() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            try {
                return HistoryStore(config_.history.path, HistoryStore::Mode::write);
            } catch (const HistoryError& e) {
                if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error(e.failure.text);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    HttpSources sources(std::function<HttpAnswer(const HistoryQuery&)> readHistory = {}) {
        return HttpSources{*table_,
                           *history_,
                           config_.history.path,
                           dir_ + "/page",
                           dir_ + "/chart.umd.js",
                           [] { return kNow; },
                           [this](const std::string& line) {
                               std::lock_guard lock(logMutex_);
                               log_.push_back(line);
                           },
                           std::move(readHistory)};
    }
    // The server of the test, in place of the one before, with `limits` and a history read by `readHistory`.
    void startServer(HttpLimits limits = {},
                     std::function<HttpAnswer(const HistoryQuery&)> readHistory = {}) {
        server_.reset();
        server_ = std::make_unique<HttpServer>(sources(std::move(readHistory)), limits);
        std::string error;
        ASSERT_TRUE(server_->start("127.0.0.1", 0, error)) << error;
        port_ = server_->port();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }
    std::string logText() {
        std::lock_guard lock(logMutex_);
        std::string text;
        for (const auto& line : log_) text += line + "\n";
        return text;
    }
    std::string scrape() { return zorvane::testing::getStatusLine(port_, "/metrics"); }

    zorvane::testing::ScratchDir scratch_;
    std::string dir_;
    ServiceConfig config_;
    std::unique_ptr<StateTable> table_;
    std::unique_ptr<HistoryWriter> history_;
    std::unique_ptr<HttpServer> server_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

constexpr const char* kOk = "HTTP/1.1 200 OK";

TEST_F(HttpTest, SensorsShowAFailedReadAsNullWithItsReason) {
    table_->applyRound(
        "/dev/ttyUSB0",
        round(0, kNow - 10'000, {reading(kFridge, 4.5, kNow - 9'250), reading(kRoom, 21.0, kNow - 9'200)}));
    table_->applyRound("/dev/ttyUSB0",
                       round(1, kNow - 1000,
                             {reading(kFridge, 9.0, kNow - 250),
                              reading(kRoom, std::nullopt, kNow - 200, thermometer::Failure::badCrc)}));
    const auto res = client_->Get("/api/sensors");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const json sensors = json::parse(res->body);
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0]["rom"], kFridge);
    EXPECT_EQ(sensors[0]["name"], "Холодильник");
    EXPECT_EQ(sensors[0]["adapter"], "/dev/ttyUSB0");
    EXPECT_EQ(sensors[0]["celsius"], 9.0);
    EXPECT_EQ(sensors[0]["status"], "ok");
    EXPECT_EQ(sensors[0]["time"], "2025-12-29T09:19:59.750Z");
    EXPECT_EQ(sensors[0]["age_s"], 0.25);
    EXPECT_EQ(sensors[0]["alarm"], "high");
    EXPECT_EQ(sensors[1]["rom"], kRoom);
    EXPECT_TRUE(sensors[1]["name"].is_null());
    EXPECT_TRUE(sensors[1]["celsius"].is_null());
    EXPECT_EQ(sensors[1]["status"], thermometer::failureReason(thermometer::Failure::badCrc));
    EXPECT_TRUE(sensors[1]["alarm"].is_null());

    const json health = json::parse(client_->Get("/api/health")->body);
    EXPECT_EQ(health["adapters"][0]["adapter"], "/dev/ttyUSB0");
    EXPECT_EQ(health["adapters"][0]["state"], "up");
    EXPECT_EQ(health["adapters"][0]["rounds"], 2);
    EXPECT_EQ(health["adapters"][0]["last_round"], "2025-12-29T09:19:59.000Z");
    EXPECT_EQ(health["history"]["path"], config_.history.path);

    const auto metrics = client_->Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(metrics->body.find("zorvane_temperature_celsius{rom=\"28FF4A1B2C3D003B\""), std::string::npos);
}

TEST_F(HttpTest, HistoryTakesIsoOrUnixTimesAndRefusesWhatItCannotRead) {
    {
        HistoryStore store = writableHistory();
        for (int k = 0; k < 100; ++k)
            store.writeRound(table_->applyRound(
                "/dev/ttyUSB0",
                round(k, kNow - (100 - k) * 1000,
                      {reading(kFridge, k == 50 ? std::nullopt : std::optional(4.0 + k / 16.0),
                               kNow - (100 - k) * 1000, thermometer::Failure::noResponse)})));
    }
    const auto get = [&](const std::string& query) { return client_->Get("/api/history?" + query); };
    auto res = get(std::string("rom=") + kFridge);  // the last 24 h, 1000 points
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json body = json::parse(res->body);
    EXPECT_EQ(body["rom"], kFridge);
    ASSERT_EQ(body["points"].size(), 100u);
    EXPECT_EQ(body["points"][0], json::array({kNow - 100'000, 4.0}));
    EXPECT_TRUE(body["points"][50][1].is_null());

    // 2025-12-29T09:18:30Z .. +10 s as ISO and as Unix seconds.
    for (const std::string range :
         {"from=2025-12-29T09:18:30Z&to=2025-12-29T09:18:40.000Z", "from=1766999910&to=1766999920",
          "from=2025-12-29T12:18:30%2B03:00&to=1766999920"}) {
        res = get(std::string("rom=") + kFridge + "&" + range);
        ASSERT_EQ(res->status, 200) << range << res->body;
        body = json::parse(res->body);
        ASSERT_EQ(body["points"].size(), 11u) << range;
        EXPECT_EQ(body["points"][0][0], kNow - 90'000) << range;
    }
    res = get(std::string("rom=") + kFridge + "&points=9");
    EXPECT_LE(json::parse(res->body)["points"].size(), 9u);

    const std::string f = std::string("rom=") + kFridge;
    // The code as the configuration takes it: either case.
    res = get("rom=28ff4a1b2c3d003b&points=9");
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body)["rom"], kFridge);
    EXPECT_FALSE(json::parse(res->body)["points"].empty());

    for (const std::string& bad : std::vector<std::string>{
             "", "rom=28FF4A1B2C3D003C", "rom=ZZ", f + "&from=yesterday", f + "&points=2", f + "&points=-5",
             f + "&from=1766999920&to=1766999910", f + "&from=2025-12-29T09:18:30",
             f + "&from=2025-02-29T00:00:00Z", f + "&from=2025-11-31T00:00:00Z",
             f + "&from=2025-00-10T00:00:00Z", f + "&from=2025-12-29T09:18:30%2B24:00"}) {
        res = get(bad);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
        EXPECT_TRUE(json::parse(res->body).contains("error")) << bad;
    }
}

TEST_F(HttpTest, HistoryAsCsvHasTheJsonsPointsUnderAHeaderAndAFailedReadEmpty) {
    {
        HistoryStore store = writableHistory();
        for (int k = 0; k < 3; ++k)
            store.writeRound(table_->applyRound(
                "/dev/ttyUSB0", round(k, kNow - (3 - k) * 1000,
                                      {reading(kFridge, k == 1 ? std::nullopt : std::optional(-0.0625 + k),
                                               kNow - (3 - k) * 1000, thermometer::Failure::noAnswer)})));
    }
    const std::string query = std::string("rom=") + kFridge + "&from=1766999990&to=1767000000";
    const auto json = client_->Get("/api/history?" + query);
    const auto csv = client_->Get("/api/history.csv?" + query);
    ASSERT_TRUE(json && csv);
    ASSERT_EQ(csv->status, 200) << csv->body;
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    const std::string rom = kFridge;
    EXPECT_EQ(csv->body,
              "time,rom,celsius\r\n"
              "2025-12-29T09:19:57.000Z," +
                  rom +
                  ",-0.0625\r\n"
                  "2025-12-29T09:19:58.000Z," +
                  rom +
                  ",\r\n"
                  "2025-12-29T09:19:59.000Z," +
                  rom + ",1.9375\r\n");
    EXPECT_EQ(json::parse(json->body)["points"].size(), 3u);

    const auto refused = client_->Get("/api/history.csv?rom=ZZ");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(json::parse(refused->body).contains("error"));
}

// A sensor with a place is read by it, asked by its place or by its code, across the probes it had; the
// alarms' events over a range, the newest first cut by the limit.
TEST_F(HttpTest, HistoryFollowsAPlaceAndAlarmsListTheEventsOfARange) {
    config_.sensors[kFridge].id = "cold_room";
    table_ = std::make_unique<StateTable>(config_);
    startServer();
    {
        HistoryStore store(config_.history.path, HistoryStore::Mode::write);
        RoundOutcome before;  // the probe before the one the configuration names now
        before.sensors.push_back(table_->sensors()[0]);
        before.sensors[0].rom = kFreezer;
        before.sensors[0].celsius = 3.0;
        before.sensors[0].status = "ok";
        before.sensors[0].timeMs = kNow - 5000;
        before.alarms.push_back(
            {kFreezer, "Холодильник", "low", true, -1.0, kNow - 5000, "/dev/ttyUSB0", "cold_room"});
        store.writeRound(before);
        store.writeRound(
            table_->applyRound("/dev/ttyUSB0", round(0, kNow - 2000, {reading(kFridge, 9.0, kNow - 2000)})));
        RoundOutcome away;
        away.alarms.push_back(
            {"", std::nullopt, "adapter", true, std::nullopt, kNow - 1000, "/dev/ttyUSB0", std::nullopt});
        store.writeRound(away);
    }
    for (const std::string& query : {std::string("id=cold_room"), std::string("rom=") + kFridge}) {
        const auto res = client_->Get("/api/history?" + query);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const json body = json::parse(res->body);
        EXPECT_EQ(body["id"], "cold_room") << query;
        EXPECT_EQ(body["rom"], kFridge) << query;
        EXPECT_EQ(body["points"], json::parse("[[" + std::to_string(kNow - 5000) + ",3.0],[" +
                                              std::to_string(kNow - 2000) + ",9.0]]"))
            << query;
    }
    EXPECT_EQ(client_->Get("/api/history?id=cold%20room")->status, 400);

    auto res = client_->Get("/api/alarms");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    json events = json::parse(res->body);
    ASSERT_EQ(events.size(), 3u) << events;
    EXPECT_EQ(events[0], json::parse(R"({"time": "2025-12-29T09:19:55.000Z", "kind": "low", "state": "on",
        "rom": "28FF4A1B2C3D0165", "id": "cold_room", "name": "Холодильник", "adapter": "/dev/ttyUSB0",
        "celsius": -1.0})"));
    EXPECT_EQ(events[1]["kind"], "high");
    EXPECT_EQ(events[1]["rom"], kFridge);
    EXPECT_EQ(events[1]["celsius"], 9.0);
    EXPECT_EQ(events[2]["kind"], "adapter");
    EXPECT_TRUE(events[2]["rom"].is_null());
    res = client_->Get("/api/alarms?limit=1&from=1766999000");
    ASSERT_EQ(res->status, 200) << res->body;
    events = json::parse(res->body);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "adapter");
    EXPECT_EQ(json::parse(client_->Get("/api/alarms?to=1766999990")->body).size(), 0u);
    for (const std::string bad :
         {"limit=0", "limit=10001", "from=yesterday", "from=1767000000&to=1766999000"})
        EXPECT_EQ(client_->Get("/api/alarms?" + bad)->status, 400) << bad;
}

TEST_F(HttpTest, ServesThePageAndTheChartAndNothingOutsideThem) {
    auto res = client_->Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->body, "<!doctype html><title>Zorvane</title>");
    res = client_->Get("/static/app.js");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    res = client_->Get("/static/chart.js");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "/* chart */");
    // Names that Windows takes for a device (a serial port among them) are refused even where they are files.
    for (const char* name : {"COM1.js", "nul", "Lpt3.css", "aux.json"})
        std::ofstream(dir_ + "/page/" + name) << "password = 1";
    for (const char* path :
         {"/static/../secret.toml", "/static/..%2Fsecret.toml", "/static/%2e%2e/secret.toml", "/static/",
          "/static/missing.css", "/static/.hidden", "/index.html", "/secret.toml", "/static//etc/passwd",
          "/api/nothing", "/static/COM1.js", "/static/nul", "/static/Lpt3.css", "/static/aux.json"}) {
        res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("password"), std::string::npos) << path;
    }
    res = client_->Post("/api/sensors", "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 200);
}

// A port another server holds is refused, not shared with it: scrapes would go to either by turns.
TEST_F(HttpTest, APortInUseIsRefused) {
    HttpServer second(HttpSources{*table_, *history_, config_.history.path, dir_ + "/page",
                                  dir_ + "/chart.umd.js", [] { return kNow; }});
    std::string error;
    EXPECT_FALSE(second.start("127.0.0.1", server_->port(), error));
    EXPECT_NE(error.find(":" + std::to_string(server_->port())), std::string::npos) << error;
    EXPECT_NE(error.find("адрес уже занят"), std::string::npos) << error;
}

// A stop at any moment ends the server, however soon after its start: one that came before the listener
// ran was once lost, and the stop waited for ever. Each server answers before it is stopped, so start()
// returned with it listening.
TEST_F(HttpTest, AStopRightAfterTheStartEndsIt) {
    for (int k = 0; k < 200; ++k) {
        HttpServer server(HttpSources{*table_, *history_, config_.history.path, dir_ + "/page",
                                      dir_ + "/chart.umd.js", [] { return kNow; }});
        std::string error;
        ASSERT_TRUE(server.start("127.0.0.1", 0, error)) << error;
        if (k % 20 == 0) {
            const auto res = httplib::Client("127.0.0.1", server.port()).Get("/api/health");
            ASSERT_TRUE(res) << k;
            EXPECT_EQ(res->status, 200) << k;
        }
        if (k % 2 == 0) server.stop();  // the odd ones by the destructor
    }
}

// Every route is a GET: a body sent with another method is refused before it is held, whatever its size,
// and the server goes on.
TEST_F(HttpTest, RefusesARequestBodyBeforeHoldingIt) {
    httplib::Request withLength;
    withLength.method = "POST";
    withLength.path = "/api/sensors";
    withLength.body = std::string(1 << 20, 'x');
    withLength.set_header("Content-Type", "application/octet-stream");
    auto res = client_->send(withLength);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(json::parse(res->body)["error"], "запрос с телом не принимается");
    // Chunked, its length known only at its end: refused on its headers, before a chunk comes.
    EXPECT_EQ(
        statusLineOf(server_->port(),
                     "POST /api/sensors HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"),
        "HTTP/1.1 413 Content Too Large");
    // One announced far past what is read through: refused on its headers, its body never awaited.
    EXPECT_EQ(
        statusLineOf(server_->port(),
                     "POST /api/sensors HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 68719476736\r\n\r\n"),
        "HTTP/1.1 413 Content Too Large");
    res = client_->Get("/api/sensors");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

using namespace std::chrono_literals;
using zorvane::testing::closedWithin;
using zorvane::testing::connectFrom;
using zorvane::testing::statusLineFrom;
using zorvane::testing::stillOpen;

// A connection is cut at its deadline however it spends it: trickling a header that never ends, or silent.
TEST_F(HttpTest, AConnectionIsCutAtItsDeadlineWhateverItSends) {
    HttpLimits limits;
    limits.connection = 1500ms;
    limits.idle = 1s;
    startServer(limits);
    struct Case {
        const char* name;
        std::chrono::milliseconds byteEvery;  // 0: never a byte
    };
    for (const Case& c : {Case{"a byte every 200 ms", 200ms}, Case{"silent", 0ms}}) {
        const int fd = connectFrom("127.0.0.1", port_);
        ASSERT_GE(fd, 0) << c.name;
        const std::string start = "GET /metrics HTTP/1.1\r\nX-Slow: ";
        if (c.byteEvery.count()) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        const auto begun = std::chrono::steady_clock::now();
        bool cut = false;
        while (!cut && std::chrono::steady_clock::now() - begun < 20s) {
            if (c.byteEvery.count()) ::send(fd, "a", 1, MSG_NOSIGNAL);
            cut = closedWithin(fd, c.byteEvery.count() ? c.byteEvery : 20'000ms);
        }
        EXPECT_TRUE(cut) << c.name;
        ::close(fd);
        EXPECT_EQ(scrape(), kOk) << c.name;
    }
}

// Connections are capped per client address and in all. At the cap a new one waits (in the kernel's
// queue, holding nothing of the server) and is answered once one closes; the log says why it waits.
TEST_F(HttpTest, ConnectionsAreCappedPerAddressAndInAll) {
    HttpLimits limits;
    limits.connections = 8;
    limits.connectionsPerAddress = 4;
    startServer(limits);
    ASSERT_EQ(server_->connectionLimit(), 8u);
    std::vector<int> first, second;
    for (int i = 0; i < 6; ++i) first.push_back(connectFrom("127.0.0.2", port_));
    ASSERT_TRUE(zorvane::testing::waitUntil([&] { return server_->connections() == 4; }, 10s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](int fd) { return fd >= 0 && stillOpen(fd); }), 4)
        << "the fifth and sixth from one address are closed at once";
    for (int i = 0; i < 4; ++i) second.push_back(connectFrom("127.0.0.3", port_));
    ASSERT_TRUE(zorvane::testing::waitUntil([&] { return server_->connections() == 8; }, 10s));

    auto waiting = std::async(std::launch::async, [&] {
        return statusLineFrom("127.0.0.4", port_, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    });
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "served past the cap";
    EXPECT_EQ(server_->connections(), 8u);
    for (int fd : first)
        if (fd >= 0) ::close(fd);
    EXPECT_EQ(waiting.get(), kOk);
    EXPECT_NE(logText().find("заняты все 8 соединений"), std::string::npos) << logText();
    for (int fd : second) ::close(fd);
}

// What one request may make the server hold is bounded, headers included: a long cookie is still
// served, past the bound the request is refused with 431 and its connection closed, and the server
// goes on.
TEST_F(HttpTest, ARequestHoldsNoMoreThanItsConnectionsMemory) {
    struct Case {
        const char* name;
        std::string headers;
        const char* status;
    };
    const auto lines = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "X-A: b\r\n";
        return text;
    };
    for (const Case& c : {Case{"an 8 KB cookie", "Cookie: " + std::string(8000, 'c') + "\r\n", kOk},
                          Case{"a 40 KB cookie", "Cookie: " + std::string(40'000, 'c') + "\r\n",
                               "HTTP/1.1 431 Request Header Fields Too Large"},
                          Case{"100,000 short header lines", lines(100'000),
                               "HTTP/1.1 431 Request Header Fields Too Large"}}) {
        EXPECT_EQ(statusLineFrom("127.0.0.1", port_,
                                 "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n"),
                  c.status)
            << c.name;
        EXPECT_EQ(scrape(), kOk) << c.name;
    }
    EXPECT_GE(zorvane::testing::headerBomb(port_, 1'000'000), 2u) << "one connection took them all";
    EXPECT_EQ(scrape(), kOk);
}

// A history read that holds until the test lets it go (or 20 s pass), counting the reads that began.
class HeldHistory {
  public:
    HttpAnswer read(const HistoryQuery& query) {
        std::unique_lock lock(mutex_);
        ++began_;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [this] { return released_; });
        return {200, historyJson(query.rom, {})};
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitBegun(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return began_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int began_ = 0;
    bool released_ = false;
};

// History requests go to a lane of their own: while it is full and past its time the scrape, the sensors
// and the health are still answered; one past the lane's room is refused at once, ones past their bound
// are answered 503 with the reason, and the lane serves again once the reads end.
TEST_F(HttpTest, HistoryRequestsAreBoundedInNumberAndTimeAndNeverHoldUpAScrape) {
    HeldHistory held;
    HttpLimits limits;
    limits.historyWorkers = 2;
    limits.historyWaiting = 2;
    limits.historyDeadline = 1500ms;
    startServer(limits, [&](const HistoryQuery& q) { return held.read(q); });
    const auto ask = [&] {
        return std::async(std::launch::async, [&] {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(20);
            auto res = client.Get(std::string("/api/history?rom=") + kFridge);
            return res ? std::pair{res->status, json::parse(res->body)} : std::pair{0, json()};
        });
    };
    std::vector<std::future<std::pair<int, json>>> asked;
    asked.push_back(ask());
    asked.push_back(ask());
    ASSERT_TRUE(held.waitBegun(2));
    asked.push_back(ask());
    asked.push_back(ask());
    ASSERT_TRUE(zorvane::testing::waitUntil([&] { return server_->historyPending() == 4; }, 10s));
    const auto refused = ask().get();
    EXPECT_EQ(refused.first, 503);
    EXPECT_EQ(refused.second["error"], "история занята другими запросами, повторите позже");
    for (const char* path : {"/metrics", "/api/sensors", "/api/health", "/"})
        EXPECT_EQ(zorvane::testing::getStatusLine(port_, path), kOk) << path;
    for (auto& a : asked) {
        const auto [status, body] = a.get();
        EXPECT_EQ(status, 503);
        EXPECT_EQ(body["error"],
                  "история не ответила за 1.5 с, повторите позже или возьмите промежуток короче");
    }
    EXPECT_EQ(scrape(), kOk);
    held.release();
    ASSERT_TRUE(zorvane::testing::waitUntil([&] { return server_->historyPending() == 0; }, 10s));
    // Once the held reads end the lane answers again. On a loaded machine its workers may still be running
    // the reads whose answers the deadline already gave, so one more request may find no room yet: it is
    // asked again.
    std::pair<int, json> served;
    ASSERT_TRUE(zorvane::testing::waitUntil(
        [&] {
            served = ask().get();
            return served.first == 200;
        },
        20s));
    EXPECT_EQ(served.second.value("rom", ""), kFridge);
}

// History answers built and not yet sent are bounded together: one past the bound is refused, not held.
TEST_F(HttpTest, AHistoryAnswerPastTheMemoryBoundIsRefused) {
    HttpLimits limits;
    limits.historyAnswerBytes = 1000;
    startServer(limits, [](const HistoryQuery&) { return HttpAnswer{200, std::string(5000, ' ') + "{}"}; });
    const auto res = client_->Get(std::string("/api/history?rom=") + kFridge);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_EQ(json::parse(res->body)["error"], "история занята другими запросами, повторите позже");
}

// A stop with history requests on the lane and waiting for it ends them all and returns.
TEST_F(HttpTest, AStopEndsTheHistoryRequestsInFlight) {
    HeldHistory held;
    HttpLimits limits;
    limits.historyWorkers = 1;
    startServer(limits, [&](const HistoryQuery& q) { return held.read(q); });
    std::vector<std::future<bool>> asked;
    for (int i = 0; i < 3; ++i)
        asked.push_back(std::async(std::launch::async, [&] {
            httplib::Client client("127.0.0.1", port_);
            client.set_read_timeout(30);
            return static_cast<bool>(client.Get(std::string("/api/history?rom=") + kFridge));
        }));
    ASSERT_TRUE(held.waitBegun(1));
    ASSERT_TRUE(zorvane::testing::waitUntil([&] { return server_->historyPending() == 3; }, 10s));
    // The read in progress ends as a read does; the stop waits for it, and for nothing else.
    auto stopped = std::async(std::launch::async, [&] { server_->stop(); });
    std::this_thread::sleep_for(200ms);
    held.release();
    EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready);
    for (auto& a : asked) EXPECT_EQ(a.wait_for(20s), std::future_status::ready);
}

// Descriptors running out when a client connects is logged with who holds them, and the client is
// served once there are descriptors again.
TEST_F(HttpTest, DescriptorsRunningOutAreLoggedWithWhoHoldsThem) {
#ifdef ZORVANE_SANITIZED
    GTEST_SKIP()
        << "the sanitizers check memory through a pipe of their own, which a process without a free "
           "descriptor cannot open: every check in any thread would report a fault that is not there";
#endif
    // Every descriptor taken but one, which the client's socket then takes: the server's accept finds none.
    // Other threads of the test (the history writer's) may free one meanwhile: the filling goes on while
    // the test waits, and a connection the server could take after all is tried again.
    const rlim_t old = zorvane::testing::setDescriptorLimit(256);
    std::vector<int> filler;
    const auto fill = [&] {
        for (int f; (f = ::dup(0)) >= 0;) filler.push_back(f);
    };
    int fd = -1;
    bool logged = false;
    for (int attempt = 0; attempt < 5 && !logged; ++attempt) {
        if (fd >= 0) ::close(fd);
        fill();
        ASSERT_FALSE(filler.empty());
        ::close(filler.back());
        filler.pop_back();
        fd = connectFrom("127.0.0.1", port_);
        logged = zorvane::testing::waitUntil(
            [&] {
                fill();
                return logText().find("кончились дескрипторы файлов") != std::string::npos;
            },
            2s);
    }
    for (int f : filler) ::close(f);
    zorvane::testing::setDescriptorLimit(old);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(logged) << logText();
    // Whose descriptors, how many, and how few of them HTTP holds (the test's own connection at most).
    const std::string line = logText();
    EXPECT_NE(
        line.find("кончились дескрипторы файлов процесса (у процесса их 256, соединений HTTP среди них "),
        std::string::npos)
        << line;
    EXPECT_NE(line.find(" из 512)"), std::string::npos) << line;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char answer[16] = {};
    EXPECT_GT(::recv(fd, answer, sizeof answer - 1, MSG_WAITALL), 0);
    EXPECT_EQ(std::string(answer), "HTTP/1.1 200 OK");
    ::close(fd);
}

}  // namespace
}  // namespace zorvane::service
