#pragma once

#include "board/BoardModel.h"
#include "events/Report.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mapvale::test {

// A report of the unit (a decimal ID), optionally with a position.
inline Report reportOf(const QString& unit, std::optional<GeoPoint> place = std::nullopt,
                       std::optional<double> speedMph = std::nullopt,
                       const QString& heading = QString()) {
    Report report;
    report.unit = unit.trimmed().toUShort();
    report.position = place;
    report.speedMph = speedMph;
    report.heading = heading;
    report.hasPositionText = place.has_value();
    return report;
}

// Puts a row given as the decoders' eleven texts joined by LF, as a report
// of the unit its first column names.
inline void putRow(BoardModel& board, const QString& rowText,
                   std::optional<GeoPoint> place = std::nullopt) {
    const QStringList columns = rowText.split(QLatin1Char('\n'));
    board.UpdateStatusBoard(reportOf(columns.first(), place), columns);
}

} // namespace mapvale::test
