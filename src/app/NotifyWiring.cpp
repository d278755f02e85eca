/*
 * Connects the console's published events to a notifier. Each event that the notify settings
 * accept, given the rule check, becomes an alarm carrying this console's name and site.
 * Undeliverable notifications are shown to the operator as messages. wire() builds it only when
 * notification is configured and keeps the queue file in the data folder. Settings problems and
 * the notifier's start problem are gathered and shown once.
 */
#include "app/NotifyWiring.h"

#include "broker/BrokerSettings.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "notify/Notifier.h"

#include <QDir>

namespace mapvale {

NotifyWiring::NotifyWiring(Console& console, const NotifySettings& settings,
                           const QString& queueFile, RuleNotifies ruleNotifies,
                           const QString& consoleName, const QString& site)
    : m_console(console), m_settings(settings), m_ruleNotifies(std::move(ruleNotifies)),
      m_consoleName(consoleName), m_site(site),
      m_notifier(std::make_unique<Notifier>(settings, console.clock(), queueFile)) {
    connect(&console, &Console::published, this, &NotifyWiring::onPublished);
    connect(m_notifier.get(), &Notifier::undeliverable, this,
            [this](const QString& text) { m_console.showMessage(text); });
    // Said once the event loop runs, when the faces are there to show it.
    QStringList problems = m_settings.problems;
    if (!m_notifier->startProblem().isEmpty())
        problems.append(m_notifier->startProblem());
    // The queued call runs only once the event loop does, so the joined problems are shown after
    // construction has finished.
    if (!problems.isEmpty())
        QMetaObject::invokeMethod(
            this, [this, problems] { m_console.showMessage(problems.join(u'\n')); },
            Qt::QueuedConnection);
}

NotifyWiring::~NotifyWiring() = default;

std::unique_ptr<NotifyWiring> NotifyWiring::wire(Console& console, const SettingsStore& store,
                                                 const QString& dataDir,
                                                 RuleNotifies ruleNotifies) {
    if (!NotifySettings::configured(store))
        return nullptr;
    // The console's name and site as the broker settings give them.
    const BrokerSettings broker = BrokerSettings::load(store);
    return std::make_unique<NotifyWiring>(
        console, NotifySettings::load(store),
        QDir(dataDir).filePath(QStringLiteral("notify-queue.json")), std::move(ruleNotifies),
        broker.name, broker.site);
}

void NotifyWiring::onPublished(const ConsoleEvent& event) {
    // The rule callback is handed on so the settings can ask whether the event's rule notifies.
    if (!m_settings.notifies(event, m_ruleNotifies))
        return;
    m_notifier->notify(NotifyAlarm::fromEvent(event, m_consoleName, m_site));
}

} // namespace mapvale
