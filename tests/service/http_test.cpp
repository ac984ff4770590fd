// The HTTP side in-process, over rounds built by hand: the JSON of the sensors and of a history, the
// health, the page's files and no path out of the page's directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/service/round_builder.h"
#include "tests/support/scratch_dir.h"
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
        server_ =
            std::make_unique<HttpServer>(HttpSources{*table_, *history_, config_.history.path, dir_ + "/page",
                                                     dir_ + "/chart.umd.js", [] { return kNow; }});
        std::string error;
        ASSERT_TRUE(server_->start("127.0.0.1", 0, error)) << error;
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    }
    void TearDown() override {
        server_.reset();
        history_.reset();
    }

    zorvane::testing::ScratchDir scratch_;
    std::string dir_;
    ServiceConfig config_;
    std::unique_ptr<StateTable> table_;
    std::unique_ptr<HistoryWriter> history_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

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
        HistoryStore store(config_.history.path, HistoryStore::Mode::write);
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
    for (const std::string& bad : std::vector<std::string>{
             "", "rom=28ff4a1b2c3d003b", "rom=ZZ", f + "&from=yesterday", f + "&points=2", f + "&points=-5",
             f + "&from=1766999920&to=1766999910", f + "&from=2025-12-29T09:18:30",
             f + "&from=2025-02-29T00:00:00Z", f + "&from=2025-11-31T00:00:00Z",
             f + "&from=2025-00-10T00:00:00Z", f + "&from=2025-12-29T09:18:30%2B24:00"}) {
        res = get(bad);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
        EXPECT_TRUE(json::parse(res->body).contains("error")) << bad;
    }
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
    for (const char* path :
         {"/static/../secret.toml", "/static/..%2Fsecret.toml", "/static/%2e%2e/secret.toml", "/static/",
          "/static/missing.css", "/static/.hidden", "/index.html", "/secret.toml", "/static//etc/passwd",
          "/api/nothing"}) {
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
        "HTTP/1.1 413 Payload Too Large");
    res = client_->Get("/api/sensors");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace zorvane::service
