#pragma once

#include "map/Projection.h"

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace mapvale {

// The tests write places as the board shows them, "N38*54.5087 :
// W077*26.4523" (degrees, "*", decimal minutes); this reads such a text
// back into a place. The console itself never does: everything after the
// board takes the report's typed position.
inline std::optional<mercator::LatLon> parseBoardLocation(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([NS])(\d{1,2})\*(\d{1,2}(?:\.\d+)?)\s*:\s*([EW])(\d{1,3})\*(\d{1,2}(?:\.\d+)?)\s*$)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double latMinutes = match.captured(3).toDouble();
    const double lonMinutes = match.captured(6).toDouble();
    if (latMinutes >= 60.0 || lonMinutes >= 60.0)
        return std::nullopt;
    double lat = match.captured(2).toInt() + latMinutes / 60.0;
    double lon = match.captured(5).toInt() + lonMinutes / 60.0;
    if (lat > 90.0 || lon > 180.0)
        return std::nullopt;
    if (match.captured(1) == u"S")
        lat = -lat;
    if (match.captured(4) == u"W")
        lon = -lon;
    return mercator::LatLon{lat, lon};
}

} // namespace mapvale
