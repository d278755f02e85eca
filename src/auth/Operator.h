#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

namespace mapvale {

// What an operator may do at a console. A viewer sees everything and
// changes nothing; a dispatcher also acknowledges alarms and sends commands
// and texts; an administrator also keeps the roster, the areas, the rules,
// the operators and the settings.
enum class Role { Viewer, Dispatcher, Administrator };

// The things a role may or may not do.
enum class Action { Acknowledge, Command, Text, Roster, Areas, Rules, Operators, Settings };

// "viewer", "dispatcher", "administrator": the names kept in the store and
// given on the command line.
QString roleName(Role role);
// The role of a name (any case, spaces around ignored); none when unknown.
std::optional<Role> roleFromName(const QString& name);
// "Viewer", ...: for windows.
QString roleTitle(Role role);

// Whether the role may do the action.
bool can(Role role, Action action);
// What the action is, as a refusal names it: "acknowledge alarms", ...
QString actionText(Action action);

// One operator of the console's list. The password's hash is kept by the
// store alone and never travels with this.
struct Operator {
    QString login; // as normalizedLogin() makes it
    QString name;
    Role role = Role::Viewer;
    bool disabled = false;

    bool operator==(const Operator& other) const {
        return login == other.login && name == other.name && role == other.role &&
               disabled == other.disabled;
    }
};

// Login names are kept trimmed and in lower case, so they are unique
// whatever the case they are typed in.
constexpr int kMaxLoginLength = 32;
constexpr int kMaxOperatorNameLength = 80;
QString normalizedLogin(const QString& login);
// Why a login (as typed) cannot be used; none when it can. A login is 1 to
// kMaxLoginLength letters a-z, digits, '.', '_' or '-', starting with a
// letter or digit.
std::optional<QString> loginProblem(const QString& login);
// A login made from a name: "Ann Smith" -> "ann.smith"; empty when nothing
// of the name can be used.
QString loginFromName(const QString& name);
// Why an operator's name cannot be used (empty, too long, control
// characters); none when it can.
std::optional<QString> operatorNameProblem(const QString& name);

} // namespace mapvale

Q_DECLARE_METATYPE(mapvale::Operator)
