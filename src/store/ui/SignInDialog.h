#pragma once

#include "auth/Operator.h"

#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace mapvale {

class Store;
struct SignInAnswer;

// "Sign In" (frmSignIn): a login, a password and OK. The password is
// verified on the store's worker; the dialog waits for the answer without
// blocking anything, says why a sign-in was refused, and closes with
// signedIn() when it was not. A hand-over text (what the last operator
// left open) is shown above the boxes when given. Open it with open() or
// show(), never exec().
class SignInDialog final : public QDialog {
    Q_OBJECT
public:
    SignInDialog(Store& store, const QString& handover, QWidget* parent = nullptr);
    ~SignInDialog() override;

    QLineEdit* loginBox() const { return m_login; }
    QLineEdit* passwordBox() const { return m_password; }

signals:
    void signedIn(const mapvale::Operator& op);

private:
    void submit();
    void onAnswer(quint64 request, const SignInAnswer& answer);

    Store& m_store;
    QLabel* m_handover = nullptr;
    QLineEdit* m_login = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_message = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    quint64 m_waiting = 0; // the sign-in asked for; 0: none
};

} // namespace mapvale
