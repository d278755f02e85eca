#pragma once

#include "auth/Operator.h"

#include <QObject>

#include <optional>

namespace mapvale {

// Who works at this console and what they may do. When sign-in is not
// required (the default: a single desk works without operators) everything
// is allowed and nobody needs to be signed in. When it is required nothing
// that changes anything is allowed until an operator is signed in, and then
// only what the operator's role may do (can()).
class DeskAccess final : public QObject {
    Q_OBJECT
public:
    explicit DeskAccess(QObject* parent = nullptr) : QObject(parent) {}

    void setRequired(bool required);
    bool required() const { return m_required; }

    void signIn(const Operator& op);
    void signOut();
    const std::optional<Operator>& current() const { return m_current; }
    // The login of the operator signed in; empty when nobody is.
    QString login() const { return m_current ? m_current->login : QString(); }

    // Why the action is not allowed now, for the operator; none when it is.
    std::optional<QString> refusal(Action action) const;
    bool allows(Action action) const { return !refusal(action); }

signals:
    // Sign-in required or not, or another operator (or none) signed in.
    void changed();

private:
    bool m_required = false;
    std::optional<Operator> m_current;
};

} // namespace mapvale
