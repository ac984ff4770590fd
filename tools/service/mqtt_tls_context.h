// The TLS context of one MQTT session, made here rather than by libmosquitto so its handshake is watched.
// libmosquitto 2.0 takes a system call that failed during the handshake (the broker reset the connection
// or closed it) for a handshake still under way and tries again on every turn of its loop: one thread at
// full CPU, and no reason logged. The context's info callback sees each attempt end with its errno, so the
// connection gives the session up on the first failure and names it, as it does without TLS.
// The broker is verified as libmosquitto would: its chain against the configured CA, and its certificate
// against the host name (or IP address) the configuration gives.
#pragma once

#include <optional>
#include <string>

struct mosquitto;
struct ssl_ctx_st;
struct ssl_st;

namespace zorvane::service {

// How a handshake ended when it failed.
struct TlsFailure {
    int systemError = 0;  // errno of the system call that failed; 0 when the broker closed the connection
    std::string reason;   // OpenSSL's reason ("certificate verify failed"); empty for the two above
};

class MqttTlsContext {
  public:
    // Whether this build speaks TLS to the broker: the Windows build is made without OpenSSL
    // (mqtt_tls_context_none.cpp), and the configuration refuses tls_ca there.
    static bool available();

    MqttTlsContext() = default;
    ~MqttTlsContext();
    MqttTlsContext(const MqttTlsContext&) = delete;
    MqttTlsContext& operator=(const MqttTlsContext&) = delete;

    // Gives `session` a fresh context trusting `caFile`, for the broker at `host`. An error text when it
    // cannot.
    std::optional<std::string> attach(mosquitto* session, const std::string& caFile, const std::string& host);

    // Why the handshake failed, once it did.
    const std::optional<TlsFailure>& failure() const { return failure_; }

  private:
    static void onInfo(const ssl_st* ssl, int where, int ret);

    ssl_ctx_st* context_ = nullptr;
    std::optional<TlsFailure> failure_;
};

}  // namespace zorvane::service
