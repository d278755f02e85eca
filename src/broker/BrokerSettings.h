#pragma once

#include <QString>

namespace mapvale {

class SettingsStore;

// The broker settings of one console, section "Broker" of its store:
//   Url       mqtt://host:port or mqtts://host:port; the radio console
//             publishes there when set (--broker overrides it for a run)
//   Site      the site's name, "default" when absent (--site overrides)
//   Name      this console's name, shown with its acknowledgements; the
//             computer's name when absent
//   Username, Password
//   CaFile, CertFile, KeyFile   TLS: the broker's CA, and the console's own
//             certificate and key when the broker asks for one
// The password is handed to the MQTT library and nowhere else.
struct BrokerSettings {
    QString url;
    QString site;
    QString name;
    QString username;
    QString password;
    QString caFile;
    QString certFile;
    QString keyFile;

    static BrokerSettings load(const SettingsStore& store);
};

} // namespace mapvale
