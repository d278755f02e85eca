#include "broker/BrokerSettings.h"

#include "config/SettingsStore.h"

#include <QSysInfo>

namespace mapvale {

BrokerSettings BrokerSettings::load(const SettingsStore& store) {
    const QString section = QStringLiteral("Broker");
    const auto get = [&](const char* key, const QString& fallback = {}) {
        return store.GetSetting(section, QLatin1String(key), fallback).trimmed();
    };
    BrokerSettings s;
    s.url = get("Url");
    s.site = get("Site", QStringLiteral("default"));
    s.name = get("Name", QSysInfo::machineHostName());
    s.username = get("Username");
    s.password = store.GetSetting(section, QStringLiteral("Password"), {});
    s.caFile = get("CaFile");
    s.certFile = get("CertFile");
    s.keyFile = get("KeyFile");
    return s;
}

} // namespace mapvale
