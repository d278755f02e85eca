#pragma once

#include "rules/Area.h"
#include "rules/Rule.h"

#include <QList>
#include <QObject>
#include <QString>

namespace mapvale {

// The areas and rules the console keeps: what the Areas and Rules windows
// and the headless face edit, the store keeps, the broker shares and the
// rule engine runs. Areas are known by their id, rules by their name.
//
// Every change is told twice: once in detail (areaPut, areaRemoved,
// rulePut, ruleRemoved) for those that keep or share single items, and once
// as areasChanged or rulesChanged for those that take the whole lists.
class RuleBook final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<Area>& areas() const { return m_areas; }
    const QList<Rule>& rules() const { return m_rules; }
    // Null when there is none of that id or name.
    const Area* area(const QString& id) const;
    const Rule* rule(const QString& name) const;
    // An id no area has yet ("area-1", "area-2", ...).
    QString newAreaId() const;

    // Adds the area, or replaces the one with its id; one without an id is
    // given newAreaId(). Returns the id, or an empty text when the area is
    // not valid (Area::isValid()), which changes nothing.
    QString putArea(Area area);
    // Also takes the area out of every rule that names it (each such rule
    // is put again). False when there was no such area.
    bool removeArea(const QString& id);
    // Adds the rule, or replaces the one with its name. False (nothing
    // changed) when it has a problem(); why then says what.
    bool putRule(const Rule& rule, QString* why = nullptr);
    bool removeRule(const QString& name);
    // Everything at once (loaded from the store or the settings file, or
    // taken from the radio console): only areasChanged and rulesChanged are
    // told. Invalid areas and rules with problems are left out.
    // Taken by value: the book's own lists may be given (to keep its areas
    // and replace only its rules).
    void replaceAll(QList<Area> areas, QList<Rule> rules);

signals:
    void areaPut(const mapvale::Area& area);
    void areaRemoved(const QString& id);
    void rulePut(const mapvale::Rule& rule);
    void ruleRemoved(const QString& name);
    void areasChanged();
    void rulesChanged();

private:
    int areaIndex(const QString& id) const;
    int ruleIndex(const QString& name) const;

    QList<Area> m_areas;
    QList<Rule> m_rules;
};

} // namespace mapvale
