#pragma once

#include "auth/Operator.h"

#include <QObject>
#include <QPointer>

class QAction;
class QLabel;
class QMainWindow;

namespace mapvale {

class Console;
class SignInDialog;
class Store;

// Sign-in at a console with windows. When the console's access requires
// it, the sign-in dialog is shown at start-up; Configure > Change
// Operator... (mnuChangeOperator) signs the operator out and shows the
// next one the sign-in with what was left open. Configure > Operators...
// (mnuOperators) opens the Operators window for those who may manage
// operators. The status bar (lblOperator) names who is signed in.
class OperatorDesk final : public QObject {
    Q_OBJECT
public:
    OperatorDesk(QMainWindow& window, Console& console, Store& store);
    ~OperatorDesk() override;

    // Shows the sign-in when sign-in is required and nobody is signed in.
    void start();
    void changeOperator();
    // The sign-in dialog while it is open; null otherwise.
    SignInDialog* signInDialog() const;

private:
    void showSignIn(const QString& handover);
    void onSignedIn(const Operator& op);
    void showAccess();

    QMainWindow& m_window;
    Console& m_console;
    Store& m_store;
    QLabel* m_label = nullptr;
    QAction* m_change = nullptr;
    QAction* m_operators = nullptr;
    QPointer<SignInDialog> m_dialog;
};

} // namespace mapvale
