/*
 * Default bodies for the optional report and track-export calls: each returns job zero or does
 * nothing, and each unavailable text is the translated reason a caller can show instead.
 */
#include "store/HistorySource.h"

// HistorySource is an interface: this file gives its signals a home (moc).

#include <QCoreApplication>

namespace mapvale {

// Returning zero is how a caller learns that this source makes no reports.
quint64 HistorySource::requestReport(const ReportRequest&) { return 0; }

void HistorySource::cancelReport(quint64) {}

QString HistorySource::reportUnavailable() const {
    return QCoreApplication::translate("HistorySource", "Reports cannot be made here.");
}

quint64 HistorySource::exportTrack(const TrackRequest&) { return 0; }

void HistorySource::cancelTrackExport(quint64) {}

QString HistorySource::trackExportUnavailable() const {
    return QCoreApplication::translate("HistorySource",
                                       "Tracks are exported on the radio console, from its own "
                                       "history.");
}

} // namespace mapvale
