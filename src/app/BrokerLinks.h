#pragma once

#include "core/OperatorInterface.h"

#include <QString>

#include <functional>
#include <memory>

namespace mapvale {

class Console;
class HeadlessFrontEnd;
class MqttClient;
class RadioBridge;
class SettingsStore;
struct CommandLine;

// Where a console meets the broker: the address, the site and the console's
// name from the command line and the "Broker" settings, checked.
struct BrokerPlan {
    QString url;
    QString site;
    QString name;
    QString error; // set when the plan cannot be used
};
// url is the command line's --broker or --remote (empty: the "Url" setting).
BrokerPlan planBroker(const SettingsStore& store, const QString& url, const QString& site);
std::unique_ptr<MqttClient> makeMqttClient(const SettingsStore& store, const BrokerPlan& plan,
                                           bool radio, QString* error);

// The radio console's link to the broker. Its events come from a headless
// face: the one on standard output when the console runs headless, or a
// silent one beside the windows, which then hears the operator interface
// too (the windows' face and the silent one both get every call).
class RadioLink {
public:
    // Headless: events from the front end that is already the operator.
    RadioLink(Console& console, HeadlessFrontEnd& events, std::unique_ptr<MqttClient> client,
              const BrokerPlan& plan);
    // Windows: a silent headless face beside windowFace; becomes the
    // console's operator.
    RadioLink(Console& console, OperatorInterface& windowFace, std::unique_ptr<MqttClient> client,
              const BrokerPlan& plan);
    ~RadioLink();

    // The link as the operator should see it: a line of text, and whether
    // it is a problem (other consoles do not see this radio). Called at once
    // and at every change.
    using LinkListener = std::function<void(bool problem, const QString& text)>;
    void setLinkListener(LinkListener listener);

private:
    class Tee;
    void wire(Console& console, HeadlessFrontEnd& events, const BrokerPlan& plan);

    std::unique_ptr<HeadlessFrontEnd> m_silent;
    std::unique_ptr<Tee> m_tee;
    std::unique_ptr<MqttClient> m_client;
    std::unique_ptr<RadioBridge> m_bridge;
    LinkListener m_listener;
    bool m_problem = false;
    QString m_linkText;
};

} // namespace mapvale
