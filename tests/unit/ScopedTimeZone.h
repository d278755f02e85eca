#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace mapvale::test {

// Sets the TZ variable for the lifetime of the object and puts the previous
// setting back afterwards, so that local-time conversions in a test follow
// the rules of a chosen zone whatever the machine's own zone is.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray& zone)
        : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_hadZone;
    QByteArray m_previous;
};

} // namespace mapvale::test
