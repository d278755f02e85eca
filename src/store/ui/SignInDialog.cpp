/*
 * Collects a login and a password, passes them to the store's signIn(), and keeps the returned
 * request number in m_waiting until the store's signInAnswered signal brings an answer with that
 * number. While it waits, the buttons are disabled and further OK presses are ignored. A refusal
 * is shown and the password box emptied for another try. An answer that carries an operator emits
 * signedIn() and closes the dialog with accept().
 */
#include "store/ui/SignInDialog.h"

#include "store/Store.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mapvale {

SignInDialog::SignInDialog(Store& store, const QString& handover, QWidget* parent)
    : QDialog(parent), m_store(store) {
    setObjectName(QStringLiteral("frmSignIn"));
    setWindowTitle(QStringLiteral("Sign In"));
    auto* layout = new QVBoxLayout(this);

    // Hidden when there is no hand-over text, and shown as plain text so whatever the last
    // operator left is displayed as typed, never as markup.
    m_handover = new QLabel(handover, this);
    m_handover->setObjectName(QStringLiteral("lblHandover"));
    m_handover->setWordWrap(true);
    m_handover->setTextFormat(Qt::PlainText);
    m_handover->setVisible(!handover.isEmpty());
    layout->addWidget(m_handover);

    auto* prompt = new QLabel(QStringLiteral("Sign in to acknowledge alarms, send commands and "
                                             "change what your role allows."),
                              this);
    prompt->setObjectName(QStringLiteral("lblPrompt"));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);

    auto* form = new QFormLayout;
    m_login = new QLineEdit(this);
    m_login->setObjectName(QStringLiteral("txtLogin"));
    m_login->setMaxLength(kMaxLoginLength + 8);
    form->addRow(QStringLiteral("&Login:"), m_login);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(1024);
    form->addRow(QStringLiteral("&Password:"), m_password);
    layout->addLayout(form);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);

    // OK goes to submit() rather than accept(), so the dialog stays open until the store answers.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("cmdOK"));
    m_buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SignInDialog::submit);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Every answer from the store reaches this slot, and onAnswer() keeps only the one matching
    // m_waiting.
    connect(&m_store, &Store::signInAnswered, this, &SignInDialog::onAnswer);
    setMinimumWidth(360);
}

SignInDialog::~SignInDialog() {
    m_password->setText(QString(m_password->text().size(), u' '));
    m_password->clear();
}

void SignInDialog::submit() {
    // A sign-in is already out, so a second press must not start another.
    if (m_waiting != 0)
        return;
    // Only this check trims; the login is sent as typed.
    if (m_login->text().trimmed().isEmpty()) {
        m_message->setText(QStringLiteral("Type your login."));
        m_login->setFocus();
        return;
    }
    if (m_password->text().isEmpty()) {
        m_message->setText(QStringLiteral("Type your password."));
        m_password->setFocus();
        return;
    }
    m_message->setText(QStringLiteral("Checking..."));
    m_buttons->setEnabled(false);
    m_waiting = m_store.signIn(m_login->text(), m_password->text());
}

void SignInDialog::onAnswer(quint64 request, const SignInAnswer& answer) {
    // An answer to some other request is not this dialog's.
    if (request != m_waiting)
        return;
    m_waiting = 0;
    m_buttons->setEnabled(true);
    // The password is emptied whether the sign-in was refused or granted.
    m_password->clear();
    if (!answer.op) {
        m_message->setText(answer.refusal);
        m_password->setFocus();
        return;
    }
    m_message->clear();
    emit signedIn(*answer.op);
    accept();
}

} // namespace mapvale
