#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace mapvale::sim {

// How a unit answers the console's commands.
struct UnitBehaviour {
    bool silent = false;      // never answers
    int answerOnTry = 1;      // answers only the n-th try of a command (1: every first try)
    bool negativeAck = false; // answers every command with a negative acknowledgement
    bool noFix = false;       // its receiver has no fix: status "V" in every position

    // "normal", "silent", "nak", "no-fix", "answer-on-try=N"; false for
    // anything else (with the reason in error when given).
    bool apply(const QString& word, QString* error = nullptr);
    // The words that give this behaviour, "normal" when there are none.
    QString describe() const;

    friend bool operator==(const UnitBehaviour&, const UnitBehaviour&) = default;
};

struct UnitConfig {
    quint16 id = 0;
    int messageClass = 9; // 8, 9 or 10 (11 is accepted and decoded by nothing)
    UnitBehaviour behaviour;
};

// Everything a fleet is made from. Rates are per unit and per hour of
// simulated time; 0 turns an event off.
struct FleetConfig {
    // Used when units is empty: this many units from the default list.
    int unitCount = 25;
    std::vector<UnitConfig> units;
    quint32 seed = 1;
    double timeScale = 1.0;
    double centreLatitude = 39.7392; // downtown Denver
    double centreLongitude = -104.9903;

    // Periodic traffic: position reports and the random events below.
    bool traffic = true;
    double reportIntervalSeconds = 15.0;
    double reportJitter = 0.2; // each interval varies by up to this fraction
    // The first report of every unit comes within this long of the start,
    // so that the board fills quickly.
    double firstReportWithinSeconds = 5.0;

    double statusChangesPerHour = 4.0;
    double clockEventsPerHour = 0.5;    // clock in / clock out, class 9
    double cardSwipesPerHour = 0.5;     // class 9
    double mileageReportsPerHour = 0.5; // classes 8 and 9
    double emergenciesPerHour = 0.02;
    double antennaFaultsPerHour = 0.02; // class 9

    // A unit answers the console after a radio turnaround of this long.
    double answerDelayMinSeconds = 0.3;
    double answerDelayMaxSeconds = 0.9;

    // Sets the rate of an event by its name: "status", "clock", "card",
    // "mileage", "emergency", "antenna". False for another name or a rate
    // that is negative or above 3600 an hour.
    bool setRate(const QString& event, double perHour);
    // "emergency=2,antenna=0.5": rates by name, as setRate(); false with
    // error set on bad text (nothing is changed then).
    bool setRates(const QString& text, QString* error);

    // Units 101, 102, ... with classes 9, 9, 8, 9, 10 in turn, so that every
    // class is there from five units on.
    static std::vector<UnitConfig> defaultUnits(int count);
    // The units this config makes: units, or the default list.
    std::vector<UnitConfig> effectiveUnits() const;
};

} // namespace mapvale::sim
