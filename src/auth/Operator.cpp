/*
 * Maps roles to the names kept in the store and to window titles, decides what each role may do,
 * and checks and builds login names and operator names. The role lookups all read one table, so
 * adding a role there covers all three. Logins are compared only after normalizedLogin(), which
 * trims and lower-cases them. The problem checks return user-facing text, or nothing when the
 * input is accepted.
 */
#include "auth/Operator.h"

#include <array>

namespace mapvale {

namespace {

struct RoleNames {
    Role role;
    const char* name;
    const char* title;
};
// One entry per Role; a role missing here gets an empty name and title and can never be parsed
// back.
constexpr std::array<RoleNames, 3> kRoleNames{{
    {Role::Viewer, "viewer", "Viewer"},
    {Role::Dispatcher, "dispatcher", "Dispatcher"},
    {Role::Administrator, "administrator", "Administrator"},
}};

// Only lower-case ASCII is accepted, so callers lower-case the text first.
bool isLoginChar(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' ||
           c == u'-';
}

} // namespace

QString roleName(Role role) {
    for (const RoleNames& names : kRoleNames)
        if (names.role == role)
            return QLatin1String(names.name);
    // Reached only for a Role value with no entry in kRoleNames.
    return {};
}

QString roleTitle(Role role) {
    for (const RoleNames& names : kRoleNames)
        if (names.role == role)
            return QLatin1String(names.title);
    return {};
}

std::optional<Role> roleFromName(const QString& name) {
    // Normalised the same way as logins, so " Dispatcher " matches "dispatcher".
    const QString wanted = name.trimmed().toLower();
    for (const RoleNames& names : kRoleNames)
        if (wanted == QLatin1String(names.name))
            return names.role;
    return std::nullopt;
}

bool can(Role role, Action action) {
    switch (action) {
    case Action::Acknowledge:
    case Action::Command:
    case Action::Text:
        return role == Role::Dispatcher || role == Role::Administrator;
    case Action::Roster:
    case Action::Areas:
    case Action::Rules:
    case Action::Operators:
    case Action::Settings:
        return role == Role::Administrator;
    }
    // Reached only for an Action value that no case above names.
    return false;
}

QString actionText(Action action) {
    switch (action) {
    case Action::Acknowledge:
        return QStringLiteral("acknowledge alarms");
    case Action::Command:
        return QStringLiteral("send commands");
    case Action::Text:
        return QStringLiteral("send text messages");
    case Action::Roster:
        return QStringLiteral("change the roster");
    case Action::Areas:
        return QStringLiteral("change the areas");
    case Action::Rules:
        return QStringLiteral("change the rules");
    case Action::Operators:
        return QStringLiteral("manage operators");
    case Action::Settings:
        return QStringLiteral("change the settings");
    }
    return {};
}

QString normalizedLogin(const QString& login) {
    return login.trimmed().toLower();
}

std::optional<QString> loginProblem(const QString& login) {
    const QString normalized = normalizedLogin(login);
    if (normalized.isEmpty())
        return QStringLiteral("The login is empty; type a login name.");
    // The length is taken after trimming, so spaces around a 32-character login do not count.
    if (normalized.size() > kMaxLoginLength)
        return QStringLiteral("The login is longer than %1 characters.").arg(kMaxLoginLength);
    for (const QChar c : normalized)
        if (!isLoginChar(c))
            return QStringLiteral("The login may hold only letters a-z, digits, '.', '_' and "
                                  "'-'.");
    // '.', '_' and '-' pass the character check, so this rejects logins such as "-ann" or ".x".
    if (!normalized.front().isLetterOrNumber())
        return QStringLiteral("The login must start with a letter or a digit.");
    return std::nullopt;
}

QString loginFromName(const QString& name) {
    QString login;
    bool gap = false;
    // Any run of characters that a login cannot hold, including '.', becomes one gap, and a gap
    // turns into a single '.' only before the next usable character. "Ann  Smith" gives
    // "ann.smith" and "A..B" gives "a.b", and an accented letter is treated as a gap.
    for (const QChar c : name.trimmed().toLower()) {
        if (isLoginChar(c) && c != u'.') {
            if (gap && !login.isEmpty())
                login += u'.';
            login += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    // Strips a leading '-' or '_', which a gap never adds: "-Bob O'Neil" builds "-bob.o.neil" and
    // ends as "bob.o.neil".
    while (!login.isEmpty() && !login.front().isLetterOrNumber())
        login.remove(0, 1);
    return login.left(kMaxLoginLength);
}

std::optional<QString> operatorNameProblem(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("The name is empty; type the operator's name.");
    if (trimmed.size() > kMaxOperatorNameLength)
        return QStringLiteral("The name is longer than %1 characters.").arg(kMaxOperatorNameLength);
    // Trimming has already removed controls at the ends, so this catches ones inside the name,
    // such as a tab.
    for (const QChar c : trimmed)
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("The name holds a control character.");
    return std::nullopt;
}

} // namespace mapvale
