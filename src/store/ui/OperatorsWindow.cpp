/*
 * A top-level window that lists the store's operators and lets those allowed add, change, disable
 * and remove them. Each change is sent to the store as a request, and its id is kept in m_pending
 * with an audit kind, the login and a success message. The store's operatorsChanged reply for that
 * id either shows the error or replaces the list, redraws the table and records the change.
 * Passwords are read from two fields, checked, and hashed on a worker thread by hashThen(), which
 * passes the hash to the store call. The buttons follow DeskAccess: without the Operators action
 * they are disabled and the status line shows the refusal.
 */
#include "store/ui/OperatorsWindow.h"

#include "auth/DeskAccess.h"
#include "auth/PasswordHash.h"
#include "store/Store.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace mapvale {

OperatorsWindow::OperatorsWindow(Store& store, DeskAccess& access, QWidget* parent)
    : QWidget(parent, Qt::Window), m_store(store), m_access(access) {
    setObjectName(QStringLiteral("frmOperators"));
    setWindowTitle(QStringLiteral("Operators"));
    auto* layout = new QVBoxLayout(this);

    // The four columns match the four cells showList() writes per operator.
    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("tblOperators"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Login"), QStringLiteral("Name"),
                                        QStringLiteral("Role"), QStringLiteral("Disabled")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    layout->addWidget(m_table, 1);

    auto* rowButtons = new QHBoxLayout;
    const auto button = [this, rowButtons](const QString& name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        rowButtons->addWidget(b);
        return b;
    };
    m_setRole = button(QStringLiteral("cmdSetRole"), QStringLiteral("Set &Role"));
    m_reset = button(QStringLiteral("cmdResetPassword"), QStringLiteral("Reset &Password"));
    m_disable = button(QStringLiteral("cmdDisable"), QStringLiteral("&Disable"));
    m_remove = button(QStringLiteral("cmdRemove"), QStringLiteral("Re&move"));
    rowButtons->addStretch(1);
    layout->addLayout(rowButtons);

    auto* box = new QGroupBox(QStringLiteral("New operator, or the selected operator's role and "
                                             "password"),
                              this);
    auto* form = new QFormLayout(box);
    m_name = new QLineEdit(box);
    m_name->setObjectName(QStringLiteral("txtName"));
    m_name->setMaxLength(kMaxOperatorNameLength);
    form->addRow(QStringLiteral("&Name:"), m_name);
    m_login = new QLineEdit(box);
    m_login->setObjectName(QStringLiteral("txtLogin"));
    m_login->setMaxLength(kMaxLoginLength);
    m_login->setPlaceholderText(QStringLiteral("made from the name"));
    form->addRow(QStringLiteral("&Login:"), m_login);
    m_role = new QComboBox(box);
    m_role->setObjectName(QStringLiteral("cboRole"));
    // Each item carries its Role as an int, read back with currentData().toInt() by addOperator()
    // and applyRole().
    for (const Role role : {Role::Viewer, Role::Dispatcher, Role::Administrator})
        m_role->addItem(roleTitle(role), static_cast<int>(role));
    // Index 1 is Dispatcher, the role preselected for a new operator.
    m_role->setCurrentIndex(1);
    form->addRow(QStringLiteral("R&ole:"), m_role);
    m_password = new QLineEdit(box);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(PasswordHash::kMaxPasswordLength);
    form->addRow(QStringLiteral("Pass&word:"), m_password);
    m_again = new QLineEdit(box);
    m_again->setObjectName(QStringLiteral("txtPasswordAgain"));
    m_again->setEchoMode(QLineEdit::Password);
    m_again->setMaxLength(PasswordHash::kMaxPasswordLength);
    form->addRow(QStringLiteral("&Again:"), m_again);
    m_add = new QPushButton(QStringLiteral("&Add Operator"), box);
    m_add->setObjectName(QStringLiteral("cmdAdd"));
    form->addRow(QString(), m_add);
    layout->addWidget(box);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    // Plain text, so operator names and store errors shown here are never read as markup.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    connect(m_add, &QPushButton::clicked, this, &OperatorsWindow::addOperator);
    connect(m_setRole, &QPushButton::clicked, this, &OperatorsWindow::applyRole);
    connect(m_reset, &QPushButton::clicked, this, &OperatorsWindow::resetPassword);
    connect(m_disable, &QPushButton::clicked, this, &OperatorsWindow::toggleDisabled);
    connect(m_remove, &QPushButton::clicked, this, &OperatorsWindow::removeOperator);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &OperatorsWindow::showAccess);
    // Every window receives every reply; onChanged() ignores ids that this window did not ask for.
    connect(&m_store, &Store::operatorsChanged, this, &OperatorsWindow::onChanged);
    connect(&m_access, &DeskAccess::changed, this, &OperatorsWindow::showAccess);
    resize(560, 480);
    showAccess();
    // The initial load has an empty kind, so its reply fills the table but records nothing and
    // leaves the status line alone.
    ask(m_store.requestOperators(), QString(), QString(), QString());
}

OperatorsWindow::~OperatorsWindow() = default;

QString OperatorsWindow::status() const {
    return m_status->text();
}

void OperatorsWindow::say(const QString& text, bool problem) {
    m_status->setText(text);
    QPalette palette = m_status->palette();
    // The colour is set on every call, so a normal message after a problem goes back to the
    // window's own text colour instead of staying red.
    palette.setColor(QPalette::WindowText, problem ? QColor(0xb0, 0x00, 0x20)
                                                   : this->palette().color(QPalette::WindowText));
    m_status->setPalette(palette);
}

void OperatorsWindow::ask(quint64 request, const QString& kind, const QString& login,
                          const QString& done) {
    m_pending.insert(request, Pending{kind, login, done});
}

void OperatorsWindow::onChanged(quint64 request, const QString& error,
                                const QList<Operator>& operators) {
    const auto found = m_pending.constFind(request);
    if (found == m_pending.constEnd())
        return;
    // Copied before erasing, because erase invalidates the iterator.
    const Pending pending = *found;
    m_pending.erase(found);
    // On an error the previous list and table stay as they were.
    if (!error.isEmpty()) {
        say(error, true);
        return;
    }
    m_operators = operators;
    showList();
    if (!pending.kind.isEmpty()) {
        // Recorded with the login of the operator at this desk, not the one changed.
        m_store.recordOperatorChange(pending.kind, pending.login, m_access.login());
        say(pending.done, false);
    }
}

void OperatorsWindow::showList() {
    // The selection is remembered by login so it follows the operator if the row moves. For
    // example, if "ann" moves from row 2 to row 3, row 3 is selected again.
    const std::optional<Operator> before = selected();
    m_table->setRowCount(static_cast<int>(m_operators.size()));
    for (int row = 0; row < m_operators.size(); ++row) {
        const Operator& op = m_operators.at(row);
        const QStringList cells{op.login, op.name, roleTitle(op.role),
                                op.disabled ? QStringLiteral("Disabled") : QString()};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        if (before && before->login == op.login)
            m_table->selectRow(row);
    }
    showAccess();
}

void OperatorsWindow::showAccess() {
    const bool may = m_access.allows(Action::Operators);
    const std::optional<Operator> op = selected();
    // While any hash is running, adding and resetting stay disabled, so no new password can be
    // started.
    m_add->setEnabled(may && m_hashing == 0);
    m_setRole->setEnabled(may && op.has_value());
    m_reset->setEnabled(may && op.has_value() && m_hashing == 0);
    m_disable->setEnabled(may && op.has_value());
    m_remove->setEnabled(may && op.has_value());
    m_disable->setText(op && op->disabled ? QStringLiteral("&Enable") : QStringLiteral("&Disable"));
    // Without the right, the refusal overwrites the status line on every access or selection
    // change.
    if (!may)
        say(*m_access.refusal(Action::Operators), true);
}

std::optional<Operator> OperatorsWindow::selected() const {
    const QList<QTableWidgetItem*> items = m_table->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    // With single row selection, every selected item is on the same row. The bounds check covers a
    // table that is longer than the list.
    const int row = items.first()->row();
    if (row < 0 || row >= m_operators.size())
        return std::nullopt;
    return m_operators.at(row);
}

std::optional<QString> OperatorsWindow::typedPassword() {
    QString password = m_password->text();
    QString again = m_again->text();
    // Both fields are cleared before checking, so any rejected attempt means typing both passwords
    // again.
    m_password->clear();
    m_again->clear();
    std::optional<QString> problem;
    // problem is empty when the passwords match and PasswordHash::problem() finds nothing to
    // refuse.
    if (password != again)
        problem = QStringLiteral("The two passwords differ; type the password twice.");
    else
        problem = PasswordHash::problem(password);
    wipe(again);
    if (problem) {
        wipe(password);
        say(*problem, true);
        m_password->setFocus();
        return std::nullopt;
    }
    return password;
}

void OperatorsWindow::hashThen(const QString& password,
                               std::function<void(const QByteArray&)> then) {
    // A counter, not a flag, so each finished hash releases only its own hold on the buttons.
    ++m_hashing;
    showAccess();
    say(QStringLiteral("Keeping the password..."), false);
    auto* watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcher<QByteArray>::finished, this,
            [this, watcher, then = std::move(then)] {
                QByteArray hash = watcher->result();
                watcher->deleteLater();
                --m_hashing;
                showAccess();
                // An empty result means the hash failed; the caller's follow-up is not run, so
                // nothing is sent to the store.
                if (hash.isEmpty()) {
                    say(QStringLiteral("The password could not be hashed (not enough memory). "
                                       "Try again."),
                        true);
                    return;
                }
                then(hash);
                // The hash is wiped once then() returns, so then() must pass it to the store
                // before returning.
                wipe(hash);
            });
    watcher->setFuture(QtConcurrent::run(
        [](QString secret) {
            QByteArray hash = PasswordHash::hash(secret);
            wipe(secret);
            return hash;
        },
        password));
}

void OperatorsWindow::addOperator() {
    Operator op;
    op.name = m_name->text().trimmed();
    if (const auto problem = operatorNameProblem(op.name)) {
        say(*problem, true);
        return;
    }
    // An empty login field means the login is built from the name. Otherwise the typed text,
    // untrimmed, is checked and then normalized.
    const QString login =
        m_login->text().trimmed().isEmpty() ? loginFromName(op.name) : m_login->text();
    if (const auto problem = loginProblem(login)) {
        say(*problem, true);
        return;
    }
    op.login = normalizedLogin(login);
    op.role = static_cast<Role>(m_role->currentData().toInt());
    // The duplicate check compares normalized logins against the list as last received from the
    // store.
    for (const Operator& kept : std::as_const(m_operators))
        if (kept.login == op.login) {
            say(QStringLiteral("There is already an operator with the login \"%1\"; choose "
                               "another login.")
                    .arg(op.login),
                true);
            return;
        }
    // The password is read only after the name and login pass, so a rejected name leaves the
    // password fields filled.
    std::optional<QString> password = typedPassword();
    if (!password)
        return;
    // op is captured by value. The name and login fields are cleared only once a hash exists and
    // the request has been sent, so they stay filled if hashing fails.
    hashThen(*password, [this, op](const QByteArray& hash) {
        ask(m_store.addOperator(op, hash), QStringLiteral("operator-added"), op.login,
            QStringLiteral("%1 was added as %2.").arg(op.login, roleName(op.role)));
        m_name->clear();
        m_login->clear();
    });
    // The caller's copy is wiped here; the background task works on its own copy.
    wipe(*password);
}

void OperatorsWindow::applyRole() {
    std::optional<Operator> op = selected();
    if (!op)
        return;
    // The role comes from the same combo box as the new-operator form, so the change is applied
    // from whatever role is shown there.
    op->role = static_cast<Role>(m_role->currentData().toInt());
    ask(m_store.updateOperator(*op), QStringLiteral("operator-changed"), op->login,
        QStringLiteral("%1 is now %2.").arg(op->login, roleName(op->role)));
}

void OperatorsWindow::resetPassword() {
    const std::optional<Operator> op = selected();
    if (!op)
        return;
    std::optional<QString> password = typedPassword();
    if (!password)
        return;
    // The login is copied for the callback, which runs after this method and the selection may
    // have moved on.
    const QString login = op->login;
    hashThen(*password, [this, login](const QByteArray& hash) {
        ask(m_store.setOperatorPassword(login, hash), QStringLiteral("operator-changed"), login,
            QStringLiteral("%1 has a new password.").arg(login));
    });
    wipe(*password);
}

void OperatorsWindow::toggleDisabled() {
    std::optional<Operator> op = selected();
    if (!op)
        return;
    // Flips the state as last listed, and the message follows the new state.
    op->disabled = !op->disabled;
    ask(m_store.updateOperator(*op), QStringLiteral("operator-changed"), op->login,
        op->disabled ? QStringLiteral("%1 is disabled.").arg(op->login)
                     : QStringLiteral("%1 is enabled.").arg(op->login));
}

void OperatorsWindow::removeOperator() {
    const std::optional<Operator> op = selected();
    if (!op)
        return;
    auto* question =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Remove Operator"),
                        QStringLiteral("Remove %1 (%2)? The operator can no longer sign in.")
                            .arg(op->name, op->login),
                        QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("removeOperatorQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    const QString login = op->login;
    // finished fires for any way of closing, Escape included, and only Yes goes on to remove. The
    // login captured when the question was asked is removed, even if the selection has changed
    // since.
    connect(question, &QMessageBox::finished, this, [this, question, login] {
        if (question->clickedButton() != question->button(QMessageBox::Yes))
            return;
        ask(m_store.removeOperator(login), QStringLiteral("operator-removed"), login,
            QStringLiteral("%1 was removed.").arg(login));
    });
    question->open();
}

} // namespace mapvale
