/*
 * Parses the text forms of unit behaviours and event rates into these config structs, and builds
 * the default unit list. For an answerOnTry from 1 to 100, applying each word that describe()
 * returns to a default UnitBehaviour gives back the same behaviour.
 */
#include "sim/FleetConfig.h"

#include <QStringList>

#include <array>
#include <iterator>

namespace mapvale::sim {

bool UnitBehaviour::apply(const QString& word, QString* error) {
    // "normal" resets every field, answerOnTry back to 1; the other words only add to what is set,
    // so "silent" then "nak" leaves both on.
    if (word == QLatin1String("normal")) {
        *this = UnitBehaviour{};
    } else if (word == QLatin1String("silent")) {
        silent = true;
    } else if (word == QLatin1String("nak")) {
        negativeAck = true;
    } else if (word == QLatin1String("no-fix")) {
        noFix = true;
    } else if (word.startsWith(QLatin1String("answer-on-try="))) {
        bool ok = false;
        // 14 is the length of "answer-on-try=", so "answer-on-try=3" gives 3; on a bad number the
        // behaviour is left as it was.
        const int n = word.mid(14).toInt(&ok);
        if (!ok || n < 1 || n > 100) {
            if (error)
                *error = QStringLiteral("answer-on-try needs a number from 1 to 100");
            return false;
        }
        answerOnTry = n;
    } else {
        if (error)
            *error = QStringLiteral("unknown behaviour \"%1\"").arg(word);
        return false;
    }
    return true;
}

QString UnitBehaviour::describe() const {
    QStringList words;
    if (silent)
        words << QStringLiteral("silent");
    if (negativeAck)
        words << QStringLiteral("nak");
    if (noFix)
        words << QStringLiteral("no-fix");
    if (answerOnTry != 1)
        words << QStringLiteral("answer-on-try=%1").arg(answerOnTry);
    return words.isEmpty() ? QStringLiteral("normal") : words.join(u' ');
}

bool FleetConfig::setRate(const QString& event, double perHour) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(perHour >= 0 && perHour <= 3600))
        return false;
    // rates and kNames must stay in the same order: the index of the matching name picks the
    // field.
    double* const rates[] = {&statusChangesPerHour,  &clockEventsPerHour, &cardSwipesPerHour,
                             &mileageReportsPerHour, &emergenciesPerHour, &antennaFaultsPerHour};
    static const char* const kNames[] = {"status",  "clock",     "card",
                                         "mileage", "emergency", "antenna"};
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (event == QLatin1String(kNames[i])) {
            *rates[i] = perHour;
            return true;
        }
    }
    return false;
}

bool FleetConfig::setRates(const QString& text, QString* error) {
    // Works on a copy, so a bad pair halfway through leaves this config unchanged; error must not
    // be null, as it is written without a check.
    FleetConfig changed = *this;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QStringList pair = part.trimmed().split(u'=');
        bool ok = pair.size() == 2;
        const double perHour = ok ? pair[1].toDouble(&ok) : 0.0;
        if (!ok || !changed.setRate(pair[0], perHour)) {
            *error = QStringLiteral("bad rate \"%1\": give EVENT=PER_HOUR with EVENT one of "
                                    "status, clock, card, mileage, emergency, antenna")
                         .arg(part);
            return false;
        }
    }
    *this = changed;
    return true;
}

std::vector<UnitConfig> FleetConfig::defaultUnits(int count) {
    static constexpr std::array<int, 5> kClasses{9, 9, 8, 9, 10};
    std::vector<UnitConfig> units;
    // Capped at 30000 units, and a count of zero or less gives none. For example, i=2 gives unit
    // 103 of class 8, and i=5 wraps to unit 106 of class 9.
    for (int i = 0; i < count && i < 30000; ++i) {
        UnitConfig unit;
        unit.id = static_cast<quint16>(101 + i);
        unit.messageClass = kClasses[static_cast<size_t>(i) % kClasses.size()];
        units.push_back(unit);
    }
    return units;
}

std::vector<UnitConfig> FleetConfig::effectiveUnits() const {
    return units.empty() ? defaultUnits(unitCount) : units;
}

} // namespace mapvale::sim
