#pragma once

#include "store/FleetReport.h"
#include "store/HistoryTypes.h"
#include "store/TrackExport.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace mapvale {

// Where the History window reads from: the console's own store, or the
// radio console's through the broker on a remote console. Every read is
// answered later, by historyRead() with the number requestHistory() gave.
class HistorySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual quint64 requestHistory(const HistoryFilter& filter) = 0;
    // The kinds of event there are, for the kind chooser.
    virtual QStringList historyKinds() const = 0;
    // The roster, to find vehicles by name or group and to name them.
    virtual QList<RosterEntry> roster() const = 0;
    virtual std::optional<RosterEntry> vehicle(const QString& id) const = 0;
    // Writes every event of the filter to path as CSV; exportFinished()
    // when done. Zero when this source cannot export (exportUnavailable()
    // says why).
    virtual quint64 exportHistory(const HistoryFilter& filter, const QString& path) = 0;
    virtual void cancelExport(quint64 job) = 0;
    virtual QString exportUnavailable() const { return {}; }
    // Reads the span in time order into a FleetReport away from the GUI
    // thread; reportProgress() on the way, then reportReady() or
    // reportFailed(). Zero when this source cannot make reports
    // (reportUnavailable() says why).
    virtual quint64 requestReport(const ReportRequest& request);
    virtual void cancelReport(quint64 job);
    virtual QString reportUnavailable() const;
    // Writes one vehicle's track (its reports with a position in the span,
    // in time order) to request.path as GPX, KML or GeoJSON away from the
    // GUI thread; trackExportProgress() on the way, trackExportFinished() at
    // the end. Zero when this source cannot (trackExportUnavailable() says
    // why).
    virtual quint64 exportTrack(const TrackRequest& request);
    virtual void cancelTrackExport(quint64 job);
    virtual QString trackExportUnavailable() const;

signals:
    // The answer to requestHistory().
    void historyRead(quint64 request, const QList<HistoryEvent>& events);
    // Before an empty answer: why the page could not be read.
    void historyFailed(quint64 request, const QString& why);
    // An export's events written so far.
    void exportProgress(quint64 job, qint64 written);
    // An export ended: error is empty when the file is written, else why
    // not (the operating system's words); canceled when asked to stop.
    void exportFinished(quint64 job, qint64 written, bool canceled, const QString& error);
    // A report's progress through its span, 0..100.
    void reportProgress(quint64 job, int percent);
    void reportReady(quint64 job, const mapvale::FleetReport& report);
    // A report ended without one: why, or canceled when asked to stop.
    void reportFailed(quint64 job, const QString& why, bool canceled);
    // A track export's points written so far.
    void trackExportProgress(quint64 job, qint64 points);
    // A track export ended: error is empty when the file is written (points
    // may be zero: no report of the span had a position), else why not;
    // canceled when asked to stop.
    void trackExportFinished(quint64 job, qint64 points, bool canceled, const QString& error);
};

} // namespace mapvale
