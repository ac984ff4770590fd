// The connection against brokers that are down or misbehave, with TLS and without: each attempt given up
// with its reason in one log line, the waits between attempts growing, and the CPU idle meanwhile (a
// handshake that failed once spun a thread at 100 %); a stop that ends a connect the broker never answers;
// the broker's certificate checked against the CA and the host name; a broker that knows only MQTT 3.1.1;
// and messages larger than the bound kept away by the broker.
#include "tools/service/mqtt_connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/broker_child.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_observer.h"

namespace zorvane::service {
namespace {

using namespace std::chrono_literals;
using testing::BrokerChild;
using testing::ChildProcess;

// What answers on the broker's port.
enum class Peer {
    Refuses,  // nothing listens (the broker is stopped)
    Resets,   // accepts, then resets the connection
    Closes,   // accepts, then closes it
    Silent,   // accepts and says nothing
    Drops,    // its accept queue is full, so the kernel drops the SYN and the connect waits
};

const char* nameOf(Peer peer) {
    switch (peer) {
        case Peer::Refuses:
            return "Refuses";
        case Peer::Resets:
            return "Resets";
        case Peer::Closes:
            return "Closes";
        case Peer::Silent:
            return "Silent";
        case Peer::Drops:
            return "Drops";
    }
    return "";
}

int loopbackSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A loopback port that behaves as `Peer` says; it counts the connections it accepted.
class MisbehavingPeer {
  public:
    MisbehavingPeer(Peer kind, int refusingPort) : kind_(kind) {
        if (kind == Peer::Refuses) {
            port_ = refusingPort;
            return;
        }
        listener_ = loopbackSocket();
        sockaddr_in address = loopbackAddress(0);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, kind == Peer::Drops ? 0 : 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (kind == Peer::Drops) {
            // One connection fills a queue of length 0; it is never accepted.
            filler_ = loopbackSocket();
            const sockaddr_in to = loopbackAddress(port_);
            ::connect(filler_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~MisbehavingPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) ::close(fd);
        if (filler_ >= 0) ::close(filler_);
        if (listener_ >= 0) ::close(listener_);
    }
    MisbehavingPeer(const MisbehavingPeer&) = delete;
    MisbehavingPeer& operator=(const MisbehavingPeer&) = delete;

    int port() const { return port_; }
    int accepted() const { return accepted_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            if (kind_ == Peer::Resets) {
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(fd);
            } else if (kind_ == Peer::Closes) {
                ::close(fd);
            } else {
                held_.push_back(fd);
            }
        }
    }

    Peer kind_;
    int port_ = 0;
    int listener_ = -1;
    int filler_ = -1;
    std::vector<int> held_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Log {
  public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

MqttConfig configFor(int port, std::optional<std::string> tlsCa = std::nullopt) {
    MqttConfig config;
    config.port = port;
    config.baseTopic = "zorvane/test";
    config.clientId = "zorvaned-test-" + std::to_string(port);
    config.tlsCa = std::move(tlsCa);
    return config;
}

const MqttMessage kWill{"zorvane/test/status", "offline", true};

// The CPU this process used (user and system, every thread) while `body` ran, as a share of one CPU.
template <typename Body>
double cpuShareDuring(Body body) {
    const auto used = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    const auto startedAt = std::chrono::steady_clock::now();
    const auto before = used();
    body();
    const auto cpu = used() - before;
    const auto wall = std::chrono::steady_clock::now() - startedAt;
    return std::chrono::duration<double>(cpu).count() / std::chrono::duration<double>(wall).count();
}

struct DownCase {
    Peer peer;
    bool tls;
};

std::string caseName(const ::testing::TestParamInfo<DownCase>& info) {
    return std::string(nameOf(info.param.peer)) + (info.param.tls ? "Tls" : "Plain");
}

class BrokerDown : public ::testing::TestWithParam<DownCase> {};

// A spinning connection thread takes a whole CPU; a waiting one a fraction of a percent. The bound is
// generous for a shared machine and still far below a spin.
constexpr double kIdleCpuBound = 0.30;

TEST_P(BrokerDown, EachAttemptGivesUpWithItsReasonInOneLineAndTheWaitsGrow) {
    const auto [peerKind, tls] = GetParam();
    // A TLS broker, stopped: its port refuses, and its CA is what the client trusts.
    BrokerChild stopped({"", "", true});
    ASSERT_TRUE(stopped.running());
    stopped.stop();
    MisbehavingPeer peer(peerKind, stopped.port());
    ASSERT_NE(peer.port(), 0);

    const bool answersLate = peerKind == Peer::Silent || peerKind == Peer::Drops;
    const std::string reason = peerKind == Peer::Refuses ? "Connection refused"
                               : answersLate             ? "брокер не ответил за 10 с"
                                             : "брокер разорвал соединение";
    const std::string expected = "нет связи с брокером 127.0.0.1:" + std::to_string(peer.port()) + ": " +
                                 reason + "; попытки продолжаются";

    Log log;
    MqttConnection connection(configFor(peer.port(), tls ? std::optional(stopped.caPath()) : std::nullopt),
                              kWill, MqttConnectionEvents{{}, {}, {}, {}, log.sink()});
    // Attempts at 0, 1, 3 and 7 s when each fails at once; one attempt and its 10 s limit otherwise.
    const auto watched = answersLate ? 12s : 7500ms;
    const double cpu = cpuShareDuring([&] {
        connection.start();
        std::this_thread::sleep_for(watched);
    });
    connection.stop(std::nullopt);
    std::printf("CPU while the broker %s (%s): %.2f %%\n", nameOf(peerKind), tls ? "TLS" : "plain",
                cpu * 100);
    RecordProperty("cpu_percent", std::to_string(cpu * 100));

    EXPECT_LT(cpu, kIdleCpuBound);
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected}) << log.text();
    if (peerKind == Peer::Resets || peerKind == Peer::Closes) {
        EXPECT_GE(peer.accepted(), 2);
        EXPECT_LE(peer.accepted(), 5);
    }
    if (peerKind == Peer::Silent) {
        EXPECT_LE(peer.accepted(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(, BrokerDown,
                         ::testing::Values(DownCase{Peer::Refuses, false}, DownCase{Peer::Refuses, true},
                                           DownCase{Peer::Resets, false}, DownCase{Peer::Resets, true},
                                           DownCase{Peer::Closes, false}, DownCase{Peer::Closes, true},
                                           DownCase{Peer::Silent, false}, DownCase{Peer::Silent, true},
                                           DownCase{Peer::Drops, false}, DownCase{Peer::Drops, true}),
                         caseName);

TEST(MqttConnection, StopEndsAConnectTheBrokerNeverAnswers) {
    MisbehavingPeer peer(Peer::Drops, 0);
    ASSERT_NE(peer.port(), 0);
    MqttConnection connection(configFor(peer.port()), kWill, {});
    connection.start();
    std::this_thread::sleep_for(1s);  // well inside the kernel's connect
    const auto stoppedAt = std::chrono::steady_clock::now();
    connection.stop(std::nullopt);
    // Unbounded, the connect would hold the stop for the kernel's two minutes of SYN retries.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 5s);
}

struct CertificateCase {
    const char* name;
    const char* host;
    bool ownCa;
    bool connects;
};

TEST(MqttConnection, TheBrokersCertificateIsCheckedAgainstTheCaAndTheHostName) {
    BrokerChild broker({"", "", true});
    ASSERT_TRUE(broker.running());
    BrokerChild another({"", "", true});
    ASSERT_TRUE(another.running());
    // The broker's certificate names 127.0.0.1 only.
    const CertificateCase cases[] = {
        {"its CA, its address", "127.0.0.1", true, true},
        {"another CA", "127.0.0.1", false, false},
        {"its CA, a name the certificate does not give", "localhost", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        std::atomic<bool> connected{false};
        auto config = configFor(broker.port(), c.ownCa ? broker.caPath() : another.caPath());
        config.host = c.host;
        MqttConnection connection(config, kWill,
                                  MqttConnectionEvents{[&] { connected = true; }, {}, {}, {}, log.sink()});
        connection.start();
        if (c.connects) {
            EXPECT_TRUE(testing::waitUntil([&] { return connected.load(); }, 10s)) << log.text();
        } else {
            EXPECT_TRUE(testing::waitUntil(
                [&] { return log.text().find("TLS: certificate verify failed") != std::string::npos; }, 10s))
                << log.text();
            EXPECT_FALSE(connected);
        }
        connection.stop(std::nullopt);
    }
}

// Answers an MQTT 5 CONNECT as a 3.1.1 broker does ("unacceptable protocol version", then the close) and
// accepts a 3.1.1 one; it keeps the protocol level of each CONNECT.
class Mqtt311Broker {
  public:
    Mqtt311Broker() {
        listener_ = loopbackSocket();
        sockaddr_in address = loopbackAddress(0);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Mqtt311Broker() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    std::vector<int> levels() const {
        std::lock_guard lock(mutex_);
        return levels_;
    }

  private:
    // Reads one whole CONNECT and gives its protocol level (the byte after the name "MQTT"); -1 when the
    // packet did not come.
    static int connectLevel(int fd) {
        const auto readByte = [fd]() -> int {
            unsigned char byte = 0;
            pollfd in{fd, POLLIN, 0};
            return ::poll(&in, 1, 2000) > 0 && ::read(fd, &byte, 1) == 1 ? byte : -1;
        };
        if (readByte() != 0x10) return -1;
        std::size_t length = 0;
        for (int shift = 0, byte = 0x80; byte & 0x80; shift += 7) {
            if ((byte = readByte()) < 0 || shift > 21) return -1;
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        }
        std::vector<int> body;
        for (std::size_t i = 0; i < length; ++i) {
            const int byte = readByte();
            if (byte < 0) return -1;
            body.push_back(byte);
        }
        return body.size() > 6 ? body[6] : -1;
    }

    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int level = connectLevel(fd);
            {
                std::lock_guard lock(mutex_);
                levels_.push_back(level);
            }
            const unsigned char refused[] = {0x20, 0x02, 0x00, 0x01};
            const unsigned char accepted[] = {0x20, 0x02, 0x00, 0x00};
            if (level == 4) {
                ::write(fd, accepted, sizeof accepted);
                held_.push_back(fd);
            } else {
                // The whole CONNECT was read, so the close is a FIN after the answer, not a reset.
                ::write(fd, refused, sizeof refused);
                ::close(fd);
            }
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<int> levels_;
    std::vector<int> held_;
    std::thread thread_;
};

TEST(MqttConnection, ABrokerThatKnowsOnlyMqtt311IsSpokenToIn311) {
    Mqtt311Broker broker;
    ASSERT_NE(broker.port(), 0);
    Log log;
    std::atomic<bool> connected{false};
    MqttConnection connection(configFor(broker.port()), kWill,
                              MqttConnectionEvents{[&] { connected = true; }, {}, {}, {}, log.sink()});
    connection.start();
    ASSERT_TRUE(testing::waitUntil([&] { return connected.load(); }, 10s)) << log.text();
    connection.stop(std::nullopt);
    EXPECT_EQ(broker.levels(), (std::vector<int>{5, 4}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    EXPECT_NE(lines[0].find("не знает MQTT 5"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "соединение с брокером 127.0.0.1:" + std::to_string(broker.port()));
}

TEST(MqttConnection, AMessageLargerThanTheBoundStaysWithTheBroker) {
    BrokerChild broker;
    ASSERT_TRUE(broker.running());
    const std::string big = broker.dir() + "/big";
    std::ofstream(big) << std::string(kMqttIncomingPacketLimit + 1, 'x');
    const std::string port = std::to_string(broker.port());
    ASSERT_EQ(
        ChildProcess::run({"/usr/bin/mosquitto_pub", "-p", port, "-r", "-t", "test/big", "-f", big}).exitCode,
        0);
    ASSERT_EQ(ChildProcess::run({"/usr/bin/mosquitto_pub", "-p", port, "-r", "-t", "test/small", "-m", "ok"})
                  .exitCode,
              0);

    Log log;
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::vector<std::string> topics;
    MqttConnection connection(configFor(broker.port()), kWill,
                              MqttConnectionEvents{[&] { connected = true; },
                                                   {},
                                                   {},
                                                   [&](const std::string& topic, const std::string&, bool) {
                                                       std::lock_guard lock(mutex);
                                                       topics.push_back(topic);
                                                   },
                                                   log.sink()});
    connection.start();
    ASSERT_TRUE(testing::waitUntil([&] { return connected.load(); }, 10s)) << log.text();
    ASSERT_TRUE(connection.subscribe("test/#", 1));
    // The broker sends what it keeps in one go at the subscription; a live message after it marks the end.
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !topics.empty();
        },
        10s));
    ASSERT_EQ(
        ChildProcess::run({"/usr/bin/mosquitto_pub", "-p", port, "-t", "test/end", "-m", "end"}).exitCode, 0);
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return std::find(topics.begin(), topics.end(), "test/end") != topics.end();
        },
        10s));
    connection.stop(std::nullopt);
    std::lock_guard lock(mutex);
    EXPECT_EQ(topics, (std::vector<std::string>{"test/small", "test/end"}));
}

}  // namespace
}  // namespace zorvane::service
