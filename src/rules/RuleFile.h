#pragma once

#include "rules/Area.h"
#include "rules/Rule.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace mapvale {

// A file of areas and rules for a console that runs unattended:
//
//   {"areas": <a GeoJSON FeatureCollection>,
//    "rules": [{"name": "Left North", "kind": "leaves", "areas": ["north"]}, ...]}
//
// Each rule in Rule's JSON form. Nothing in it is trusted: a rule that does
// not read or is not sound is left out and said in the problems, as the
// area reader does for areas.
struct RuleFileContent {
    QList<Area> areas;
    QList<Rule> rules;
    QStringList problems;
};

namespace RuleFile {
constexpr int kMaxRules = 10000;
RuleFileContent read(const QByteArray& bytes);
QByteArray write(const QList<Area>& areas, const QList<Rule>& rules);
} // namespace RuleFile

} // namespace mapvale
