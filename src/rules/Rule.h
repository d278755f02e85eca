#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace mapvale {

// A rule the console keeps over the fleet's reports.
struct Rule {
    enum class Kind {
        Enters,     // enters one of its areas
        Leaves,     // leaves one of its areas
        Speed,      // over limitMph (in one of its areas, or anywhere without)
        Stopped,    // stopped longer than minutes (outside its areas, which
                    // are where a stop is allowed)
        Silent,     // not heard for longer than minutes
        Escalation, // an emergency not acknowledged after minutes
    };
    enum class Severity {
        Alarm,  // sounds, and must be acknowledged like an antenna fault
        Notice, // listed, no sound
    };

    QString name;
    Kind kind = Kind::Enters;
    Severity severity = Severity::Alarm;
    bool enabled = true;
    // Whom it applies to: these vehicles and the vehicles of these groups;
    // the whole fleet when both are empty.
    QStringList vehicles;
    QStringList groups;
    QStringList areas; // by id
    double limitMph = 0.0;
    int minutes = 0;
    // Its alarms are also sent to the people away from the desk (web hook,
    // e-mail) when notifications are set up.
    bool notify = false;

    static QString kindName(Kind kind);
    static std::optional<Kind> kindFrom(const QString& name);
    static QString severityName(Severity severity);
    static std::optional<Severity> severityFrom(const QString& name);

    // What the rule needs to be kept: a name, areas for the area kinds, a
    // limit above zero for speed, minutes above zero for the timed kinds.
    // Empty when it is sound, else what is wrong, for the operator.
    QString problem() const;

    // {"name", "kind", "severity", "enabled", "vehicles", "groups", "areas",
    // "limit" (mph), "minutes", "notify"}: the store, the broker, the
    // headless face and the settings file all use this form.
    QJsonObject toJson() const;
    // A rule back from its JSON form; fields missing take their defaults,
    // fields of the wrong type or unknown names make it refused (why says
    // what). The result may still have a problem().
    static std::optional<Rule> fromJson(const QJsonObject& json, QString* why = nullptr);

    friend bool operator==(const Rule&, const Rule&) = default;
};

} // namespace mapvale
