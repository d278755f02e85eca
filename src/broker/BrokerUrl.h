#pragma once

#include <QString>

#include <optional>

namespace mapvale {

// Where the broker is: "mqtt://host:port" (plain TCP, port 1883 when left
// out) or "mqtts://host:port" (TLS, port 8883 when left out). Credentials
// never travel in the address, where a process list or a log would show
// them: user name and password come from the settings.
struct BrokerUrl {
    QString host;
    int port = 0;
    bool tls = false;

    // The address as typed back, for messages ("mqtt://127.0.0.1:1883").
    QString toString() const;

    // Nothing, and the reason in *error, when text is not such an address.
    static std::optional<BrokerUrl> parse(const QString& text, QString* error = nullptr);
};

// A name that may stand as one level of a topic: a site or console name.
// Letters, digits, '-', '_' and '.', 1 to 64 characters, so no name can
// reach into another site's topics through '/', '+' or '#'.
bool isTopicName(const QString& name);

} // namespace mapvale
