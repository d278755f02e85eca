#pragma once

#include <QJsonObject>
#include <QString>

namespace mapvale {

// The headless front end's events as lines for people rather than
// programs, for a demo or a glance at a running gateway:
//
//   board 1234  14:05:09  03/14/26  Status 2  N39*44.3520 : W104*59.4180  NE  23
//   alarm  Emergency: 1234 has an EMERGENCY
//   notice  Mapvale: Negative Acknowledgment Received / (or No GPS Fix) for 77
//   tx  01 18 12 34 40 00 00
//
// A board line gives the vehicle ID, time, date, event or status, location
// and speed columns, leaving out the empty ones. Receive monitor rows give no
// line (an empty string): every frame would print twice.
QString readableEventLine(const QJsonObject& event);

} // namespace mapvale
