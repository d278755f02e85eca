/*
 * Keeps whether this console needs a sign-in and who is signed in, and emits changed() only when
 * one of these actually changes. refusal() turns those two facts and the operator's role into the
 * text shown when an action is blocked.
 */
#include "auth/DeskAccess.h"

namespace mapvale {

void DeskAccess::setRequired(bool required) {
    if (required == m_required)
        return;
    m_required = required;
    emit changed();
}

// Emits changed() even when the same operator signs in again.
void DeskAccess::signIn(const Operator& op) {
    m_current = op;
    emit changed();
}

void DeskAccess::signOut() {
    if (!m_current)
        return;
    m_current.reset();
    emit changed();
}

// The checks run in order: sign-in not required, nobody signed in, operator disabled, then role.
// Only a viewer or a dispatcher reaches the role message, because can() allows every action to an
// administrator; so the "a dispatcher" branch covers exactly the dispatcher.
std::optional<QString> DeskAccess::refusal(Action action) const {
    if (!m_required)
        return std::nullopt;
    if (!m_current)
        return QStringLiteral("Nobody is signed in at this console. Sign in to %1.")
            .arg(actionText(action));
    if (m_current->disabled)
        return QStringLiteral("%1 is disabled and may not %2. Sign in as another operator.")
            .arg(m_current->name, actionText(action));
    if (!can(m_current->role, action))
        return QStringLiteral("%1 is signed in as %2, who may not %3. Ask an operator who may to "
                              "sign in (Change Operator...).")
            .arg(m_current->name,
                 m_current->role == Role::Viewer ? QStringLiteral("a viewer")
                                                 : QStringLiteral("a dispatcher"),
                 actionText(action));
    return std::nullopt;
}

} // namespace mapvale
