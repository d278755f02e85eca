#pragma once

#include "events/Report.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class QXmlStreamWriter;

namespace mapvale {

// The files one vehicle's track is written as.
enum class TrackFormat { Gpx, Kml, GeoJson };

// "GPX", "KML", "GeoJSON"; the file suffix without its dot ("gpx", "kml",
// "geojson"); the format of a suffix (case ignored; "json" is GeoJSON).
QString trackFormatName(TrackFormat format);
QString trackFormatSuffix(TrackFormat format);
std::optional<TrackFormat> trackFormatForSuffix(const QString& suffix);

// One place of the track: a report that had a position.
struct TrackPoint {
    QDateTime time; // when the console received the report
    GeoPoint position;
    std::optional<double> speedMph; // none: not reported
    QString heading;                // compass point as reported ("NE ")
    QString status;                 // the board's status text
};

// What a track export is asked for: one vehicle, a span (from inclusive, to
// exclusive; an invalid end does not bound), a format and the file.
struct TrackRequest {
    QString unit;
    QDateTime from;
    QDateTime to;
    TrackFormat format = TrackFormat::Gpx;
    QString path;
};

// Writes one vehicle's track to a device as it is read, point by point, in
// the order given (the store gives them in time order):
//
//  - GPX 1.1: one trk named "<id> <name>" with one trkseg; each trkpt has
//    lat/lon and time, and speed (km/h and mph), heading and status in its
//    extensions, in the namespace kGpxNamespace (prefix "mapvale").
//  - KML 2.2: a Document named as above with two Folders, "Reports" (a
//    Point Placemark a report, with its TimeStamp, its values as SchemaData
//    of the Schema "report", and time and values in its description for
//    readers that take nothing else) and "Track" (one LineString Placemark
//    through them all with the TimeSpan, when there are two points or
//    more). Timed Placemarks rather than a gx:Track: every KML reader
//    takes them, and the times come out of them as fields.
//  - GeoJSON (RFC 7946): a FeatureCollection of Point Features whose
//    properties are vehicle, name, time (ISO 8601 UTC), speedKmh, speedMph
//    (null when not reported), heading and status, then one LineString
//    Feature through them all (vehicle, name, from, to) when there are two
//    points or more.
//
// Times are written in UTC ("2026-03-14T23:59:30Z", with milliseconds only
// when there are some); coordinates with 7 decimals (about 1 cm). Only the
// line's coordinates are held in memory (16 bytes a point), since KML and
// GeoJSON write the line after the points; the points go to the device as
// they come. Write errors are the device's: check ok() and the device's
// errorString() after finish().
class TrackWriter {
public:
    static const QString kGpxNamespace;

    TrackWriter(TrackFormat format, QIODevice& device, const QString& unit, const QString& name,
                const QDateTime& from = {}, const QDateTime& to = {});
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Writes the file's beginning; call once before add().
    void begin();
    void add(const TrackPoint& point);
    // Writes the line and closes the file's elements.
    void finish();
    // False once a write to the device failed.
    bool ok() const;
    qint64 points() const { return m_points; }
    // "<id> <name>", or the id alone when the vehicle has no name.
    QString title() const;

private:
    void beginXml();
    void addGpx(const TrackPoint& point);
    void addKml(const TrackPoint& point);
    void addGeoJson(const TrackPoint& point);
    void finishKml();
    void finishGeoJson();
    void writeJson(const QByteArray& bytes);
    QString spanText() const;

    TrackFormat m_format;
    QIODevice& m_device;
    QString m_unit;
    QString m_name;
    QDateTime m_from;
    QDateTime m_to;
    std::unique_ptr<QXmlStreamWriter> m_xml; // GPX and KML
    bool m_jsonFailed = false;
    qint64 m_points = 0;
    QDateTime m_first;
    QDateTime m_last;
    std::vector<GeoPoint> m_line; // KML and GeoJSON only
};

} // namespace mapvale
