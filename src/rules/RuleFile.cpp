/*
 * Reads and writes one JSON document that holds both areas and rules. read first checks the size
 * and that the text parses as an object. It then passes the "areas" value to the GeoJSON area
 * reader and reads each rule through Rule::fromJson and Rule::problem. Any item that fails becomes
 * a line in problems while the rest are still kept, so a bad rule never spoils the whole file.
 * write does the reverse, nesting the area writer's GeoJSON as an object beside the rule list.
 */
#include "rules/RuleFile.h"

#include "rules/AreaFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

namespace mapvale {

RuleFileContent RuleFile::read(const QByteArray& bytes) {
    RuleFileContent content;
    // An oversized file is refused before any parsing, so the result has no areas or rules and
    // exactly one problem.
    if (bytes.size() > AreaFiles::kMaxBytes) {
        content.problems << QStringLiteral("the file is larger than 64 MB");
        return content;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A parse error, or JSON whose top level is not an object (an array, say), ends the read; the
    // message carries Qt's parse error text, or "not an object" when the text itself parsed.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        content.problems << QStringLiteral("not a JSON object of areas and rules (%1)")
                                .arg(error.error != QJsonParseError::NoError
                                         ? error.errorString()
                                         : QStringLiteral("not an object"));
        return content;
    }
    const QJsonObject root = document.object();
    const QJsonValue areas = root.value(QStringLiteral("areas"));
    if (areas.isObject() || areas.isArray()) {
        // A bare array of features is wrapped as a FeatureCollection, so the area reader, which
        // takes GeoJSON bytes and applies its own checks, sees the same shape either way.
        QJsonObject collection =
            areas.isObject()
                ? areas.toObject()
                : QJsonObject{{QStringLiteral("type"), QStringLiteral("FeatureCollection")},
                              {QStringLiteral("features"), areas.toArray()}};
        AreaFile read =
            AreaFiles::readGeoJson(QJsonDocument(collection).toJson(QJsonDocument::Compact));
        content.areas = read.areas;
        content.problems += read.problems;
    } else if (!areas.isUndefined() && !areas.isNull()) {
        content.problems << QStringLiteral("\"areas\" must be a GeoJSON FeatureCollection");
    }
    const QJsonValue rules = root.value(QStringLiteral("rules"));
    if (rules.isArray()) {
        QSet<QString> names;
        const QJsonArray list = rules.toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            // The limit counts rules kept, not entries seen, so left-out entries do not use it up.
            if (content.rules.size() >= kMaxRules) {
                content.problems
                    << QStringLiteral("only the first %1 rules were read").arg(kMaxRules);
                break;
            }
            QString why;
            std::optional<Rule> rule =
                list.at(i).isObject() ? Rule::fromJson(list.at(i).toObject(), &why) : std::nullopt;
            if (!list.at(i).isObject())
                why = QStringLiteral("not an object");
            // A rule that parsed can still be unsound; problem() gives the reason, and an empty
            // reason means it is kept.
            if (rule && why.isEmpty())
                why = rule->problem();
            if (!rule || !why.isEmpty()) {
                // Rules are numbered from 1 by their place in the list, left-out ones included, so
                // the third entry is reported as "rule 3".
                content.problems << QStringLiteral("rule %1 left out: %2").arg(i + 1).arg(why);
                continue;
            }
            // Names must be unique: the first rule with a name is kept, and any later one with
            // exactly the same name is left out.
            if (names.contains(rule->name)) {
                content.problems << QStringLiteral(
                                        "rule %1 left out: a rule named \"%2\" came before it")
                                        .arg(i + 1)
                                        .arg(rule->name);
                continue;
            }
            names.insert(rule->name);
            content.rules.append(*rule);
        }
    } else if (!rules.isUndefined() && !rules.isNull()) {
        content.problems << QStringLiteral("\"rules\" must be a list");
    }
    return content;
}

QByteArray RuleFile::write(const QList<Area>& areas, const QList<Rule>& rules) {
    QJsonArray list;
    for (const Rule& rule : rules)
        list.append(rule.toJson());
    QJsonObject root;
    // The area writer's bytes are parsed back so the areas sit in the document as a nested object
    // rather than as a string.
    root.insert(QStringLiteral("areas"),
                QJsonDocument::fromJson(AreaFiles::writeGeoJson(areas)).object());
    root.insert(QStringLiteral("rules"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace mapvale
