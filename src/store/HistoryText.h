#pragma once

#include "store/Store.h"

#include <QString>

namespace mapvale {

// The history as a dispatcher's log book reads: one sentence per event,
// made from the typed fields and the details the console recorded with it
// (never from a display text). The raw frame and the details as recorded
// are for the details pane and the exported file only.
class HistoryText {
public:
    // "Status 4 at N39°44.56′ W104°58.72′, 41 km/h W",
    // "Emergency acknowledged by desk-2 after 2 min 10 s", ...
    static QString sentence(const HistoryEvent& event);
    // What a dispatcher calls the kind: "Report", "Command", "Serial
    // port"...; an unknown kind as it stands.
    static QString kindCaption(const QString& kind);
    // Every field of the event, a line each, the details as recorded and the
    // frame in hex and as text: the details pane's text.
    static QString details(const HistoryEvent& event);

    // A place in degrees and decimal minutes: "N39°44.56′ W104°58.72′".
    static QString place(const GeoPoint& point);
    // "45 s", "2 min 10 s", "1 h 5 min".
    static QString duration(qint64 seconds);
    // The frame in hex ("99 01 2C ...").
    static QString frameHex(const QByteArray& raw);
};

} // namespace mapvale
