/*
 * Implements Rule's name lookups, its check and its JSON form. kindName and severityName index the
 * name tables by the enum's value, and kindFrom and severityFrom search those same tables, so each
 * table must list its names in enum order. fromJson refuses a rule at the first field of the wrong
 * type and leaves emptiness and range checks to problem(). toJson writes only the fields the kind
 * uses, and fromJson zeroes the others, so a rule written and read back compares equal.
 */
#include "rules/Rule.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cmath>

namespace mapvale {

namespace {

// Indexed by Rule::Kind's value, so "speed" sits third because Kind::Speed is 2. kindFrom's loop
// bound of 6 is this table's length.
const char* const kRuleKindNames[] = {"enters",  "leaves", "speed",
                                      "stopped", "silent", "escalation"};
const char* const kSeverityNames[] = {"alarm", "notice"};

// Longer than a week is no rule a control room keeps.
constexpr int kMaxRuleMinutes = 7 * 24 * 60;
// A list longer than this is refused whole rather than cut short.
constexpr int kMaxRuleListLength = 10000;

QString ruleProblemText(const char* text) {
    return QCoreApplication::translate("Rule", text);
}

// Adds the trimmed, non-empty texts of json[key] to into, skipping any already there: [" a ", "a",
// ""] adds just "a". A missing or null key is no error and leaves into as it was. A non-array, a
// non-text item or more than 10000 items gives false with why set, and items read before a bad one
// stay in into.
bool readRuleList(const QJsonObject& json, const char* key, QStringList& into, QString* why) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray()) {
        if (why)
            *why = QStringLiteral("\"%1\" must be a list of texts").arg(QLatin1String(key));
        return false;
    }
    const QJsonArray array = value.toArray();
    if (array.size() > kMaxRuleListLength) {
        if (why)
            *why = QStringLiteral("\"%1\" is too long").arg(QLatin1String(key));
        return false;
    }
    for (const QJsonValue& item : array) {
        if (!item.isString()) {
            if (why)
                *why = QStringLiteral("\"%1\" must be a list of texts").arg(QLatin1String(key));
            return false;
        }
        const QString text = item.toString().trimmed();
        if (!text.isEmpty() && !into.contains(text))
            into.append(text);
    }
    return true;
}

} // namespace

QString Rule::kindName(Kind kind) {
    return QString::fromLatin1(kRuleKindNames[static_cast<int>(kind)]);
}

std::optional<Rule::Kind> Rule::kindFrom(const QString& name) {
    for (int i = 0; i < 6; ++i)
        if (name == QLatin1String(kRuleKindNames[i]))
            return static_cast<Kind>(i);
    return std::nullopt;
}

QString Rule::severityName(Severity severity) {
    return QString::fromLatin1(kSeverityNames[static_cast<int>(severity)]);
}

std::optional<Rule::Severity> Rule::severityFrom(const QString& name) {
    for (int i = 0; i < 2; ++i)
        if (name == QLatin1String(kSeverityNames[i]))
            return static_cast<Severity>(i);
    return std::nullopt;
}

// The first failure wins: a nameless speed rule reports the missing name, not the limit. The
// negated test also turns away a NaN limit, which compares false with everything.
QString Rule::problem() const {
    if (name.trimmed().isEmpty())
        return ruleProblemText("A rule needs a name.");
    switch (kind) {
    case Kind::Enters:
    case Kind::Leaves:
        if (areas.isEmpty())
            return ruleProblemText("Choose at least one area for this rule.");
        break;
    case Kind::Speed:
        if (!(limitMph > 0.0) || !std::isfinite(limitMph))
            return ruleProblemText("Give a speed limit above 0 mph.");
        break;
    case Kind::Stopped:
    case Kind::Silent:
    case Kind::Escalation:
        if (minutes <= 0 || minutes > kMaxRuleMinutes)
            return ruleProblemText("Give the minutes, from 1 to 10080 (a week).");
        break;
    }
    return {};
}

// "limit" and "minutes" are written only for the kinds that use them.
QJsonObject Rule::toJson() const {
    QJsonObject json{{QStringLiteral("name"), name},
                     {QStringLiteral("kind"), kindName(kind)},
                     {QStringLiteral("severity"), severityName(severity)},
                     {QStringLiteral("enabled"), enabled},
                     {QStringLiteral("vehicles"), QJsonArray::fromStringList(vehicles)},
                     {QStringLiteral("groups"), QJsonArray::fromStringList(groups)},
                     {QStringLiteral("areas"), QJsonArray::fromStringList(areas)},
                     {QStringLiteral("notify"), notify}};
    if (kind == Kind::Speed)
        json.insert(QStringLiteral("limit"), limitMph);
    if (kind == Kind::Stopped || kind == Kind::Silent || kind == Kind::Escalation)
        json.insert(QStringLiteral("minutes"), minutes);
    return json;
}

std::optional<Rule> Rule::fromJson(const QJsonObject& json, QString* why) {
    const auto fail = [why](const QString& text) -> std::optional<Rule> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    Rule rule;
    const QJsonValue name = json.value(QStringLiteral("name"));
    if (!name.isString())
        return fail(QStringLiteral("\"name\" must be a text"));
    rule.name = name.toString().trimmed();
    // A missing or non-text "kind" reads as an empty name, which kindFrom does not know, so it is
    // refused like an unknown one.
    const std::optional<Kind> kind = kindFrom(json.value(QStringLiteral("kind")).toString());
    if (!kind)
        return fail(QStringLiteral(
            "\"kind\" must be one of enters, leaves, speed, stopped, silent, escalation"));
    rule.kind = *kind;
    const QJsonValue severity = json.value(QStringLiteral("severity"));
    // Only a missing severity keeps the default Alarm; null or a number reads as an empty name and
    // is refused.
    if (!severity.isUndefined()) {
        const std::optional<Severity> known = severityFrom(severity.toString());
        if (!known)
            return fail(QStringLiteral("\"severity\" must be alarm or notice"));
        rule.severity = *known;
    }
    // The conditional picks which member receives the flag, so both keys share one type check.
    for (const char* key : {"enabled", "notify"}) {
        const QJsonValue flag = json.value(QLatin1String(key));
        if (flag.isUndefined())
            continue;
        if (!flag.isBool())
            return fail(QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        (qstrcmp(key, "enabled") == 0 ? rule.enabled : rule.notify) = flag.toBool();
    }
    QString listWhy;
    // The three lists share listWhy and stop at the first one refused.
    if (!readRuleList(json, "vehicles", rule.vehicles, &listWhy) ||
        !readRuleList(json, "groups", rule.groups, &listWhy) ||
        !readRuleList(json, "areas", rule.areas, &listWhy))
        return fail(listWhy);
    const QJsonValue limit = json.value(QStringLiteral("limit"));
    if (!limit.isUndefined()) {
        // A zero or negative limit passes here; problem() is what turns it away.
        if (!limit.isDouble() || !std::isfinite(limit.toDouble()))
            return fail(QStringLiteral("\"limit\" must be a number of mph"));
        rule.limitMph = limit.toDouble();
    }
    const QJsonValue minutes = json.value(QStringLiteral("minutes"));
    if (!minutes.isUndefined()) {
        // A non-number reads as -1 and is refused, and a fraction such as 2.5 fails the floor
        // test. Zero is let through here; problem() refuses it for the timed kinds. The range
        // check comes before the cast, so the cast always fits in an int.
        const double value = minutes.toDouble(-1);
        if (!minutes.isDouble() || value != std::floor(value) || value < 0 ||
            value > kMaxRuleMinutes)
            return fail(QStringLiteral("\"minutes\" must be a whole number from 1 to 10080"));
        rule.minutes = static_cast<int>(value);
    }
    // What the kind does not use is not kept, so the rule reads back from
    // its JSON form as it was.
    if (rule.kind != Kind::Speed)
        rule.limitMph = 0.0;
    if (rule.kind != Kind::Stopped && rule.kind != Kind::Silent && rule.kind != Kind::Escalation)
        rule.minutes = 0;
    return rule;
}

} // namespace mapvale
