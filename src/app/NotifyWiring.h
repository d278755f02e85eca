#pragma once

#include "notify/NotifySettings.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace mapvale {

class Console;
class Notifier;
class SettingsStore;
struct ConsoleEvent;

// Sends word of the console's alarms (settings section "Notify") and shows
// the dispatcher each notification that could not be delivered, and any
// problem with the settings or the kept queue once the windows are up.
class NotifyWiring final : public QObject {
    Q_OBJECT
public:
    // Whether a rule's alarms notify, by the rule's name.
    using RuleNotifies = std::function<bool(const QString& rule)>;

    NotifyWiring(Console& console, const NotifySettings& settings, const QString& queueFile,
                 RuleNotifies ruleNotifies, const QString& consoleName, const QString& site);
    ~NotifyWiring() override;

    // None when the store configures no notification. The queue is kept in
    // dataDir.
    static std::unique_ptr<NotifyWiring> wire(Console& console, const SettingsStore& store,
                                              const QString& dataDir, RuleNotifies ruleNotifies);

    Notifier& notifier() { return *m_notifier; }

private:
    void onPublished(const ConsoleEvent& event);

    Console& m_console;
    NotifySettings m_settings;
    RuleNotifies m_ruleNotifies;
    QString m_consoleName;
    QString m_site;
    std::unique_ptr<Notifier> m_notifier;
};

} // namespace mapvale
