// The info callback runs inside SSL_connect on the connection's thread as an attempt ends, so errno is
// still that of the system call that failed.
#include "tools/service/mqtt_tls_context.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace zorvane::service {
namespace {

std::string openSslReason(const char* otherwise) {
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    return std::string("TLS: ") + (reason ? reason : otherwise);
}

bool isIpAddress(const std::string& host) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

bool MqttTlsContext::available() {
    return true;
}

MqttTlsContext::~MqttTlsContext() {
    SSL_CTX_free(context_);
}

std::optional<std::string> MqttTlsContext::attach(mosquitto* session, const std::string& caFile,
                                                  const std::string& host) {
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_client_method());
    if (!context_) return openSslReason("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_mode(context_, SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1)
        return openSslReason("CA") + " (" + caFile + ")";
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context_);
    const int named = isIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), 0);
    if (named != 1) return openSslReason("host") + " (" + host + ")";
    SSL_CTX_set_app_data(context_, this);
    SSL_CTX_set_info_callback(context_, onInfo);
    // The session takes a reference of its own and uses the context as it is: with libmosquitto's defaults
    // its own verification would look for data it keeps only in contexts it made.
    int rc = mosquitto_void_option(session, MOSQ_OPT_SSL_CTX, context_);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_int_option(session, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc != MOSQ_ERR_SUCCESS) return std::string("TLS: ") + mosquitto_strerror(rc);
    return std::nullopt;
}

void MqttTlsContext::onInfo(const ssl_st* ssl, int where, int ret) {
    const int systemError = errno;
    if ((where & SSL_CB_EXIT) == 0 || ret > 0) return;
    auto* self = static_cast<MqttTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!self || self->failure_) return;
    switch (SSL_get_error(ssl, ret)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return;  // under way: the socket is not ready yet
        case SSL_ERROR_SYSCALL:
            // The failure libmosquitto takes for "under way" and retries at once, for ever.
            self->failure_ = TlsFailure{systemError, ""};
            return;
        default: {
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                self->failure_ = TlsFailure{0, ""};
                return;
            }
            const char* reason = ERR_reason_error_string(error);
            self->failure_ = TlsFailure{0, reason ? reason : "handshake failure"};
            return;
        }
    }
}

}  // namespace zorvane::service
