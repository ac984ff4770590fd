// A build without OpenSSL: the configuration refuses tls_ca, so no session ever asks for a context.
#include "common/translate.h"
#include "tools/service/mqtt_tls_context.h"

namespace zorvane::service {

bool MqttTlsContext::available() {
    return false;
}

MqttTlsContext::~MqttTlsContext() = default;

std::optional<std::string> MqttTlsContext::attach(mosquitto*, const std::string&, const std::string&) {
    return tr("TLS к брокеру в этой сборке пока нет");
}

void MqttTlsContext::onInfo(const ssl_st*, int, int) {}

}  // namespace zorvane::service
