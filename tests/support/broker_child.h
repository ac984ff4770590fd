// Debian's mosquitto as a child process for the MQTT tests: a configuration of its own in a private
// directory, a free loopback port, optionally a password file and TLS with a CA made by openssl there;
// started and waited for until it answers, stopped by PID. It can be stopped and started again on the same
// port, as a broker restarted under a running client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace zorvane::testing {

struct BrokerOptions {
    std::string username;  // with a password: clients must log in
    std::string password;
    bool tls = false;  // the listener speaks TLS with a certificate for 127.0.0.1 from a test CA
};

class BrokerChild {
  public:
    explicit BrokerChild(BrokerOptions options = BrokerOptions()) : options_(std::move(options)) {
        char dir[] = "/tmp/zorvane-broker-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        std::ostringstream conf;
        conf << "persistence false\n"
             << "user root\n"  // when run as root, stay so: the files here are the test's
             << "log_dest file " << dir_ << "/mosquitto.log\n"
             << "log_type all\n";
        if (!options_.username.empty()) {
            const auto made = ChildProcess::run({"/usr/bin/mosquitto_passwd", "-b", "-c", dir_ + "/passwd",
                                                 options_.username, options_.password});
            if (made.exitCode != 0) return;
            conf << "allow_anonymous false\npassword_file " << dir_ << "/passwd\n";
        } else {
            conf << "allow_anonymous true\n";
        }
        if (options_.tls) {
            if (!makeCertificates()) return;
            conf << "cafile " << caPath() << "\ncertfile " << dir_ << "/server.pem\nkeyfile " << dir_
                 << "/server.key\n";
        }
        // Another test may take the port between the pick and the broker's bind: then pick again.
        for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
            port_ = freeLoopbackPort();
            std::ofstream(dir_ + "/mosquitto.conf") << "listener " << port_ << " 127.0.0.1\n" << conf.str();
            start();
        }
    }

    ~BrokerChild() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    BrokerChild(const BrokerChild&) = delete;
    BrokerChild& operator=(const BrokerChild&) = delete;

    // Starts it (again, on the same port); true once it accepts connections.
    bool start() {
        if (dir_.empty() || port_ == 0) return false;
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_ + "/mosquitto.conf"},
            dir_ + "/stderr");
        running_ = child_->running() && waitUntil([&] {
                       return loopbackAnswers(port_) || ::waitpid(child_->pid(), nullptr, WNOHANG) != 0;
                   }) &&
                   ::kill(child_->pid(), 0) == 0 && loopbackAnswers(port_);
        return running_;
    }
    void stop() {
        resume();
        if (child_) child_->stop();
        child_.reset();
        running_ = false;
    }

    // Holds the broker still, and lets it go on: a client that connects meanwhile waits for its CONNACK,
    // so a test can give it something to send before it knows that it is connected.
    void pause() {
        if (child_) ::kill(child_->pid(), SIGSTOP);
    }
    void resume() {
        if (child_) ::kill(child_->pid(), SIGCONT);
    }

    bool running() const { return running_; }
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string caPath() const { return dir_ + "/ca.pem"; }
    std::string log() const {
        std::ifstream file(dir_ + "/mosquitto.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

  private:
    bool makeCertificates() {
        const std::string d = dir_ + "/";
        std::ofstream(d + "san.ext") << "subjectAltName=IP:127.0.0.1\n";
        const std::vector<std::vector<std::string>> steps = {
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem", "-days", "2", "-subj",
             "/CN=zorvane test CA"},
            {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", d + "server.key", "-out", d + "server.csr", "-subj", "/CN=127.0.0.1"},
            {"/usr/bin/openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
             d + "ca.key", "-CAcreateserial", "-out", d + "server.pem", "-days", "2", "-extfile",
             d + "san.ext"},
        };
        for (const auto& step : steps)
            if (ChildProcess::run(step).exitCode != 0) return false;
        return true;
    }

    BrokerOptions options_;
    std::string dir_;
    int port_ = 0;
    bool running_ = false;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace zorvane::testing
