/*
 * Builds the Rules window, with a table of the book's rules beside a form that edits one rule.
 * Rules reach the table through fillList, which runs on every rulesChanged, and reach the form
 * through edit; they go back to the book through editedRule, save and putRule. m_editing holds the
 * stored name of the rule in the form and links the two halves: fillList reselects it, save uses
 * it to spot renames and name clashes, and Delete acts on it. m_filling is raised while the code
 * itself changes the table, so the selection and item-change handlers don't reload the form or
 * write to the book.
 */
#include "rules/ui/RulesWindow.h"

#include "rules/RuleBook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace mapvale {

namespace {

// Column indices of the rules table. kRulesCount comes last, so it equals the number of columns
// and is what the table is built with.
enum RulesColumn { kRulesName, kRulesKind, kRulesAppliesTo, kRulesSeverity, kRulesOn, kRulesCount };

// The order in which kinds are offered in the kind combo box. Each item stores its kind as int
// data, so this order only affects display. A kind left out here can't be picked, and findData in
// edit would not find it.
constexpr Rule::Kind kRulesKinds[] = {Rule::Kind::Enters, Rule::Kind::Leaves,
                                      Rule::Kind::Speed,  Rule::Kind::Stopped,
                                      Rule::Kind::Silent, Rule::Kind::Escalation};

// Splits the vehicle-IDs text on runs of commas, semicolons or whitespace, drops empty pieces, and
// drops later repeats while keeping first-seen order. Example: "101, 102;101  103" splits into
// 101, 102, 101, 103 and returns 101, 102, 103.
QStringList rulesSplitIds(const QString& text) {
    QStringList ids;
    for (const QString& part :
         text.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts))
        if (!ids.contains(part))
            ids << part;
    return ids;
}

} // namespace

// Text for the Kind column, including the rule's own number where the kind has one. For example, a
// Speed rule with limitMph 45 shows "Over 45 mph". The final empty return covers a kind value
// outside the listed enumerators.
QString RulesWindow::shortKindText(const Rule& rule) {
    switch (rule.kind) {
    case Rule::Kind::Enters:
        return QStringLiteral("Enters");
    case Rule::Kind::Leaves:
        return QStringLiteral("Leaves");
    case Rule::Kind::Speed:
        return QStringLiteral("Over %1 mph").arg(rule.limitMph);
    case Rule::Kind::Stopped:
        return QStringLiteral("Stopped %1 min").arg(rule.minutes);
    case Rule::Kind::Silent:
        return QStringLiteral("Silent %1 min").arg(rule.minutes);
    case Rule::Kind::Escalation:
        return QStringLiteral("Emergency open %1 min").arg(rule.minutes);
    }
    return {};
}

// Long text for a kind. It labels the kind combo items and serves as the Kind cell's tooltip.
QString RulesWindow::kindText(Rule::Kind kind) {
    switch (kind) {
    case Rule::Kind::Enters:
        return QStringLiteral("Enters an area");
    case Rule::Kind::Leaves:
        return QStringLiteral("Leaves an area");
    case Rule::Kind::Speed:
        return QStringLiteral("Over a speed limit");
    case Rule::Kind::Stopped:
        return QStringLiteral("Stopped too long");
    case Rule::Kind::Silent:
        return QStringLiteral("Silent too long");
    case Rule::Kind::Escalation:
        return QStringLiteral("Emergency not acknowledged");
    }
    return {};
}

// Vehicles come before groups, the two parts are joined by "; ", and the first letter is
// uppercased. Example: vehicles {101} and groups {North, South} give "Vehicle 101; groups North,
// South". With neither, the rule covers the whole fleet. When parts is non-empty, text has a first
// character to uppercase.
QString RulesWindow::appliesToText(const Rule& rule) {
    QStringList parts;
    if (!rule.vehicles.isEmpty())
        parts
            << (rule.vehicles.size() == 1
                    ? QStringLiteral("vehicle %1").arg(rule.vehicles.first())
                    : QStringLiteral("vehicles %1").arg(rule.vehicles.join(QStringLiteral(", "))));
    if (!rule.groups.isEmpty())
        parts << (rule.groups.size() == 1
                      ? QStringLiteral("group %1").arg(rule.groups.first())
                      : QStringLiteral("groups %1").arg(rule.groups.join(QStringLiteral(", "))));
    if (parts.isEmpty())
        return QStringLiteral("Whole fleet");
    QString text = parts.join(QStringLiteral("; "));
    text[0] = text[0].toUpper();
    return text;
}

// Qt::Window makes this a top-level window even when it has a parent. The constructor builds the
// widgets, wires them, then fills the table and opens a blank rule.
RulesWindow::RulesWindow(RuleBook& book, Lookups lookups, QWidget* parent)
    : QWidget(parent, Qt::Window), m_book(book), m_lookups(std::move(lookups)) {
    setObjectName(QStringLiteral("frmRules"));
    setWindowTitle(QStringLiteral("Rules"));

    // The table is read-only through NoEditTriggers. The only change a user makes in it is ticking
    // the On check box, which onListItemChanged handles.
    m_list = new QTableWidget(0, kRulesCount, this);
    m_list->setObjectName(QStringLiteral("lstRules"));
    m_list->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Kind"),
                                       QStringLiteral("Applies to"), QStringLiteral("Severity"),
                                       QStringLiteral("On")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every column fits its contents except Applies to, which stretches to take the spare width.
    m_list->horizontalHeader()->setSectionResizeMode(kRulesAppliesTo, QHeaderView::Stretch);

    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("txtRuleName"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("cboRuleKind"));
    // Each item carries the kind as int data. edit finds it with findData, and updateFields and
    // editedRule turn it back with static_cast.
    for (Rule::Kind kind : kRulesKinds)
        m_kind->addItem(kindText(kind), static_cast<int>(kind));
    m_areasLabel = new QLabel(QStringLiteral("Areas:"), this);
    m_areas = new QListWidget(this);
    m_areas->setObjectName(QStringLiteral("lstRuleAreas"));
    m_areas->setMaximumHeight(110);
    m_limitLabel = new QLabel(QStringLiteral("Limit:"), this);
    m_limit = new QDoubleSpinBox(this);
    m_limit->setObjectName(QStringLiteral("spnRuleLimit"));
    // The limit is whole mph from 0 to 300, since decimals are 0.
    m_limit->setRange(0, 300);
    m_limit->setDecimals(0);
    m_limit->setSuffix(QStringLiteral(" mph"));
    m_minutesLabel = new QLabel(QStringLiteral("Longer than:"), this);
    m_minutes = new QSpinBox(this);
    m_minutes->setObjectName(QStringLiteral("spnRuleMinutes"));
    // The minutes can go up to one week: 7 * 24 * 60 = 10080.
    m_minutes->setRange(0, 7 * 24 * 60);
    m_minutes->setSuffix(QStringLiteral(" min"));
    m_appliesTo = new QComboBox(this);
    m_appliesTo->setObjectName(QStringLiteral("cboRuleAppliesTo"));
    // The Applies to choice is not stored in a Rule. edit derives it from which lists are empty,
    // and editedRule keeps vehicles or groups only when their fields are visible for the choice.
    m_appliesTo->addItem(QStringLiteral("Whole fleet"), static_cast<int>(AppliesTo::Fleet));
    m_appliesTo->addItem(QStringLiteral("Vehicles"), static_cast<int>(AppliesTo::Vehicles));
    m_appliesTo->addItem(QStringLiteral("Groups"), static_cast<int>(AppliesTo::Groups));
    m_appliesTo->addItem(QStringLiteral("Vehicles and groups"),
                         static_cast<int>(AppliesTo::VehiclesAndGroups));
    m_vehiclesLabel = new QLabel(QStringLiteral("Vehicle IDs:"), this);
    m_vehicles = new QLineEdit(this);
    m_vehicles->setObjectName(QStringLiteral("txtRuleVehicles"));
    m_vehicles->setPlaceholderText(QStringLiteral("IDs separated by commas, e.g. 101, 102"));
    m_groupsLabel = new QLabel(QStringLiteral("Groups:"), this);
    m_groups = new QListWidget(this);
    m_groups->setObjectName(QStringLiteral("lstRuleGroups"));
    m_groups->setMaximumHeight(90);
    m_severity = new QComboBox(this);
    m_severity->setObjectName(QStringLiteral("cboRuleSeverity"));
    m_severity->addItem(QStringLiteral("Alarm: sounds, must be acknowledged"),
                        static_cast<int>(Rule::Severity::Alarm));
    m_severity->addItem(QStringLiteral("Notice: listed, no sound"),
                        static_cast<int>(Rule::Severity::Notice));
    m_enabled = new QCheckBox(QStringLiteral("On"), this);
    m_enabled->setObjectName(QStringLiteral("chkRuleEnabled"));
    m_notify =
        new QCheckBox(QStringLiteral("Also send its alarms to people away from the desk"), this);
    m_notify->setObjectName(QStringLiteral("chkRuleNotify"));
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("lblRuleProblem"));
    m_problem->setWordWrap(true);
    // The problem text can be selected with the mouse, so a refusal reason can be copied.
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_new = new QPushButton(QStringLiteral("&New"), this);
    m_new->setObjectName(QStringLiteral("cmdNewRule"));
    m_save = new QPushButton(QStringLiteral("&Save"), this);
    m_save->setObjectName(QStringLiteral("cmdSaveRule"));
    m_save->setDefault(true);
    m_delete = new QPushButton(QStringLiteral("&Delete"), this);
    m_delete->setObjectName(QStringLiteral("cmdDeleteRule"));

    auto* editor = new QGroupBox(QStringLiteral("Rule"), this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name:"), m_name);
    form->addRow(QStringLiteral("Kind:"), m_kind);
    form->addRow(m_areasLabel, m_areas);
    form->addRow(m_limitLabel, m_limit);
    form->addRow(m_minutesLabel, m_minutes);
    form->addRow(QStringLiteral("Applies to:"), m_appliesTo);
    form->addRow(m_vehiclesLabel, m_vehicles);
    form->addRow(m_groupsLabel, m_groups);
    form->addRow(QStringLiteral("Severity:"), m_severity);
    form->addRow(QString(), m_enabled);
    form->addRow(QString(), m_notify);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_new);
    buttons->addStretch();
    buttons->addWidget(m_delete);
    buttons->addWidget(m_save);
    auto* editorLayout = new QVBoxLayout(editor);
    editorLayout->addLayout(form);
    editorLayout->addWidget(m_problem);
    editorLayout->addStretch();
    editorLayout->addLayout(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addWidget(editor, 1);
    resize(1000, 500);

    // Selecting a row loads that rule into the form, unless m_filling says the selection came from
    // code.
    connect(m_list, &QTableWidget::itemSelectionChanged, this, &RulesWindow::onSelectionChanged);
    connect(m_list, &QTableWidget::itemChanged, this, &RulesWindow::onListItemChanged);
    // A change of kind or Applies to shows and hides form fields. That visibility also decides
    // what editedRule keeps.
    connect(m_kind, &QComboBox::currentIndexChanged, this, &RulesWindow::updateFields);
    connect(m_appliesTo, &QComboBox::currentIndexChanged, this, &RulesWindow::updateFields);
    connect(m_new, &QPushButton::clicked, this, &RulesWindow::newRule);
    connect(m_save, &QPushButton::clicked, this, &RulesWindow::save);
    connect(m_delete, &QPushButton::clicked, this, &RulesWindow::deleteSelected);
    // Pressing Return in the name field saves, as the Save button does.
    connect(m_name, &QLineEdit::returnPressed, this, &RulesWindow::save);
    // Any change to the book's rules refills the table, including changes made by save, Delete and
    // the On box.
    connect(&m_book, &RuleBook::rulesChanged, this, &RulesWindow::fillList);
    // The area checklist is rebuilt from the book, and whatever is checked in it now stays
    // checked, so the edit in progress is not lost.
    connect(&m_book, &RuleBook::areasChanged, this, [this] { fillAreas(checkedIn(m_areas)); });

    // The table must be filled before newRule, because newRule ends in selectRule, which searches
    // the table's rows.
    fillList();
    newRule();
}

RulesWindow::~RulesWindow() = default;

void RulesWindow::fillList() {
    // m_filling makes onListItemChanged ignore the check states set below. Without it, each refill
    // would write every rule back to the book.
    m_filling = true;
    const QList<Rule>& rules = m_book.rules();
    // Filled in place: an item is never deleted while its own change is
    // being told (the On box puts the rule at once).
    m_list->setRowCount(static_cast<int>(rules.size()));
    // Rows beyond the rule count were already dropped by setRowCount. Rows that are kept reuse
    // their items.
    for (int row = 0; row < rules.size(); ++row) {
        const Rule& rule = rules.at(row);
        // Reuses the cell's existing item or creates one, sets its text and makes it selectable
        // but not editable. It returns the item so the caller can add more to it.
        auto put = [this, row](int column, const QString& text) {
            QTableWidgetItem* item = m_list->item(row, column);
            if (!item) {
                item = new QTableWidgetItem;
                m_list->setItem(row, column, item);
            }
            item->setText(text);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            return item;
        };
        // The stored name in UserRole is the row's key. selectRule, onSelectionChanged and
        // onListItemChanged read it rather than the shown text.
        put(kRulesName, rule.name)->setData(Qt::UserRole, rule.name);
        put(kRulesKind, shortKindText(rule))->setToolTip(kindText(rule.kind));
        put(kRulesAppliesTo, appliesToText(rule));
        put(kRulesSeverity, rule.severity == Rule::Severity::Alarm ? QStringLiteral("Alarm")
                                                                   : QStringLiteral("Notice"));
        // The On cell has no text and is user-checkable. These flags replace the ones put has just
        // set.
        QTableWidgetItem* on = put(kRulesOn, QString());
        on->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        on->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        on->setToolTip(QStringLiteral("Switch the rule on or off"));
    }
    m_filling = false;
    // Rows may have shifted, so the rule in the form is selected again by name.
    selectRule(m_editing);
}

// Selects the row whose stored name matches; an empty name leaves nothing selected. m_filling
// stops onSelectionChanged from reloading the form. Delete is enabled only when the name belongs
// to a stored rule.
void RulesWindow::selectRule(const QString& name) {
    m_filling = true;
    m_list->clearSelection();
    for (int row = 0; row < m_list->rowCount(); ++row)
        if (!name.isEmpty() && m_list->item(row, kRulesName)->data(Qt::UserRole) == name)
            m_list->selectRow(row);
    m_filling = false;
    m_delete->setEnabled(!name.isEmpty() && m_book.rule(name));
}

// Rebuilds the area checklist from the book's areas, checking each area whose id is in checked.
// Each item's UserRole holds the area id, which is what checkedIn returns.
void RulesWindow::fillAreas(const QStringList& checked) {
    m_areas->clear();
    for (const Area& area : m_book.areas()) {
        auto* item = new QListWidgetItem(area.name, m_areas);
        item->setData(Qt::UserRole, area.id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.contains(area.id) ? Qt::Checked : Qt::Unchecked);
    }
    // Areas a rule names that are not in the book (yet) stay named.
    for (const QString& id : checked) {
        // Example: a rule that names "depot", which the book lacks, gets a checked item "depot (no
        // such area)". Unchecking it drops the id at the next save, because checkedIn reads only
        // checked items.
        if (m_book.area(id))
            continue;
        auto* item = new QListWidgetItem(QStringLiteral("%1 (no such area)").arg(id), m_areas);
        item->setData(Qt::UserRole, id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
}

// The offered groups are those from the lookup plus any checked groups it lacks, with duplicates
// and empty names removed, sorted case-insensitively. Without a groups lookup, only the rule's own
// groups appear.
void RulesWindow::fillGroups(const QStringList& checked) {
    m_groups->clear();
    QStringList groups = m_lookups.groups ? m_lookups.groups() : QStringList();
    for (const QString& group : checked)
        if (!groups.contains(group))
            groups << group;
    groups.removeDuplicates();
    groups.removeAll(QString());
    groups.sort(Qt::CaseInsensitive);
    for (const QString& group : std::as_const(groups)) {
        auto* item = new QListWidgetItem(group, m_groups);
        item->setData(Qt::UserRole, group);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.contains(group) ? Qt::Checked : Qt::Unchecked);
    }
}

// Returns the UserRole values of the checked items, in list order.
QStringList RulesWindow::checkedIn(const QListWidget* list) const {
    QStringList ids;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            ids << list->item(i)->data(Qt::UserRole).toString();
    return ids;
}

// Shows only the fields the chosen kind uses. Enters and Leaves use areas. Speed uses areas and
// limit. Stopped uses areas and minutes. Silent and Escalation use minutes only. The Applies to
// choice then shows the vehicles field, the groups field, or both.
void RulesWindow::updateFields() {
    const auto kind = static_cast<Rule::Kind>(m_kind->currentData().toInt());
    const bool areas = kind == Rule::Kind::Enters || kind == Rule::Kind::Leaves ||
                       kind == Rule::Kind::Speed || kind == Rule::Kind::Stopped;
    const bool minutes =
        kind == Rule::Kind::Stopped || kind == Rule::Kind::Silent || kind == Rule::Kind::Escalation;
    const bool limit = kind == Rule::Kind::Speed;
    m_areas->setToolTip(kind == Rule::Kind::Speed
                            ? QStringLiteral("With no area checked the limit counts anywhere")
                        : kind == Rule::Kind::Stopped
                            ? QStringLiteral("With no area checked a stop counts anywhere")
                            : QStringLiteral("Check one area or more"));
    // The area label reads differently per kind. For Speed and Stopped the areas narrow or excuse
    // the rule, as the tooltips above say.
    m_areasLabel->setText(kind == Rule::Kind::Speed     ? QStringLiteral("Only in:")
                          : kind == Rule::Kind::Stopped ? QStringLiteral("Stops allowed in:")
                          : kind == Rule::Kind::Leaves  ? QStringLiteral("Leaves:")
                                                        : QStringLiteral("Enters:"));
    m_minutesLabel->setText(kind == Rule::Kind::Escalation ? QStringLiteral("Unacknowledged for:")
                                                           : QStringLiteral("Longer than:"));
    m_areasLabel->setVisible(areas);
    m_areas->setVisible(areas);
    m_limitLabel->setVisible(limit);
    m_limit->setVisible(limit);
    m_minutesLabel->setVisible(minutes);
    m_minutes->setVisible(minutes);
    const auto applies = static_cast<AppliesTo>(m_appliesTo->currentData().toInt());
    const bool vehicles = applies == AppliesTo::Vehicles || applies == AppliesTo::VehiclesAndGroups;
    const bool groups = applies == AppliesTo::Groups || applies == AppliesTo::VehiclesAndGroups;
    m_vehiclesLabel->setVisible(vehicles);
    m_vehicles->setVisible(vehicles);
    m_groupsLabel->setVisible(groups);
    m_groups->setVisible(groups);
}

// Fields the rule does not set keep their values from a default-built Rule. isVisibleTo(this) asks
// whether a field is shown within this window, not whether the window is on screen. So the result
// depends only on kind and Applies to, even before the window is shown.
Rule RulesWindow::editedRule() const {
    Rule rule;
    rule.name = m_name->text().trimmed();
    rule.kind = static_cast<Rule::Kind>(m_kind->currentData().toInt());
    rule.severity = static_cast<Rule::Severity>(m_severity->currentData().toInt());
    rule.enabled = m_enabled->isChecked();
    rule.notify = m_notify->isChecked();
    // Only what the kind uses is kept: a field hidden for it keeps nothing.
    if (m_areas->isVisibleTo(this))
        rule.areas = checkedIn(m_areas);
    if (m_limit->isVisibleTo(this))
        rule.limitMph = m_limit->value();
    if (m_minutes->isVisibleTo(this))
        rule.minutes = m_minutes->value();
    if (m_vehicles->isVisibleTo(this))
        rule.vehicles = rulesSplitIds(m_vehicles->text());
    if (m_groups->isVisibleTo(this))
        rule.groups = checkedIn(m_groups);
    return rule;
}

// m_editing is set only when the book already holds a rule of this name. A rule with an unknown
// name is therefore treated as new, and save will not treat it as a rename.
void RulesWindow::edit(const Rule& rule) {
    m_editing = m_book.rule(rule.name) ? rule.name : QString();
    m_name->setText(rule.name);
    m_kind->setCurrentIndex(m_kind->findData(static_cast<int>(rule.kind)));
    // The areas are refilled with the rule's own ids, so areas it names that the book lacks still
    // appear, marked.
    fillAreas(rule.areas);
    m_limit->setValue(rule.limitMph);
    m_minutes->setValue(rule.minutes);
    // Example: vehicles {101} with no groups gives Vehicles. Both lists filled gives Vehicles and
    // groups.
    const AppliesTo applies = rule.vehicles.isEmpty() && rule.groups.isEmpty() ? AppliesTo::Fleet
                              : rule.groups.isEmpty()                          ? AppliesTo::Vehicles
                              : rule.vehicles.isEmpty()                        ? AppliesTo::Groups
                                                        : AppliesTo::VehiclesAndGroups;
    m_appliesTo->setCurrentIndex(m_appliesTo->findData(static_cast<int>(applies)));
    m_vehicles->setText(rule.vehicles.join(QStringLiteral(", ")));
    fillGroups(rule.groups);
    m_severity->setCurrentIndex(m_severity->findData(static_cast<int>(rule.severity)));
    m_enabled->setChecked(rule.enabled);
    m_notify->setChecked(rule.notify);
    m_problem->clear();
    // The index-change signals already call updateFields, but they don't fire when the index is
    // unchanged. This call makes the fields match the rule either way.
    updateFields();
    selectRule(m_editing);
}

void RulesWindow::newRule() {
    Rule rule;
    // A blank rule starts with 10 minutes and a 0 mph limit.
    rule.minutes = 10;
    rule.limitMph = 0;
    edit(rule);
    m_name->setFocus();
}

QString RulesWindow::problemText() const {
    return m_problem->text();
}

// Checks run in order: the rule's own problem text, then a clash with another stored rule, then
// putRule's refusal. Any refusal leaves the book unchanged and shows the reason in red. For a
// rename, the new name is put first and the old name removed only after that succeeds. Example:
// "Depot" renamed to "Depot 2" puts "Depot 2", then removes "Depot".
bool RulesWindow::save() {
    const Rule rule = editedRule();
    auto refuse = [this](const QString& why) {
        m_problem->setStyleSheet(QStringLiteral("color: #c00000;"));
        m_problem->setText(QStringLiteral("Not saved. %1").arg(why));
        return false;
    };
    if (const QString problem = rule.problem(); !problem.isEmpty())
        return refuse(problem);
    // A rule may be saved under its own stored name. A different name already held by another rule
    // is refused.
    if (rule.name != m_editing && m_book.rule(rule.name))
        return refuse(
            QStringLiteral("A rule named %1 exists already: choose another name.").arg(rule.name));
    QString why;
    if (!m_book.putRule(rule, &why))
        return refuse(why);
    if (!m_editing.isEmpty() && m_editing != rule.name)
        m_book.removeRule(m_editing); // renamed
    m_editing = rule.name;
    selectRule(rule.name);
    QString text = QStringLiteral("Saved.");
    // Vehicle ids missing from the roster lookup don't block the save; they are only listed in the
    // note. There is no such note when no vehicles lookup was given.
    if (m_lookups.vehicles && !rule.vehicles.isEmpty()) {
        const QStringList known = m_lookups.vehicles();
        QStringList unknown;
        for (const QString& id : rule.vehicles)
            if (!known.contains(id))
                unknown << id;
        if (!unknown.isEmpty())
            text += QStringLiteral(" Not on the roster yet: %1 (the rule watches them once "
                                   "they report).")
                        .arg(unknown.join(QStringLiteral(", ")));
    }
    // Clearing the style undoes the red set by an earlier refusal.
    m_problem->setStyleSheet(QString());
    m_problem->setText(text);
    emit saved(rule.name);
    return true;
}

// Loads the selected row's stored rule into the form, replacing any unsaved edits. An empty
// selection leaves the form as it is.
void RulesWindow::onSelectionChanged() {
    if (m_filling)
        return;
    const QList<QTableWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return;
    const QString name =
        m_list->item(items.first()->row(), kRulesName)->data(Qt::UserRole).toString();
    if (const Rule* rule = m_book.rule(name))
        edit(*rule);
}

// Only the On column is acted on, and only when a user changed it. The stored rule is written back
// with just enabled changed. If it is the rule in the form, the form's On box follows, and other
// unsaved form edits are left alone.
void RulesWindow::onListItemChanged(QTableWidgetItem* item) {
    if (m_filling || item->column() != kRulesOn)
        return;
    const QString name = m_list->item(item->row(), kRulesName)->data(Qt::UserRole).toString();
    const Rule* stored = m_book.rule(name);
    if (!stored)
        return;
    Rule rule = *stored;
    rule.enabled = item->checkState() == Qt::Checked;
    // If the book then signals rulesChanged, fillList refills the table in place while this item's
    // change is still being handled.
    m_book.putRule(rule);
    if (name == m_editing)
        m_enabled->setChecked(rule.enabled);
}

// Deletes the rule in the form, which selectRule keeps as the selected row. The question is
// window-modal and non-blocking, deletes itself on close and defaults to No. The name is captured
// by value because the rule pointer may no longer be valid when the answer comes. If the form
// still shows that rule afterwards, it is reset to a blank one.
void RulesWindow::deleteSelected() {
    const Rule* rule = m_book.rule(m_editing);
    if (!rule)
        return;
    auto* question = new QMessageBox(
        QMessageBox::Question, windowTitle(),
        QStringLiteral("Delete the rule %1? It will raise no more alarms.").arg(rule->name),
        QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("msgDeleteRule"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setDefaultButton(QMessageBox::No);
    question->setWindowModality(Qt::WindowModal);
    connect(question, &QMessageBox::finished, this, [this, name = rule->name](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        m_book.removeRule(name);
        if (m_editing == name)
            newRule();
    });
    question->open();
}

} // namespace mapvale
