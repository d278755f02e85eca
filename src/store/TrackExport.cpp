/*
 * Streams one vehicle's track to a QIODevice as GPX, KML or GeoJSON while the points arrive,
 * instead of building the whole document first. A TrackWriter is used in a fixed order: construct
 * it, call begin() once, add() each point oldest first, call finish() once, then check ok(). GPX
 * and KML go through a QXmlStreamWriter created in begin(). GeoJSON is written as raw bytes, and a
 * failed write is remembered in m_jsonFailed. KML and GeoJSON also keep every position in m_line
 * so finish() can add a closing line of the whole track.
 */
#include "store/TrackExport.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>
#include <QXmlStreamWriter>

#include <cmath>
#include <utility>

namespace mapvale {

namespace track_export {

// Kilometres in one international mile, used to derive km/h from the stored mph.
constexpr double kKmPerMile = 1.609344;

// Rounds to the nearest multiple of 1/scale, with halves rounded away from zero; rounded(12.3456,
// 100) gives 12.35.
double rounded(double value, double scale) {
    return std::round(value * scale) / scale;
}

// Degrees to 7 decimals (about 1 cm), without trailing zeros.
QString coordinate(double degrees) {
    // FloatingPointShortest with 'f' prints the fewest digits that read back to the same double
    // and never uses an exponent. For example, 51.50000004 becomes 515000000.4, rounds to
    // 515000000, and prints as "51.5".
    return QString::number(rounded(degrees, 1e7), 'f', QLocale::FloatingPointShortest);
}

// Plain decimal form with the fewest digits that round-trip, so 30.0 prints as "30".
QString number(double value) {
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Kept to two decimals: 30 mph gives 48.28032, then 4828.032 rounds to 4828, which gives 48.28.
double speedKmh(double mph) {
    return rounded(mph * kKmPerMile, 100.0);
}

// Milliseconds are written only when they are non-zero, so reports on whole seconds keep the
// shorter ISO form.
QString utcText(const QDateTime& time) {
    const QDateTime utc = time.toUTC();
    return utc.toString(utc.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate);
}

// XML 1.0 has no place for control characters other than tab, line feed and
// carriage return, not even escaped: they are left out of names and texts.
QString xmlText(const QString& text) {
    // Works per UTF-16 unit: from 0x20 up, everything passes except U+FFFE and U+FFFF; below 0x20,
    // only tab, line feed and carriage return pass.
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 ? (u != 0xFFFE && u != 0xFFFF) : (u == 0x09 || u == 0x0A || u == 0x0D))
            clean.append(c);
    }
    return clean;
}

// Default namespaces of the KML and GPX 1.1 documents; each element is written qualified with one
// of them.
const QString kKmlNamespace = QStringLiteral("http://www.opengis.net/kml/2.2");
const QString kGpxCore = QStringLiteral("http://www.topografix.com/GPX/1/1");

} // namespace track_export

using namespace track_export;

// Namespace of the extension elements (speedKmh, speedMph, heading, status) inside each GPX trkpt,
// bound to the prefix "mapvale" in beginXml().
const QString TrackWriter::kGpxNamespace = QStringLiteral("urn:mapvale:gpx:track:1");

// Display name of a format; a value outside the enum gives an empty string.
QString trackFormatName(TrackFormat format) {
    switch (format) {
    case TrackFormat::Gpx:
        return QStringLiteral("GPX");
    case TrackFormat::Kml:
        return QStringLiteral("KML");
    case TrackFormat::GeoJson:
        return QStringLiteral("GeoJSON");
    }
    return {};
}

QString trackFormatSuffix(TrackFormat format) {
    switch (format) {
    case TrackFormat::Gpx:
        return QStringLiteral("gpx");
    case TrackFormat::Kml:
        return QStringLiteral("kml");
    case TrackFormat::GeoJson:
        return QStringLiteral("geojson");
    }
    return {};
}

// Inverse of trackFormatSuffix(), ignoring case; "json" also maps to GeoJSON, and any other suffix
// gives nullopt.
std::optional<TrackFormat> trackFormatForSuffix(const QString& suffix) {
    const QString lower = suffix.toLower();
    if (lower == u"gpx")
        return TrackFormat::Gpx;
    if (lower == u"kml")
        return TrackFormat::Kml;
    if (lower == u"geojson" || lower == u"json")
        return TrackFormat::GeoJson;
    return std::nullopt;
}

// Unit and name are trimmed once here, so title() and every GeoJSON feature use the trimmed forms.
// An invalid from or to is allowed, and spanText() words it as an open end.
TrackWriter::TrackWriter(TrackFormat format, QIODevice& device, const QString& unit,
                         const QString& name, const QDateTime& from, const QDateTime& to)
    : m_format(format), m_device(device), m_unit(unit.trimmed()), m_name(name.trimmed()),
      m_from(from), m_to(to) {}

TrackWriter::~TrackWriter() = default;

// With unit "12" and name "Tanker" this gives "12 Tanker"; with no name, just "12".
QString TrackWriter::title() const {
    return m_name.isEmpty() ? m_unit : m_unit + u' ' + m_name;
}

// For GPX and KML, the stream writer's error state reflects failed device writes. GeoJSON, and XML
// before begin(), fall back to m_jsonFailed.
bool TrackWriter::ok() const {
    if (m_xml)
        return !m_xml->hasError();
    return !m_jsonFailed;
}

// Goes into the GPX metadata desc and the KML Document description.
QString TrackWriter::spanText() const {
    const QString from = m_from.isValid() ? utcText(m_from) : QStringLiteral("the first report");
    const QString to = m_to.isValid() ? utcText(m_to) : QStringLiteral("the last report");
    return QStringLiteral("Vehicle %1, reports with a position from %2 until %3")
        .arg(title(), from, to);
}

void TrackWriter::begin() {
    switch (m_format) {
    case TrackFormat::Gpx:
    case TrackFormat::Kml:
        beginXml();
        return;
    case TrackFormat::GeoJson: {
        QJsonObject head{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                         {QStringLiteral("name"), title()}};
        // The object is written without its closing brace; the features
        // follow one at a time.
        QByteArray text = QJsonDocument(head).toJson(QJsonDocument::Compact);
        // Compact output ends exactly in '}', so dropping it leaves the object open. For example,
        // {"name":"12","type":"FeatureCollection"} becomes
        // {"name":"12","type":"FeatureCollection","features":[ followed by a newline.
        text.chop(1);
        writeJson(text + R"(,"features":[)" + '\n');
        return;
    }
    }
}

void TrackWriter::beginXml() {
    // The writer writes into m_device for the rest of the export; ok() relies on its error flag
    // from here on.
    m_xml = std::make_unique<QXmlStreamWriter>(&m_device);
    m_xml->setAutoFormatting(true);
    m_xml->setAutoFormattingIndent(1);
    m_xml->writeStartDocument();
    // Cleaned once, because it is written twice in either format.
    const QString title = xmlText(this->title());
    // GPX leaves gpx, trk and trkseg open, so each add() appends a trkpt inside trkseg; finish()
    // closes them all with writeEndDocument().
    if (m_format == TrackFormat::Gpx) {
        m_xml->writeDefaultNamespace(kGpxCore);
        m_xml->writeNamespace(kGpxNamespace, QStringLiteral("mapvale"));
        m_xml->writeNamespace(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                              QStringLiteral("xsi"));
        m_xml->writeStartElement(kGpxCore, QStringLiteral("gpx"));
        m_xml->writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
        m_xml->writeAttribute(QStringLiteral("creator"), QStringLiteral("Mapvale"));
        m_xml->writeAttribute(QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"),
                              QStringLiteral("schemaLocation"),
                              QStringLiteral("http://www.topografix.com/GPX/1/1 "
                                             "http://www.topografix.com/GPX/1/1/gpx.xsd"));
        m_xml->writeStartElement(kGpxCore, QStringLiteral("metadata"));
        m_xml->writeTextElement(kGpxCore, QStringLiteral("name"), title);
        m_xml->writeTextElement(kGpxCore, QStringLiteral("desc"), xmlText(spanText()));
        m_xml->writeEndElement(); // metadata
        m_xml->writeStartElement(kGpxCore, QStringLiteral("trk"));
        m_xml->writeTextElement(kGpxCore, QStringLiteral("name"), title);
        m_xml->writeStartElement(kGpxCore, QStringLiteral("trkseg"));
        return;
    }
    // KML leaves kml, Document and the Folder "Reports" open for the Placemarks written by add().
    m_xml->writeDefaultNamespace(kKmlNamespace);
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("kml"));
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Document"));
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("name"), title);
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("description"), xmlText(spanText()));
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Style"));
    // Referenced as "#track" by the track Placemark's styleUrl in finishKml().
    m_xml->writeAttribute(QStringLiteral("id"), QStringLiteral("track"));
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("LineStyle"));
    // KML colours are aabbggrr, so this is opaque red.
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("color"), QStringLiteral("ff0000ff"));
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("width"), QStringLiteral("3"));
    m_xml->writeEndElement(); // LineStyle
    m_xml->writeEndElement(); // Style
    // The values of a report, typed, for readers that make fields of them.
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Schema"));
    // Referenced as "#report" by each Placemark's SchemaData; the field names below must match the
    // SimpleData names written in addKml().
    m_xml->writeAttribute(QStringLiteral("name"), QStringLiteral("report"));
    m_xml->writeAttribute(QStringLiteral("id"), QStringLiteral("report"));
    const std::pair<const char*, const char*> fields[] = {{"time", "string"},
                                                          {"speedKmh", "double"},
                                                          {"speedMph", "double"},
                                                          {"heading", "string"},
                                                          {"status", "string"}};
    for (const auto& [name, type] : fields) {
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("SimpleField"));
        m_xml->writeAttribute(QStringLiteral("name"), QString::fromLatin1(name));
        m_xml->writeAttribute(QStringLiteral("type"), QString::fromLatin1(type));
        m_xml->writeEndElement();
    }
    m_xml->writeEndElement(); // Schema
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Folder"));
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("name"), QStringLiteral("Reports"));
}

// m_first and m_last feed the KML TimeSpan and the GeoJSON from/to. m_points is counted before
// addGeoJson(), so the first feature sees 1 and gets no leading comma. GPX keeps no positions,
// because its trkpt elements already form the track.
void TrackWriter::add(const TrackPoint& point) {
    if (!m_first.isValid())
        m_first = point.time;
    m_last = point.time;
    ++m_points;
    switch (m_format) {
    case TrackFormat::Gpx:
        addGpx(point);
        return;
    case TrackFormat::Kml:
        m_line.push_back(point.position);
        addKml(point);
        return;
    case TrackFormat::GeoJson:
        m_line.push_back(point.position);
        addGeoJson(point);
        return;
    }
}

void TrackWriter::addGpx(const TrackPoint& point) {
    m_xml->writeStartElement(kGpxCore, QStringLiteral("trkpt"));
    m_xml->writeAttribute(QStringLiteral("lat"), coordinate(point.position.latitude));
    m_xml->writeAttribute(QStringLiteral("lon"), coordinate(point.position.longitude));
    m_xml->writeTextElement(kGpxCore, QStringLiteral("time"), utcText(point.time));
    m_xml->writeStartElement(kGpxCore, QStringLiteral("extensions"));
    // A point without a speed gets no speed elements at all, rather than a zero.
    if (point.speedMph) {
        m_xml->writeTextElement(kGpxNamespace, QStringLiteral("speedKmh"),
                                number(speedKmh(*point.speedMph)));
        m_xml->writeTextElement(kGpxNamespace, QStringLiteral("speedMph"), number(*point.speedMph));
    }
    // Heading and status are trimmed and cleaned, then left out when empty; the extensions element
    // is written even when it ends up empty.
    if (const QString heading = xmlText(point.heading.trimmed()); !heading.isEmpty())
        m_xml->writeTextElement(kGpxNamespace, QStringLiteral("heading"), heading);
    if (const QString status = xmlText(point.status.trimmed()); !status.isEmpty())
        m_xml->writeTextElement(kGpxNamespace, QStringLiteral("status"), status);
    m_xml->writeEndElement(); // extensions
    m_xml->writeEndElement(); // trkpt
}

void TrackWriter::addKml(const TrackPoint& point) {
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Placemark"));
    // The balloon's text, and the values for readers that take no more of a
    // Placemark than its name and description.
    QStringList said{utcText(point.time)};
    if (point.speedMph)
        said << QStringLiteral("%1 km/h (%2 mph)")
                    .arg(number(speedKmh(*point.speedMph)), number(*point.speedMph));
    if (const QString heading = point.heading.trimmed(); !heading.isEmpty())
        said << heading;
    if (const QString status = point.status.trimmed(); !status.isEmpty())
        said << status;
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("description"),
                            xmlText(said.join(QStringLiteral(", "))));
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("TimeStamp"));
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("when"), utcText(point.time));
    m_xml->writeEndElement(); // TimeStamp
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("ExtendedData"));
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("SchemaData"));
    m_xml->writeAttribute(QStringLiteral("schemaUrl"), QStringLiteral("#report"));
    // Skips empty values, so a missing speed, heading or status gives no SimpleData. The values
    // are written as passed; callers clean heading and status first.
    const auto simple = [this](const QString& name, const QString& value) {
        if (value.isEmpty())
            return;
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("SimpleData"));
        m_xml->writeAttribute(QStringLiteral("name"), name);
        m_xml->writeCharacters(value);
        m_xml->writeEndElement();
    };
    simple(QStringLiteral("time"), utcText(point.time));
    if (point.speedMph) {
        simple(QStringLiteral("speedKmh"), number(speedKmh(*point.speedMph)));
        simple(QStringLiteral("speedMph"), number(*point.speedMph));
    }
    simple(QStringLiteral("heading"), xmlText(point.heading.trimmed()));
    simple(QStringLiteral("status"), xmlText(point.status.trimmed()));
    m_xml->writeEndElement(); // SchemaData
    m_xml->writeEndElement(); // ExtendedData
    m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Point"));
    // KML coordinates are longitude first, then latitude, with no altitude.
    m_xml->writeTextElement(kKmlNamespace, QStringLiteral("coordinates"),
                            coordinate(point.position.longitude) + u',' +
                                coordinate(point.position.latitude));
    m_xml->writeEndElement(); // Point
    m_xml->writeEndElement(); // Placemark
}

void TrackWriter::addGeoJson(const TrackPoint& point) {
    // JSON escapes control characters, so heading and status are only trimmed here, not passed
    // through xmlText().
    QJsonObject properties{{QStringLiteral("vehicle"), m_unit},
                           {QStringLiteral("name"), m_name},
                           {QStringLiteral("time"), utcText(point.time)},
                           {QStringLiteral("heading"), point.heading.trimmed()},
                           {QStringLiteral("status"), point.status.trimmed()}};
    // A missing speed is written as null rather than left out, so every feature carries the same
    // keys.
    properties.insert(QStringLiteral("speedKmh"),
                      point.speedMph ? QJsonValue(speedKmh(*point.speedMph)) : QJsonValue());
    properties.insert(QStringLiteral("speedMph"),
                      point.speedMph ? QJsonValue(*point.speedMph) : QJsonValue());
    const QJsonObject feature{{QStringLiteral("type"), QStringLiteral("Feature")},
                              {QStringLiteral("geometry"),
                               QJsonObject{{QStringLiteral("type"), QStringLiteral("Point")},
                                           {QStringLiteral("coordinates"),
                                            QJsonArray{rounded(point.position.longitude, 1e7),
                                                       rounded(point.position.latitude, 1e7)}}}},
                              {QStringLiteral("properties"), properties}};
    // Every feature but the first is preceded by ",\n", which keeps the features array well formed
    // without a trailing comma.
    QByteArray text = m_points > 1 ? QByteArrayLiteral(",\n") : QByteArray();
    writeJson(text + QJsonDocument(feature).toJson(QJsonDocument::Compact));
}

// Must follow the last add(); nothing may be added afterwards.
void TrackWriter::finish() {
    switch (m_format) {
    case TrackFormat::Gpx:
        // writeEndDocument() closes every element still open: trkseg, trk and gpx.
        m_xml->writeEndDocument(); // trkseg, trk, gpx
        return;
    case TrackFormat::Kml:
        finishKml();
        return;
    case TrackFormat::GeoJson:
        finishGeoJson();
        return;
    }
}

void TrackWriter::finishKml() {
    // Closes the Folder "Reports" that beginXml() left open.
    m_xml->writeEndElement(); // Folder "Reports"
    // A LineString needs two places at least.
    if (m_line.size() >= 2) {
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Folder"));
        m_xml->writeTextElement(kKmlNamespace, QStringLiteral("name"), QStringLiteral("Track"));
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("Placemark"));
        m_xml->writeTextElement(kKmlNamespace, QStringLiteral("name"), xmlText(title()));
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("TimeSpan"));
        m_xml->writeTextElement(kKmlNamespace, QStringLiteral("begin"), utcText(m_first));
        m_xml->writeTextElement(kKmlNamespace, QStringLiteral("end"), utcText(m_last));
        m_xml->writeEndElement(); // TimeSpan
        m_xml->writeTextElement(kKmlNamespace, QStringLiteral("styleUrl"),
                                QStringLiteral("#track"));
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("LineString"));
        m_xml->writeTextElement(kKmlNamespace, QStringLiteral("tessellate"), QStringLiteral("1"));
        m_xml->writeStartElement(kKmlNamespace, QStringLiteral("coordinates"));
        // Each place is written as "lon,lat " and followed by a space, the separator KML expects
        // between tuples.
        for (const GeoPoint& place : m_line)
            m_xml->writeCharacters(coordinate(place.longitude) + u',' + coordinate(place.latitude) +
                                   u' ');
        m_xml->writeEndElement(); // coordinates
        m_xml->writeEndElement(); // LineString
        m_xml->writeEndElement(); // Placemark
        m_xml->writeEndElement(); // Folder "Track"
    }
    m_xml->writeEndDocument(); // Document, kml
    // Frees the kept positions once they are written.
    m_line.clear();
}

void TrackWriter::finishGeoJson() {
    QByteArray text;
    // Two or more kept places mean at least two features were already written, so the leading
    // ",\n" before the line feature always follows one.
    if (m_line.size() >= 2) {
        const QJsonObject properties{{QStringLiteral("vehicle"), m_unit},
                                     {QStringLiteral("name"), m_name},
                                     {QStringLiteral("from"), utcText(m_first)},
                                     {QStringLiteral("to"), utcText(m_last)}};
        text = ",\n{\"type\":\"Feature\",\"properties\":" +
               QJsonDocument(properties).toJson(QJsonDocument::Compact) +
               R"(,"geometry":{"type":"LineString","coordinates":[)";
        // Written in pieces: the whole line is never one text in memory.
        for (std::size_t i = 0; i < m_line.size(); ++i) {
            const GeoPoint& place = m_line[i];
            if (i > 0)
                text += ',';
            text += '[' + number(rounded(place.longitude, 1e7)).toLatin1() + ',' +
                    number(rounded(place.latitude, 1e7)).toLatin1() + ']';
            // The text is flushed once it reaches 64 KiB and swapped for an empty buffer, so
            // memory stays bounded however long the track is.
            if (text.size() >= 65536)
                writeJson(std::exchange(text, QByteArray()));
        }
        // Closes the coordinates array, the geometry and the line feature.
        text += "]}}";
    }
    // Closes the features array and the collection. With no points this still yields a valid,
    // empty FeatureCollection.
    writeJson(text + "\n]}\n");
    m_line.clear();
}

// After one short write, every later write is skipped, and ok() turns false for the rest of the
// export.
void TrackWriter::writeJson(const QByteArray& bytes) {
    if (m_jsonFailed)
        return;
    if (m_device.write(bytes) != bytes.size())
        m_jsonFailed = true;
}

} // namespace mapvale
