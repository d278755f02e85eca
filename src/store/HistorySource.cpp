#include "store/HistorySource.h"

// HistorySource is an interface: this file gives its signals a home (moc).

#include <QCoreApplication>

namespace mapvale {

quint64 HistorySource::requestReport(const ReportRequest&) { return 0; }

void HistorySource::cancelReport(quint64) {}

QString HistorySource::reportUnavailable() const {
    return QCoreApplication::translate("HistorySource", "Reports cannot be made here.");
}

} // namespace mapvale
