/*
 * Reads areas from GeoJSON or KML bytes and writes them back in either format. Both readers feed
 * an AreaReading, which cleans each name and id, fills in missing ones, drops invalid shapes with
 * a problem line, and stops taking areas at kMaxAreas. A reader therefore collects problems
 * alongside the areas it could read rather than failing outright. read() picks the reader by
 * whether the first non-blank byte, after an optional UTF-8 byte order mark, is '<'. The writers
 * close each polygon ring by repeating its first corner, which the readers remove again, so a
 * written file reads back to the same rings.
 */
#include "rules/AreaFiles.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace mapvale {

namespace {

QString areaText(const char* text) {
    // Translated in the AreaFiles context, so problem messages and default names follow the
    // interface language.
    return QCoreApplication::translate("AreaFiles", text);
}

// "#rrggbb" from what a file gives, else empty.
QString areaColour(const QString& text) {
    // Six hex digits, with or without #, lower-cased: "ABCDEF" gives "#abcdef". Three-digit or
    // named colours give an empty string, so callers keep their default.
    static const QRegularExpression hex(QStringLiteral("^#?([0-9a-fA-F]{6})$"));
    const QRegularExpressionMatch match = hex.match(text.trimmed());
    return match.hasMatch() ? QStringLiteral("#") + match.captured(1).toLower() : QString();
}

// A name or id as shown and written again: no control characters (a file
// may carry any), at most 200 characters.
QString areaLabel(const QString& text) {
    // Through UTF-8 and back: a lone surrogate becomes a replacement
    // character.
    const QString whole = QString::fromUtf8(text.left(400).toUtf8());
    QString label;
    for (const QChar c : whole)
        if (!c.isNonCharacter() && c.category() != QChar::Other_Control &&
            c.category() != QChar::Other_Format)
            label.append(c);
    // simplified() trims and collapses runs of whitespace, then the label is cut to 200 code
    // units.
    label = label.simplified().left(200);
    // Not cut between the two halves of a character.
    if (!label.isEmpty() && label.back().isHighSurrogate())
        label.chop(1);
    return label;
}

// Gathers one file's areas and problems; unnamed numbers default names in order of arrival and
// also counts areas that are later refused.
struct AreaReading {
    AreaFile file;
    int unnamed = 0;
    bool full() const { return file.areas.size() >= AreaFiles::kMaxAreas; }
    void add(Area area) {
        if (full())
            return;
        // Example: an area with no name and no id becomes "Area 1" with the id "Area 1"; the next
        // unnamed one becomes "Area 2".
        area.name = areaLabel(area.name);
        area.id = areaLabel(area.id);
        if (area.name.isEmpty())
            area.name = areaText("Area %1").arg(++unnamed);
        if (area.id.isEmpty())
            area.id = area.name;
        // Validity is checked after naming so that the problem line can name the area.
        if (!area.isValid()) {
            file.problems << areaText("\"%1\" is not a circle with a radius or a polygon of "
                                      "three corners or more on the earth: left out")
                                 .arg(area.name.left(80));
            return;
        }
        file.areas.append(std::move(area));
    }
};

// GeoJSON puts longitude first, so the pair is swapped; a third value is ignored, and a
// non-numeric pair gives nothing.
std::optional<GeoPoint> jsonPosition(const QJsonValue& value) {
    const QJsonArray pair = value.toArray();
    if (pair.size() < 2 || !pair[0].isDouble() || !pair[1].isDouble())
        return std::nullopt;
    return GeoPoint{pair[1].toDouble(), pair[0].toDouble()};
}

// The outer ring of a GeoJSON polygon's coordinates, without its closing
// corner.
QList<GeoPoint> jsonRing(const QJsonArray& rings, bool& cut) {
    QList<GeoPoint> ring;
    // Later rings, the holes, are ignored.
    const QJsonArray outer = rings.isEmpty() ? QJsonArray() : rings.first().toArray();
    for (const QJsonValue& corner : outer) {
        // The limit is checked before each corner, so the ring holds at most kMaxCorners corners
        // and cut records that the rest was dropped; unreadable corners are skipped.
        if (ring.size() >= AreaFiles::kMaxCorners) {
            cut = true;
            break;
        }
        if (const std::optional<GeoPoint> p = jsonPosition(corner))
            ring.append(*p);
    }
    // Only an exact repeat of the first corner is removed; a ring left open is kept as it is.
    if (ring.size() > 1 && ring.first() == ring.last())
        ring.removeLast();
    return ring;
}

void readJsonGeometry(AreaReading& reading, const QJsonObject& geometry,
                      const QJsonObject& properties, int depth) {
    // depth bounds the recursion through nested GeometryCollections; deeper geometries are skipped
    // without a problem line.
    if (depth > 8 || reading.full())
        return;
    Area area;
    area.name = properties.value(QStringLiteral("name")).toString();
    const QJsonValue id = properties.value(QStringLiteral("id"));
    // A numeric id becomes text: 7 gives "7".
    area.id = id.isString() ? id.toString()
                            : (id.isDouble() ? QString::number(id.toDouble()) : QString());
    // The first of these keys that holds a usable colour wins.
    for (const char* key : {"colour", "color", "stroke", "fill"}) {
        const QString colour = areaColour(properties.value(QLatin1String(key)).toString());
        if (!colour.isEmpty()) {
            area.colour = colour;
            break;
        }
    }
    if (properties.value(QStringLiteral("visible")).isBool())
        area.visible = properties.value(QStringLiteral("visible")).toBool();
    const QString type = geometry.value(QStringLiteral("type")).toString();
    const QJsonValue coordinates = geometry.value(QStringLiteral("coordinates"));
    bool cut = false;
    if (type == QLatin1String("Polygon")) {
        area.shape = Area::Shape::Polygon;
        area.ring = jsonRing(coordinates.toArray(), cut);
        reading.add(area);
    } else if (type == QLatin1String("MultiPolygon")) {
        const QJsonArray polygons = coordinates.toArray();
        const QString name = area.name;
        // Each polygon becomes its own area with the shared properties. Example: name "Dock", id
        // "d" and two polygons give "Dock (1)" with id "d-1" and "Dock (2)" with id "d-2"; without
        // an id the parts get none here, and AreaReading then uses their new names as ids.
        for (qsizetype i = 0; i < polygons.size() && !reading.full(); ++i) {
            Area part = area;
            part.ring = jsonRing(polygons[i].toArray(), cut);
            if (polygons.size() > 1 && !name.isEmpty()) {
                part.name = areaText("%1 (%2)").arg(name).arg(i + 1);
                part.id =
                    area.id.isEmpty() ? QString() : area.id + QStringLiteral("-%1").arg(i + 1);
            }
            reading.add(part);
        }
    } else if (type == QLatin1String("Point")) {
        const std::optional<GeoPoint> centre = jsonPosition(coordinates);
        const QJsonValue radius = properties.value(QStringLiteral("radius"));
        // A circle needs both a readable centre and a numeric radius property; the radius's range
        // is left to Area::isValid().
        if (!centre || !radius.isDouble()) {
            reading.file.problems << areaText("A point without a radius is not an area: left out");
            return;
        }
        area.shape = Area::Shape::Circle;
        area.centre = *centre;
        area.radiusMetres = radius.toDouble();
        reading.add(area);
    } else if (type == QLatin1String("GeometryCollection")) {
        for (const QJsonValue& part : geometry.value(QStringLiteral("geometries")).toArray())
            readJsonGeometry(reading, part.toObject(), properties, depth + 1);
    } else if (!type.isEmpty()) {
        reading.file.problems << areaText("A %1 is not an area: left out").arg(type.left(40));
    }
    // cut is shared by every polygon of this geometry, so one message covers them all.
    if (cut)
        reading.file.problems << areaText("An area of more than %L1 corners was cut there")
                                     .arg(AreaFiles::kMaxCorners);
}

QList<GeoPoint> kmlCoordinates(const QString& text, bool& cut) {
    QList<GeoPoint> ring;
    // KML tuples are lon,lat[,alt] separated by whitespace; simplified() first turns newlines and
    // tabs into single spaces. A tuple without two readable numbers is skipped.
    const QStringList tuples = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& tuple : tuples) {
        if (ring.size() >= AreaFiles::kMaxCorners) {
            cut = true;
            break;
        }
        const QStringList parts = tuple.split(QLatin1Char(','));
        bool okLon = false;
        bool okLat = false;
        if (parts.size() < 2)
            continue;
        const double lon = parts[0].toDouble(&okLon);
        const double lat = parts[1].toDouble(&okLat);
        if (okLon && okLat)
            ring.append({lat, lon});
    }
    if (ring.size() > 1 && ring.first() == ring.last())
        ring.removeLast();
    return ring;
}

// KML colours are aabbggrr.
QString kmlColour(const QString& text) {
    // Example: "ff0000ff" gives "#ff0000". The alpha byte is dropped, and any text that is not
    // eight characters long gives an empty string.
    const QString t = text.trimmed();
    if (t.size() != 8)
        return {};
    return areaColour(t.mid(6, 2) + t.mid(4, 2) + t.mid(2, 2));
}

QString kmlOf(const QString& colour) {
    // #rrggbb to aabbggrr, a little transparent for the fill.
    const QString c = colour.mid(1);
    return QStringLiteral("ff") + c.mid(4, 2) + c.mid(2, 2) + c.mid(0, 2);
}

} // namespace

AreaFile AreaFiles::readGeoJson(const QByteArray& bytes) {
    AreaReading reading;
    // The size is checked before parsing, so an oversized file never reaches the parser.
    if (bytes.size() > kMaxBytes) {
        reading.file.problems << areaText("The file is larger than 64 MB: not read");
        return reading.file;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        reading.file.problems
            << areaText("Not GeoJSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
        return reading.file;
    }
    const QJsonObject root = document.object();
    const QString type = root.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("FeatureCollection")) {
        for (const QJsonValue& feature : root.value(QStringLiteral("features")).toArray()) {
            if (reading.full())
                break;
            const QJsonObject object = feature.toObject();
            QJsonObject properties = object.value(QStringLiteral("properties")).toObject();
            // A feature's own id is used when its properties carry none, so either place can name
            // the area.
            if (!properties.contains(QStringLiteral("id")) && object.contains(QStringLiteral("id")))
                properties.insert(QStringLiteral("id"), object.value(QStringLiteral("id")));
            readJsonGeometry(reading, object.value(QStringLiteral("geometry")).toObject(),
                             properties, 0);
        }
    } else if (type == QLatin1String("Feature")) {
        readJsonGeometry(reading, root.value(QStringLiteral("geometry")).toObject(),
                         root.value(QStringLiteral("properties")).toObject(), 0);
    } else {
        // Any other root is read as a bare geometry with no properties.
        readJsonGeometry(reading, root, {}, 0);
    }
    if (reading.full())
        reading.file.problems << areaText("Only the first %L1 areas were read").arg(kMaxAreas);
    return reading.file;
}

AreaFile AreaFiles::readKml(const QByteArray& bytes) {
    AreaReading reading;
    if (bytes.size() > kMaxBytes) {
        reading.file.problems << areaText("The file is larger than 64 MB: not read");
        return reading.file;
    }
    QXmlStreamReader xml(bytes);
    // Entities are not expanded from outside, and a DTD is not read.
    xml.setNamespaceProcessing(true);
    Area area;
    QString text;
    QString section; // the element whose text is being read
    bool inPlacemark = false;
    bool inOuter = false;
    bool inPoint = false;
    bool inRadius = false;
    int polygons = 0;
    bool cut = false;
    QList<Area> parts;
    // Reading stops at the end of input or once kMaxAreas areas are held.
    while (!xml.atEnd() && !reading.full()) {
        xml.readNext();
        // Any DTD stops the read with no areas, before anything it declares can be used.
        if (xml.isDTD()) {
            reading.file.problems << areaText("A KML file with a DTD is not read");
            return reading.file;
        }
        const QStringView name = xml.name();
        if (xml.isStartElement()) {
            // area gathers the Placemark's id, name, colour, visibility and circle data, while
            // parts gets one polygon per outer boundary.
            if (name == u"Placemark") {
                inPlacemark = true;
                area = Area();
                parts.clear();
                polygons = 0;
                const QString id = xml.attributes().value(QStringLiteral("id")).toString();
                area.id = id;
            } else if (!inPlacemark) {
                // Elements outside a Placemark are skipped, so names and styles at document level
                // are ignored.
                continue;
            } else if (name == u"name" || name == u"color" || name == u"coordinates" ||
                       name == u"value" || name == u"visibility") {
                section = name.toString();
                // readElementText consumes the element through its end tag, child text included,
                // so no end-element event follows for these five names.
                text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                // Only the first name is kept, but each valid colour replaces the one before, so
                // when LineStyle and PolyStyle both carry one, the later in the file wins.
                if (section == u"name" && area.name.isEmpty())
                    area.name = text.trimmed();
                else if (section == u"color" && kmlColour(text).size() == 7)
                    area.colour = kmlColour(text);
                else if (section == u"visibility")
                    area.visible = text.trimmed() != u"0";
                else if (section == u"value" && inRadius) {
                    bool ok = false;
                    const double radius = text.trimmed().toDouble(&ok);
                    if (ok)
                        area.radiusMetres = radius;
                } else if (section == u"coordinates") {
                    // Each coordinates list inside an outerBoundaryIs becomes a polygon part
                    // copied from the area as gathered so far; name, colour, visibility and id are
                    // set again from the finished area when the Placemark ends.
                    if (inOuter) {
                        Area part = area;
                        part.shape = Area::Shape::Polygon;
                        part.ring = kmlCoordinates(text, cut);
                        parts.append(part);
                        ++polygons;
                    } else if (inPoint) {
                        // A Point takes its first tuple as the centre.
                        const QList<GeoPoint> points = kmlCoordinates(text, cut);
                        if (!points.isEmpty())
                            area.centre = points.first();
                    }
                }
            } else if (name == u"outerBoundaryIs") {
                inOuter = true;
            } else if (name == u"Point") {
                inPoint = true;
            } else if (name == u"Data") {
                // Only inside a Data element named radius does a value element set the radius.
                inRadius = xml.attributes().value(QStringLiteral("name")) == u"radius";
            }
        } else if (xml.isEndElement()) {
            if (name == u"outerBoundaryIs")
                inOuter = false;
            else if (name == u"Point")
                inPoint = false;
            else if (name == u"Data")
                inRadius = false;
            else if (name == u"Placemark" && inPlacemark) {
                inPlacemark = false;
                // Polygons come before a circle: a Placemark with both yields only its polygons.
                if (!parts.isEmpty()) {
                    for (int i = 0; i < parts.size(); ++i) {
                        Area part = parts[i];
                        part.name = area.name;
                        part.colour = area.colour;
                        part.visible = area.visible;
                        part.id = area.id;
                        // Parts are numbered as in GeoJSON: "Dock (1)" with id "d-1", and so on.
                        if (parts.size() > 1 && !area.name.isEmpty()) {
                            part.name = areaText("%1 (%2)").arg(area.name).arg(i + 1);
                            if (!area.id.isEmpty())
                                part.id = area.id + QStringLiteral("-%1").arg(i + 1);
                        }
                        reading.add(part);
                    }
                } else if (area.radiusMetres > 0) {
                    area.shape = Area::Shape::Circle;
                    reading.add(area);
                } else {
                    reading.file.problems
                        << areaText("Placemark \"%1\" is neither a polygon nor a point with a "
                                    "radius: left out")
                               .arg(area.name.left(80));
                }
            }
        }
    }
    // A premature end of the document is not reported; the areas finished before it are kept.
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        reading.file.problems
            << areaText("Not KML: %1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
    if (cut)
        reading.file.problems
            << areaText("An area of more than %L1 corners was cut there").arg(kMaxCorners);
    if (reading.full())
        reading.file.problems << areaText("Only the first %L1 areas were read").arg(kMaxAreas);
    return reading.file;
}

AreaFile AreaFiles::read(const QByteArray& bytes) {
    // Only the first 256 bytes are looked at. Anything not starting with '<', empty input
    // included, goes to the GeoJSON reader.
    const QByteArray start = bytes.left(256).trimmed();
    if (start.startsWith('<') || start.startsWith("\xEF\xBB\xBF<"))
        return readKml(bytes);
    return readGeoJson(bytes);
}

QByteArray AreaFiles::writeGeoJson(const QList<Area>& areas) {
    QJsonArray features;
    for (const Area& area : areas) {
        QJsonObject properties{{QStringLiteral("id"), area.id},
                               {QStringLiteral("name"), area.name},
                               {QStringLiteral("colour"), area.colour},
                               {QStringLiteral("visible"), area.visible}};
        QJsonObject geometry;
        if (area.shape == Area::Shape::Circle) {
            // A circle is written as a Point with a radius property, the form readJsonGeometry
            // turns back into a circle.
            properties.insert(QStringLiteral("radius"), area.radiusMetres);
            geometry = {{QStringLiteral("type"), QStringLiteral("Point")},
                        {QStringLiteral("coordinates"),
                         QJsonArray{area.centre.longitude, area.centre.latitude}}};
        } else {
            QJsonArray ring;
            for (const GeoPoint& p : area.ring)
                ring.append(QJsonArray{p.longitude, p.latitude});
            // The first corner is repeated to close the ring, and jsonRing drops it again when the
            // file is read.
            if (!area.ring.isEmpty())
                ring.append(QJsonArray{area.ring.first().longitude, area.ring.first().latitude});
            // Rings in an array of rings (built by hand: braces around one
            // array would copy it rather than nest it with some compilers).
            QJsonArray rings;
            rings.append(ring);
            geometry = {{QStringLiteral("type"), QStringLiteral("Polygon")},
                        {QStringLiteral("coordinates"), rings}};
        }
        features.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                                    {QStringLiteral("properties"), properties},
                                    {QStringLiteral("geometry"), geometry}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                                     {QStringLiteral("features"), features}})
        .toJson(QJsonDocument::Indented);
}

QByteArray AreaFiles::writeKml(const QList<Area>& areas) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("kml"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.opengis.net/kml/2.2"));
    xml.writeStartElement(QStringLiteral("Document"));
    const auto coordinate = [](const GeoPoint& p) {
        // Seven decimals of a degree is about a centimetre.
        return QString::number(p.longitude, 'f', 7) + QLatin1Char(',') +
               QString::number(p.latitude, 'f', 7);
    };
    for (const Area& area : areas) {
        xml.writeStartElement(QStringLiteral("Placemark"));
        if (!area.id.isEmpty())
            xml.writeAttribute(QStringLiteral("id"), area.id);
        xml.writeTextElement(QStringLiteral("name"), area.name);
        xml.writeTextElement(QStringLiteral("visibility"),
                             area.visible ? QStringLiteral("1") : QStringLiteral("0"));
        xml.writeStartElement(QStringLiteral("Style"));
        xml.writeStartElement(QStringLiteral("LineStyle"));
        xml.writeTextElement(QStringLiteral("color"), kmlOf(area.colour));
        xml.writeEndElement();
        xml.writeStartElement(QStringLiteral("PolyStyle"));
        // The fill is the line colour with its alpha byte replaced by hex 40.
        xml.writeTextElement(QStringLiteral("color"),
                             QStringLiteral("40") + kmlOf(area.colour).mid(2));
        xml.writeEndElement();
        xml.writeEndElement(); // Style
        if (area.shape == Area::Shape::Circle) {
            // A circle goes out as an ExtendedData radius plus a Point, the pair readKml turns
            // back into a circle.
            xml.writeStartElement(QStringLiteral("ExtendedData"));
            xml.writeStartElement(QStringLiteral("Data"));
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("radius"));
            // 'g' with 12 significant digits keeps the radius without trailing zeros.
            xml.writeTextElement(QStringLiteral("value"),
                                 QString::number(area.radiusMetres, 'g', 12));
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeStartElement(QStringLiteral("Point"));
            xml.writeTextElement(QStringLiteral("coordinates"), coordinate(area.centre));
            xml.writeEndElement();
        } else {
            QStringList corners;
            for (const GeoPoint& p : area.ring)
                corners << coordinate(p);
            // The ring is closed by repeating its first corner; kmlCoordinates removes it on
            // reading.
            if (!area.ring.isEmpty())
                corners << coordinate(area.ring.first());
            xml.writeStartElement(QStringLiteral("Polygon"));
            xml.writeStartElement(QStringLiteral("outerBoundaryIs"));
            xml.writeStartElement(QStringLiteral("LinearRing"));
            xml.writeTextElement(QStringLiteral("coordinates"), corners.join(QLatin1Char(' ')));
            xml.writeEndElement();
            xml.writeEndElement();
            xml.writeEndElement();
        }
        xml.writeEndElement(); // Placemark
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

} // namespace mapvale
