// zorvaned's HTTP side against hostile clients, as a process on zorvane-sim with its own limits: slow
// connections, a header bomb and history clients beside a scrape (every scrape answered, memory bounded),
// and clients holding every connection they may while the adapter is unplugged and plugged back (the
// adapter opens again and the history goes on, since HTTP never takes the descriptors they need; a scrape
// is answered once a connection frees). No figure is timed here: bench/service_bench.py measures them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/http_attackers.h"
#include "tests/service/zorvaned_child.h"
#include "tests/support/loopback.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/sim_child.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kFridge = "28FF4A1B2C3D003B";
// The address sanitizer keeps freed memory in quarantine, so a sanitized zorvaned's resident memory says
// nothing of what it holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
#else
constexpr bool kMemoryMeasured = true;
#endif

// The descriptors zorvaned is given, as systemd gives a service.
constexpr rlim_t kServiceDescriptors = 1024;

std::size_t rssKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

std::size_t rowsWithCelsius(const std::string& path, double celsius) {
    sqlite3* db = nullptr;
    std::size_t count = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        const std::string query = "SELECT count(*) FROM readings WHERE celsius = " + std::to_string(celsius);
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = static_cast<std::size_t>(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

class HttpAttackTest : public ::testing::Test {
  protected:
    // zorvane-sim with the fridge at `celsius` on `link`, and zorvaned on it with 1024 descriptors.
    void start(const std::string& link, double celsius = 4) {
        sim_ = std::make_unique<SimChild>(std::vector<std::string>{
            "--link", link, "--sensor", std::string("rom=") + kFridge + ",temp=" + std::to_string(celsius)});
        ASSERT_TRUE(sim_->ready());
        service_ = std::make_unique<ZorvanedChild>(std::vector<std::string>{link}, "");
        port_ = service_->httpPort();
        const rlim_t own = setDescriptorLimit(kServiceDescriptors);
        const bool started = service_->start({"--page-dir", scratch_.file("page")});
        setDescriptorLimit(own);
        ASSERT_TRUE(started);
        ASSERT_TRUE(waitUntil([&] { return fridgeReads(celsius); }, 90s)) << service_->log();
    }
    bool fridgeReads(double celsius) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10);
        const auto res = client.Get("/api/sensors");
        if (!res || res->status != 200) return false;
        for (const auto& s : json::parse(res->body))
            if (s["rom"] == kFridge && s["status"] == "ok" && s["celsius"] == celsius) return true;
        return false;
    }

    ScratchDir scratch_;
    std::unique_ptr<SimChild> sim_;
    std::unique_ptr<ZorvanedChild> service_;
    int port_ = 0;
};

// Each attack runs from a thread of its own while scrapes go on beside it: every scrape is answered, and
// what the attack leaves behind is checked once it ends.
TEST_F(HttpAttackTest, EveryScrapeIsAnsweredBesideEachAttack) {
    start(scratch_.file("ttyUSB0"));
    const std::string year = "&from=" + std::to_string(std::time(nullptr) - 365 * 86400);
    struct Attack {
        const char* name;
        std::function<void(int port, const std::atomic<bool>& stop)> run;
        std::size_t rssBoundKib;  // zorvaned's resident memory after it
    };
    const std::vector<Attack> attacks = {
        {"200 connections each sending a byte every 0.5 s",
         [](int port, const std::atomic<bool>& stop) {
             SlowClients slow(port, 200, {"127.0.0.2"}, 500ms);
             while (!stop) std::this_thread::sleep_for(50ms);
             EXPECT_TRUE(slow.allOpened());
             EXPECT_EQ(slow.reopened(), 0u) << "the server did not hold them all, so this was no attack";
         },
         64 * 1024},
        {"2,500,000 header lines",
         [](int port, const std::atomic<bool>&) { EXPECT_GT(headerBomb(port, 2'500'000), 1u); }, 64 * 1024},
        {"8 clients asking a year each, in turn",
         [&year](int port, const std::atomic<bool>& stop) {
             std::vector<std::thread> clients;
             for (int i = 0; i < 8; ++i)
                 clients.emplace_back([&, port] {
                     httplib::Client client("127.0.0.1", port);
                     client.set_read_timeout(20);
                     while (!stop) {
                         const auto res = client.Get(std::string("/api/history?rom=") + kFridge + year);
                         ASSERT_TRUE(res);
                         // Answered, or refused with the reason: never held without an answer.
                         if (res->status != 200) {
                             EXPECT_EQ(res->status, 503);
                             EXPECT_TRUE(json::parse(res->body).contains("error"));
                         }
                     }
                 });
             for (auto& c : clients) c.join();
         },
         64 * 1024},
    };
    for (const Attack& attack : attacks) {
        std::atomic<bool> stop = false;
        auto running = std::async(std::launch::async, [&] { attack.run(port_, stop); });
        // Scrapes from the start of the attack to its end, and at least a few whatever its length.
        int scrapes = 0;
        do {
            EXPECT_EQ(getStatusLine(port_, "/metrics"), "HTTP/1.1 200 OK") << attack.name;
            ++scrapes;
        } while (scrapes < 5 || (scrapes < 20 && running.wait_for(250ms) != std::future_status::ready));
        stop = true;
        running.get();
        EXPECT_EQ(getStatusLine(port_, "/metrics"), "HTTP/1.1 200 OK") << attack.name;
        if (kMemoryMeasured) {
            EXPECT_LE(rssKib(service_->pid()), attack.rssBoundKib) << attack.name;
        }
        std::printf("%s: %d scrapes beside it, zorvaned's RSS %zu KiB after it\n", attack.name, scrapes,
                    rssKib(service_->pid()));
    }
    EXPECT_EQ(::kill(service_->pid(), 0), 0) << service_->log();
}

// Clients hold every connection they may, from several addresses, reopening each one the server cuts.
// The service's other descriptors are never theirs: the adapter unplugged and plugged back is read again
// and its rounds reach the history meanwhile; the log says why connections wait; a scrape is answered
// once a connection frees, and at once when the clients are gone.
TEST_F(HttpAttackTest, ClientsHoldingEveryConnectionStarveNothingElse) {
    const std::string link = scratch_.file("ttyUSB0");
    start(link);
    const rlim_t own = setDescriptorLimit(8192);
    {
        // More than the server takes (512), fewer than its queue keeps waiting beside them, so the scrape
        // below waits its turn in that queue.
        SlowClients hoarders(port_, 540, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 500ms);
        ASSERT_TRUE(waitUntil(
            [&] { return service_->log().find("заняты все 512 соединений") != std::string::npos; }, 10s))
            << service_->log();

        ASSERT_EQ(sim_->control("hangup"), "ok");
        sim_.reset();
        sim_ = std::make_unique<SimChild>(std::vector<std::string>{
            "--link", link, "--sensor", std::string("rom=") + kFridge + ",temp=6.5"});
        ASSERT_TRUE(sim_->ready());
        EXPECT_TRUE(waitUntil([&] { return rowsWithCelsius(service_->historyPath(), 6.5) >= 3; }, 60s))
            << service_->log();

        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(30);
        client.set_read_timeout(30);
        const auto res = client.Get("/metrics");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
    setDescriptorLimit(own);
    EXPECT_TRUE(fridgeReads(6.5));
    EXPECT_EQ(service_->log().find("кончились дескрипторы"), std::string::npos) << service_->log();
}

}  // namespace
}  // namespace zorvane::testing
