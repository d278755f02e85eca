#pragma once

#include "store/HistoryTypes.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace mapvale {

// What a manager reads from the history of a span: per vehicle and day how
// far and how long it drove, where it stood, how long in each status and
// how long it was silent; each alarm and how fast it was acknowledged; what
// became of each kind of command.
//
// Distance is the sum of great-circle distances between a vehicle's
// successive reported positions. A step that would need more than
// maxKmh is a jump no vehicle makes (a bad fix, or a fix after a long
// time without one): it adds nothing and is counted in jumpsLeftOut.
// Between two successive reports of a vehicle it is moving when it covered
// the ground faster than movingKmh or reported that speed, else stopped;
// a gap longer than silentMinutes counts as silent, neither moving nor
// stopped. Each gap is counted on the day of the report that opens it, in
// the status that report gave. Stops are runs of stopped gaps of at least
// stopMinutes, with the place where the vehicle stood.
struct ReportSettings {
    int stopMinutes = 5;
    double movingKmh = 3.0;
    double maxKmh = 250.0;
    int silentMinutes = 10;
    // Hours at which shifts begin, in the console's local time, ascending.
    QList<int> shiftStartHours{6, 14, 22};
};

struct VehicleStop {
    GeoPoint where;
    QDateTime from;
    QDateTime to;
};

struct VehicleDay {
    QString unit;
    QDate day; // local
    double km = 0.0;
    qint64 movingSeconds = 0;
    qint64 stoppedSeconds = 0;
    qint64 silentSeconds = 0;
    QList<VehicleStop> stops;
    QMap<QString, qint64> statusSeconds;
    QDateTime firstReport;
    QDateTime lastReport;
    int reports = 0;
    int jumpsLeftOut = 0;
};

struct AlarmRecord {
    QString unit;
    QString kind; // "emergency" or "antenna"
    QDateTime raised;
    QDateTime acknowledged; // invalid while open (or timed out, for an antenna fault)
    QString by;
    qint64 secondsToAcknowledge = -1;
};

// Acknowledgement times of a group of alarms (one console, one shift).
struct AckTimes {
    QString key;
    int acknowledged = 0;
    qint64 medianSeconds = -1;
    qint64 worstSeconds = -1;
};

struct CommandCounts {
    QString unit;
    QString kind;
    int acknowledged = 0;
    int refusedByUnit = 0;
    int reportReceived = 0;
    int notResponding = 0;
    int refused = 0;
};

struct FleetReport {
    QList<VehicleDay> days;        // by unit, then day
    QList<AlarmRecord> alarms;     // by time raised
    QList<AckTimes> byConsole;     // emergencies, by console name
    QList<AckTimes> byShift;       // emergencies, by shift ("06:00-14:00")
    QList<CommandCounts> commands; // by unit, then kind

    // Builds the report from the events of the span, in any order (all in
    // memory; FleetReportBuilder takes them one at a time).
    static FleetReport build(QList<HistoryEvent> events, const ReportSettings& settings = {});
    // The shift a local time falls in, as "HH:00-HH:00".
    static QString shiftOf(const QDateTime& time, const QList<int>& startHours);
    // Great-circle distance in km (a sphere of the Earth's mean radius).
    static double distanceKm(const GeoPoint& a, const GeoPoint& b);
};

// One vehicle's local day summed from that day's events alone, with what the
// next day needs to carry on from it. A report over whole days joins the
// pieces the store keeps for them instead of reading every event again, and
// comes out as the events themselves would have made it.
struct VehicleDayPiece {
    // The day's figures; stops holds every stopped run that ended within the
    // day, whatever its length (the report keeps those long enough).
    VehicleDay day;
    HistoryEvent first;            // the day's first report (time, place, speed, status)
    HistoryEvent last;             // and its last
    std::optional<GeoPoint> place; // the last place reported, and when
    QDateTime placeTime;
    std::optional<VehicleStop> openStop; // the stopped run under way at the end
    // The stopped run that began with the day's first gaps: how far it
    // reached, and whether it ended within the day (then it is
    // day.stops.first()).
    QDateTime leadEnd;
    bool leadEnded = false;
    // A moving or silent gap came before any stopped one.
    bool broke = false;
    QList<CommandCounts> commands; // the vehicle's commands that day

    QByteArray toCbor() const;
    static std::optional<VehicleDayPiece> fromCbor(const QByteArray& bytes);
};

// Builds a FleetReport from events handed over one at a time, oldest first
// (as a query in time order reads them), so that a long span never needs
// all its events in memory: what is kept is one open gap per vehicle, the
// days and the alarms.
class FleetReportBuilder {
public:
    explicit FleetReportBuilder(ReportSettings settings = {});
    ~FleetReportBuilder();
    FleetReportBuilder(const FleetReportBuilder&) = delete;
    FleetReportBuilder& operator=(const FleetReportBuilder&) = delete;

    void add(const HistoryEvent& event);
    FleetReport finish();

    // Joins a vehicle's piece of its next day, as if that day's reports and
    // commands had been added (its alarms are still added as events). False,
    // with nothing changed, when the piece cannot be joined exactly (the day
    // begins with a report without a place after an earlier place): add
    // that day's events instead.
    bool addPiece(const VehicleDayPiece& piece);
    // Each vehicle's piece of the one local day whose events were added
    // (a builder used for this is left empty).
    QList<VehicleDayPiece> takePieces();
    // What a report's figures of whole days depend on beyond the events:
    // pieces made under another fingerprint cannot be joined.
    static QString piecesFingerprint(const ReportSettings& settings);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// What a report is asked for: the span (from inclusive, to exclusive) and
// the vehicles (none: the whole fleet).
struct ReportRequest {
    QDateTime from;
    QDateTime to;
    QStringList units;
    ReportSettings settings;
};

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::FleetReport)
