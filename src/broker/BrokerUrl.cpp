/*
 * Parses and prints broker addresses, and checks names used as one topic level. parse accepts only
 * mqtt or mqtts with a host and an optional port, refusing credentials, paths, queries and
 * fragments. Each refusal goes through refuseUrl, which sets *error only when it is given and
 * returns nothing. toString writes the address back with its resolved port.
 */
#include "broker/BrokerUrl.h"

#include <QUrl>

namespace mapvale {

namespace {

std::optional<BrokerUrl> refuseUrl(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

QString BrokerUrl::toString() const {
    const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), hostPart)
        .arg(port);
}

std::optional<BrokerUrl> BrokerUrl::parse(const QString& text, QString* error) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The empty text is checked too, because an empty QUrl still counts as valid.
    if (!url.isValid() || text.trimmed().isEmpty())
        // The text itself is not repeated: it may hold a password.
        return refuseUrl(error, QStringLiteral("not a broker address: use mqtt://host:port or "
                                               "mqtts://host:port"));
    BrokerUrl result;
    if (url.scheme() == QLatin1String("mqtt"))
        result.tls = false;
    else if (url.scheme() == QLatin1String("mqtts"))
        result.tls = true;
    else
        return refuseUrl(error, QStringLiteral("a broker address starts with mqtt:// or mqtts://"));
    if (!url.userInfo().isEmpty())
        return refuseUrl(error, QStringLiteral("user name and password go in the settings, not in "
                                               "the broker address"));
    if (url.host().isEmpty())
        return refuseUrl(error, QStringLiteral("the broker address has no host"));
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
        url.hasFragment())
        return refuseUrl(error, QStringLiteral("a broker address is only mqtt[s]://host:port"));
    result.host = url.host();
    result.port = url.port(result.tls ? 8883 : 1883);
    if (result.port <= 0 || result.port > 65535)
        return refuseUrl(error, QStringLiteral("the broker port must be 1 to 65535"));
    return result;
}

bool isTopicName(const QString& name) {
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'-' || u == u'_' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace mapvale
