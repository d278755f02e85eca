#pragma once

#include "rules/Rule.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;

namespace mapvale {

class RuleBook;

// The Rules window (`frmRules`): the book's rules in a list (`lstRules`:
// name, kind, whom it applies to, severity, on or off; the last switched in
// place) and an editor beside it for the one selected or a new one. The
// editor shows only the fields the chosen kind uses: the areas (entered or
// left; where speed counts; where a stop is allowed), the limit in mph, the
// minutes. Save (`cmdSaveRule`) keeps the rule, or refuses it and says why
// under the editor (`lblRuleProblem`); Delete (`cmdDeleteRule`) asks first.
class RulesWindow final : public QWidget {
    Q_OBJECT
public:
    // The vehicle IDs and the groups the console knows, offered in the
    // editor (a rule may name others).
    struct Lookups {
        std::function<QStringList()> vehicles;
        std::function<QStringList()> groups;
    };
    enum class AppliesTo { Fleet, Vehicles, Groups, VehiclesAndGroups };

    RulesWindow(RuleBook& book, Lookups lookups, QWidget* parent = nullptr);
    ~RulesWindow() override;

    // The rule the editor shows now, as Save would keep it.
    Rule editedRule() const;
    // Puts a rule in the editor (a new one when its name is no rule's).
    void edit(const Rule& rule);
    void newRule();
    // Keeps the editor's rule: false, with the reason under the editor,
    // when it is refused.
    bool save();
    // Asks, then deletes the selected rule.
    void deleteSelected();
    QString problemText() const;

    // A rule's line in the list, for the list and its tests.
    static QString kindText(Rule::Kind kind);
    static QString shortKindText(const Rule& rule);
    static QString appliesToText(const Rule& rule);

signals:
    void saved(const QString& name);

private:
    void fillList();
    void fillAreas(const QStringList& checked);
    void fillGroups(const QStringList& checked);
    void onSelectionChanged();
    void onListItemChanged(QTableWidgetItem* item);
    void updateFields();
    QStringList checkedIn(const QListWidget* list) const;
    void selectRule(const QString& name);

    RuleBook& m_book;
    Lookups m_lookups;
    // The name of the rule in the editor as it is kept; empty for a new one.
    QString m_editing;
    bool m_filling = false;

    QTableWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_kind = nullptr;
    QLabel* m_areasLabel = nullptr;
    QListWidget* m_areas = nullptr;
    QLabel* m_limitLabel = nullptr;
    QDoubleSpinBox* m_limit = nullptr;
    QLabel* m_minutesLabel = nullptr;
    QSpinBox* m_minutes = nullptr;
    QComboBox* m_appliesTo = nullptr;
    QLabel* m_vehiclesLabel = nullptr;
    QLineEdit* m_vehicles = nullptr;
    QLabel* m_groupsLabel = nullptr;
    QListWidget* m_groups = nullptr;
    QComboBox* m_severity = nullptr;
    QCheckBox* m_enabled = nullptr;
    QCheckBox* m_notify = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_delete = nullptr;
};

} // namespace mapvale
