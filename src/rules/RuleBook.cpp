/*
 * Keeps areas and rules in lists and finds them by linear search on id or name. The put and remove
 * methods emit a detailed signal and then areasChanged or rulesChanged. A put that finds an equal
 * item already there emits nothing. replaceAll emits only the two whole-list signals, even when
 * nothing changed.
 */
#include "rules/RuleBook.h"

namespace mapvale {

// Points into m_areas, so the pointer holds only until the list next changes.
const Area* RuleBook::area(const QString& id) const {
    const int index = areaIndex(id);
    return index < 0 ? nullptr : &m_areas.at(index);
}

const Rule* RuleBook::rule(const QString& name) const {
    const int index = ruleIndex(name);
    return index < 0 ? nullptr : &m_rules.at(index);
}

QString RuleBook::newAreaId() const {
    // Starts at count + 1 and steps past taken ids. With "area-1" and "area-3" kept, "area-3" is
    // taken, so "area-4" is returned. At most count ids can be in the way, so the loop ends.
    for (int n = static_cast<int>(m_areas.size()) + 1;; ++n) {
        const QString id = QStringLiteral("area-%1").arg(n);
        if (areaIndex(id) < 0)
            return id;
    }
}

QString RuleBook::putArea(Area area) {
    if (!area.isValid())
        return {};
    area.id = area.id.trimmed();
    if (area.id.isEmpty())
        area.id = newAreaId();
    const int index = areaIndex(area.id);
    if (index >= 0) {
        // Compared after trimming, so a put that differs only by whitespace around the id emits
        // nothing.
        if (m_areas.at(index) == area)
            return area.id;
        m_areas[index] = area;
    } else {
        m_areas.append(area);
    }
    emit areaPut(area);
    emit areasChanged();
    return area.id;
}

bool RuleBook::removeArea(const QString& id) {
    const int index = areaIndex(id);
    if (index < 0)
        return false;
    m_areas.removeAt(index);
    emit areaRemoved(id);
    emit areasChanged();
    // Rule signals follow areaRemoved, so listeners see the area gone before the rules that named
    // it change.
    bool rulesTouched = false;
    for (Rule& rule : m_rules) {
        if (rule.areas.removeAll(id) > 0) {
            rulesTouched = true;
            emit rulePut(rule);
        }
    }
    if (rulesTouched)
        emit rulesChanged();
    return true;
}

bool RuleBook::putRule(const Rule& rule, QString* why) {
    const QString problem = rule.problem();
    if (!problem.isEmpty()) {
        if (why)
            *why = problem;
        return false;
    }
    Rule kept = rule;
    kept.name = kept.name.trimmed();
    const int index = ruleIndex(kept.name);
    if (index >= 0) {
        if (m_rules.at(index) == kept)
            return true;
        m_rules[index] = kept;
    } else {
        m_rules.append(kept);
    }
    emit rulePut(kept);
    emit rulesChanged();
    return true;
}

bool RuleBook::removeRule(const QString& name) {
    // The name is matched as given, not trimmed as putRule does.
    const int index = ruleIndex(name);
    if (index < 0)
        return false;
    m_rules.removeAt(index);
    emit ruleRemoved(name);
    emit rulesChanged();
    return true;
}

void RuleBook::replaceAll(QList<Area> areas, QList<Rule> rules) {
    m_areas.clear();
    // Unlike putArea, this drops an area without an id instead of giving it one; of several areas
    // with the same trimmed id, the first is kept.
    for (const Area& area : areas)
        if (area.isValid() && !area.id.trimmed().isEmpty() && areaIndex(area.id.trimmed()) < 0) {
            m_areas.append(area);
            m_areas.last().id = area.id.trimmed();
        }
    m_rules.clear();
    for (const Rule& rule : rules)
        if (rule.problem().isEmpty() && ruleIndex(rule.name.trimmed()) < 0) {
            m_rules.append(rule);
            m_rules.last().name = rule.name.trimmed();
        }
    emit areasChanged();
    emit rulesChanged();
}

int RuleBook::areaIndex(const QString& id) const {
    for (int i = 0; i < m_areas.size(); ++i)
        if (m_areas.at(i).id == id)
            return i;
    return -1;
}

int RuleBook::ruleIndex(const QString& name) const {
    for (int i = 0; i < m_rules.size(); ++i)
        if (m_rules.at(i).name == name)
            return i;
    return -1;
}

} // namespace mapvale
