#pragma once

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace mapvale {

class Console;
class HeadlessFrontEnd;
class MqttClient;
class RadioBridge;
class SettingsStore;
class Store;
struct CommandLine;

// Where a console meets the broker: the address, the site and the console's
// name from the command line and the "Broker" settings, checked.
struct BrokerPlan {
    QString url;
    QString site;
    QString name;
    QString error; // set when the plan cannot be used
    // The rules of the "Broker" settings (BrokerSettings).
    int requestMaxAgeSeconds = 30;
    int remoteQueueShare = 25;
    QStringList rawFrameConsoles;
    int replyTimeoutSeconds = 10;
};
// url is the command line's --broker or --remote (empty: the "Url" setting).
BrokerPlan planBroker(const SettingsStore& store, const QString& url, const QString& site);
std::unique_ptr<MqttClient> makeMqttClient(const SettingsStore& store, const BrokerPlan& plan,
                                           bool radio, QString* error);

// The radio console's link to the broker. It publishes the console's
// events (Console::published) and runs remote consoles' requests through a
// headless face's commands: the one on standard output when the console
// runs headless (which also writes the link's own "broker" events), or a
// silent one of its own beside the windows.
class RadioLink {
public:
    RadioLink(Console& console, HeadlessFrontEnd* face, std::unique_ptr<MqttClient> client,
              const BrokerPlan& plan);
    ~RadioLink();

    // The link as the operator should see it: a line of text, and whether
    // it is a problem (other consoles do not see this radio). Called at once
    // and at every change.
    using LinkListener = std::function<void(bool problem, const QString& text)>;
    void setLinkListener(LinkListener listener);
    // Remote consoles' "history" requests are read from the store, on its
    // worker, a page of at most kRemoteHistoryLimit events a request.
    void readHistoryFrom(Store& store);
    static constexpr int kRemoteHistoryLimit = 1000;
    // Remote consoles' "roster" requests are answered from the store's
    // roster, by vehicle number, as much as one message holds.
    void readRosterFrom(Store& store);
    // The console's areas and rules, kept on the broker for remote consoles
    // (RadioBridge::publishArea, publishRules).
    void publishArea(const QString& key, const QJsonObject& feature);
    void publishRules(const QJsonArray& rules);

private:
    void wire(Console& console, HeadlessFrontEnd& face, const BrokerPlan& plan);

    std::unique_ptr<HeadlessFrontEnd> m_silent;
    std::unique_ptr<MqttClient> m_client;
    std::unique_ptr<RadioBridge> m_bridge;
    // Store requests -> the remote console's answer waiting for them.
    std::shared_ptr<QHash<quint64, std::function<void(const QJsonArray&, bool)>>> m_historyAsked;
    LinkListener m_listener;
    bool m_problem = false;
    QString m_linkText;
};

} // namespace mapvale
