#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mapvale {

class Console;
class RuleBook;

// Feeds a console without a serial line from a remote console's events, so
// the windows show the radio console's board and alarms: a board event puts
// its row from its typed report and gives the vehicle its roster name, an
// emergency opens with the time it was first raised (with its window and sound, and its row in
// red), an acknowledgement from any console closes it, notices and antenna
// alarms open their windows, and the radio console's command states go to
// the Commands window. An emergency acknowledged in these windows
// closes here at once and is sent on (sendAck) to the radio console, which
// closes it on every console. One that cannot be sent (the link is down)
// opens again here at once, with the time it was raised, and the dispatcher
// is told why: it is still open on the radio console. The rules' alarms go
// the same way, each known by the radio console's id for it.
class RemoteFeed final : public QObject {
    Q_OBJECT
public:
    // Sends the acknowledgement of the unit's emergency (ruleAlarm 0) or of
    // the rule's alarm of that id; why it could not be sent, or nothing.
    using AckSender = std::function<std::optional<QString>(const QString& unit, quint64 ruleAlarm)>;

    RemoteFeed(Console& console, AckSender sendAck, QObject* parent = nullptr);

    void apply(const QJsonObject& event);
    // Where the radio console's areas and rules go ("area" and "rules"
    // events); none by default.
    void setRuleBook(RuleBook* book) { m_rules = book; }

private:
    void applyArea(const QJsonObject& event);
    void applyName(const QString& unit, const QString& name);

    Console& m_console;
    AckSender m_sendAck;
    bool m_applyingAck = false;
    RuleBook* m_rules = nullptr;
    // The broker's key of each area -> its id.
    QHash<QString, QString> m_areaKeys;
};

} // namespace mapvale
