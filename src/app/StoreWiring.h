#pragma once

#include "store/SqlDialect.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace mapvale {

class Console;
class HeadlessFrontEnd;
class HistorySource;
class SettingsStore;
class Store;
struct HistoryEvent;
struct HistoryFilter;
struct FleetReport;
struct ReportRequest;

// Settings of the store, section "Store" of the settings:
//   AutoAddVehicles  "True"/"False" (default True): vehicles heard on the air join the roster
//   RetentionDays    history kept this many days (default 90; 0 keeps all)
//   SilentMinutes    a vehicle not heard this long is silent (default 10; 0 never)
void applyStoreSettings(SettingsStore& settings, Console& console, Store& store);

// The central store, when one is named: --data postgresql://... or else
// "[Store] Url"; its password from the file "[Store] PasswordFile" (chmod
// 600; a relative name is taken from the settings file's folder). nullopt
// when none is named; *problem (for the operator, never with the password)
// when one is named but cannot be used.
std::optional<StoreLocation> centralStore(SettingsStore& settings, const QString& dataOption,
                                          QString* problem);
// Opens the central store when one is named, else the file in dataDir. A
// central store that cannot be used is not replaced by a file: the store
// keeps nothing and says why.
void openStore(Store& store, SettingsStore& settings, const QString& dataOption,
               const QString& dataDir);

// The data folder: --data when given (and not a database URL); else beside a --settings file
// ("<file>.data"); else the user's data folder.
QString dataFolder(const QString& dataOption, const QString& settingsFile);

// "[Operators] RequireSignIn": "True" makes a console with windows ask for
// a sign-in (off by default: a single desk works without operators).
bool signInRequired(SettingsStore& settings);

// {"cmd":"history","unit":"101","kind":"report","from":ISO,"to":ISO,"limit":N}
// ("units": a list of vehicle IDs finds any of them)
// answered, once the store's worker has read it, with one {"event":"history",
// "id":..,"time":ISO,"unit":..,"kind":..,"details":{..}} per event, with
// "lat", "lon", "speed", "heading", "status" and "raw" (the frame in
// hexadecimal) when the event has them, newest first, then
// {"event":"history-end","count":N}.
// "before": an event id, with "beforeTime", pages on from that event.
void registerHistoryCommand(HeadlessFrontEnd& frontEnd, Store& store);

// {"cmd":"report","kind":"daily"|"alarms"|"commands","from":ISO,"to":ISO,
//  "unit":"101"} ("units": a list of vehicle IDs; neither: the fleet)
// answered, once the source has made the report, with one
// {"event":"report-row","report":kind,..} per row (reportLines()), then
// {"event":"report-end","kind":..,"count":N}, with "error" when no report
// could be made (the source cannot make reports, the history could not be
// read). A command without a valid span is refused with an error event.
void registerReportCommand(HeadlessFrontEnd& frontEnd, HistorySource& source);
// The rows of one kind of the report as the report command answers them.
QList<QJsonObject> reportLines(const FleetReport& report, const QString& kind);
// The report command's fields; the refusal text when a field is wrong.
std::optional<QString> reportRequest(const QJsonObject& command, QString* kind,
                                     ReportRequest* request);

// The history command's fields as a filter, its limit at most maxLimit; the
// refusal text when a field is wrong.
std::optional<QString> historyFilter(const QJsonObject& command, int maxLimit,
                                     HistoryFilter* filter);
// One event as the history command answers it.
QJsonObject historyLine(const HistoryEvent& event);
// A history line read back (from another console's answer); nothing when
// it is not one.
std::optional<HistoryEvent> historyEventFrom(const QJsonObject& line);
// The history command that asks for the filter's page.
QJsonObject historyCommand(const HistoryFilter& filter);

} // namespace mapvale
