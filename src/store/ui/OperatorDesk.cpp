/*
 * Adds operator sign-in to a main window and keeps its menu items and status label in step with
 * the console's desk access. The constructor puts Change Operator and Operators into the Configure
 * menu, creating that menu if the window has none. It also adds a status-bar label, and
 * showAccess() reruns on every DeskAccess::changed. changeOperator() signs the current operator
 * out of the store and the access. It then opens a new SignInDialog carrying handover text built
 * from the console's alarms and command log. A successful sign-in is passed back to the access.
 */
#include "store/ui/OperatorDesk.h"

#include "console/Console.h"
#include "console/Handover.h"
#include "rx/AlarmCenter.h"
#include "store/Store.h"
#include "store/ui/OperatorsWindow.h"
#include "store/ui/SignInDialog.h"
#include "store/ui/StoreMenus.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

namespace mapvale {

OperatorDesk::OperatorDesk(QMainWindow& window, Console& console, Store& store)
    : QObject(&window), m_window(window), m_console(console), m_store(store) {
    QMenu* configure = window.findChild<QMenu*>(QStringLiteral("mnuConfigure"));
    if (!configure)
        configure = window.menuBar()->addMenu(QStringLiteral("&Configure"));
    configure->addSeparator();
    m_change = configure->addAction(QStringLiteral("Chan&ge Operator..."));
    m_change->setObjectName(QStringLiteral("mnuChangeOperator"));
    connect(m_change, &QAction::triggered, this, &OperatorDesk::changeOperator);
    addWindowItem(configure, window, QStringLiteral("mnuOperators"),
                  QStringLiteral("&Operators..."), {},
                  [&store, &console](QWidget* parent) -> QWidget* {
                      return new OperatorsWindow(store, console.access(), parent);
                  });
    // Looked up by object name after addWindowItem; showAccess() checks it for null before
    // enabling it.
    m_operators = window.findChild<QAction*>(QStringLiteral("mnuOperators"));

    m_label = new QLabel(&window);
    m_label->setObjectName(QStringLiteral("lblOperator"));
    window.statusBar()->addPermanentWidget(m_label);
    connect(&console.access(), &DeskAccess::changed, this, &OperatorDesk::showAccess);
    showAccess();
}

OperatorDesk::~OperatorDesk() {
    // Only the store is told here; the access keeps its operator.
    if (const std::optional<Operator>& op = m_console.access().current())
        m_store.signOut(*op);
}

SignInDialog* OperatorDesk::signInDialog() const {
    return m_dialog.data();
}

void OperatorDesk::start() {
    if (m_console.access().required() && !m_console.access().current())
        showSignIn(QString());
}

void OperatorDesk::changeOperator() {
    DeskAccess& access = m_console.access();
    QString from;
    // If nobody is signed in, from stays empty and the handover text is built with an empty name.
    // The store is told before the access forgets the operator.
    if (const std::optional<Operator> op = access.current()) {
        from = op->name;
        m_store.signOut(*op);
        access.signOut();
    }
    const Handover handover = handoverOf(m_console.alarms().alarmList(), m_console.commandLog());
    showSignIn(handover.text(from));
}

void OperatorDesk::showSignIn(const QString& handover) {
    // Keeps at most one sign-in dialog open at a time.
    if (m_dialog)
        m_dialog->close();
    m_dialog = new SignInDialog(m_store, handover, &m_window);
    // The dialog is deleted when closed and the QPointer clears itself, so signInDialog() then
    // returns null.
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &SignInDialog::signedIn, this, &OperatorDesk::onSignedIn);
    m_dialog->open();
}

void OperatorDesk::onSignedIn(const Operator& op) {
    m_console.access().signIn(op);
}

void OperatorDesk::showAccess() {
    const DeskAccess& access = m_console.access();
    m_change->setVisible(access.required());
    if (m_operators)
        m_operators->setEnabled(access.allows(Action::Operators));
    if (const std::optional<Operator>& op = access.current())
        m_label->setText(QStringLiteral("Operator: %1 (%2)").arg(op->name, roleName(op->role)));
    else
        m_label->setText(access.required() ? QStringLiteral("Nobody signed in") : QString());
    // The label hides only when sign-in is not required and nobody is signed in.
    m_label->setVisible(!m_label->text().isEmpty());
}

} // namespace mapvale
