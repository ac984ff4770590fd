// The [mqtt] table of zorvaned's configuration: where the broker is, the topics, the credentials and TLS.
// Read once at start (and by --check); a bad value names its line and key, and a password file that others
// can read is refused, so a secret never sits in a file anyone may open.
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <string>

namespace zorvane::service {

struct MqttConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string baseTopic;  // "zorvane/HOSTNAME" unless set
    std::string clientId;   // "zorvaned-HOSTNAME" unless set
    std::optional<std::string> username;
    std::optional<std::string> passwordFile;        // its first line is the password
    std::optional<std::string> password;            // read from passwordFile by readMqttConfig
    std::optional<std::string> tlsCa;               // TLS with this CA when set
    std::string discoveryPrefix = "homeassistant";  // "" turns Home Assistant discovery off

    bool operator==(const MqttConfig&) const = default;
};

struct MqttConfigError {
    int line = 0;         // of the offending value in the file; 0 when the file has no line for it
    std::string key;      // "mqtt.port"
    std::string message;  // Russian, for the log
};

struct MqttConfigResult {
    std::optional<MqttConfig> config;  // none without an [mqtt] table (MQTT off) or on an error
    std::optional<MqttConfigError> error;
};

// Reads root["mqtt"]; `hostName` gives the defaults of base_topic and client_id. Unknown keys are errors,
// so a misspelt key is never silently ignored.
MqttConfigResult readMqttConfig(const toml::table& root, const std::string& hostName);

// The password: the file's first line, without its line end. An error text (Russian, naming the file) when
// it cannot be read, is no regular file, is empty, or group or others may read or write it. A symbolic
// link is followed, and the file it reaches is the one checked.
struct PasswordFileResult {
    std::optional<std::string> password;
    std::string error;
};
PasswordFileResult readPasswordFile(const std::string& path);

// The machine's host name, as the defaults use it.
std::string machineHostName();

}  // namespace zorvane::service
