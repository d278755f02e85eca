#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace mapvale {

// The one rule for a vehicle ID that the roster keeps: the unit number a
// radio frame carries, written as the console writes it, a whole number
// from 0 to 65535 without leading zeros ("0" is one, "0106" is not). Blanks
// around it are ignored. Every place that takes an ID to keep (the Vehicles
// window, roster CSV files, the roster loaded at start-up, a remote
// console's names) checks it here, so that every vehicle kept can match a
// vehicle on the air.
//
// (The command dialogs check what is typed there with their own words;
// see tx/CommandRequests.h.)
inline const QString kVehicleIdRule =
    QStringLiteral("Vehicle ID must be a whole number from 0 to 65535 without leading zeros");

// The unit number; none when the text breaks the rule.
std::optional<quint16> parseVehicleId(QStringView text);
// Empty when the text is a vehicle ID; else what is wrong and what to type,
// naming the text.
QString vehicleIdProblem(QStringView text);
// An ID kept before the rule: "0106" is vehicle 106. The ID in its one
// written form when the text is a whole number from 0 to 65535 with or
// without leading zeros; none otherwise ("abc", "70000", "-5").
std::optional<QString> normalVehicleId(QStringView text);

} // namespace mapvale
