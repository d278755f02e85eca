#pragma once

#include "auth/Operator.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace mapvale {

class DeskAccess;
class Store;

// "Operators" (frmOperators): the operators who may sign in, for an
// administrator. The list (login, name, role, disabled) comes from the
// store's worker; a new operator or a new password is typed twice and
// hashed on a worker thread before the store gets the hash. The store
// refuses what would leave no administrator, and the window says why.
// Nothing is changed while the desk's operator may not manage operators.
class OperatorsWindow final : public QWidget {
    Q_OBJECT
public:
    OperatorsWindow(Store& store, DeskAccess& access, QWidget* parent = nullptr);
    ~OperatorsWindow() override;

    const QList<Operator>& operators() const { return m_operators; }
    // What the window last said (an outcome or a refusal).
    QString status() const;

private:
    void onChanged(quint64 request, const QString& error, const QList<Operator>& operators);
    void showList();
    void showAccess();
    std::optional<Operator> selected() const;
    // The two password boxes as one password; none (and the status says
    // why) when they differ or the password cannot be used.
    std::optional<QString> typedPassword();
    void addOperator();
    void applyRole();
    void resetPassword();
    void toggleDisabled();
    void removeOperator();
    // Hashes the password off the GUI thread, then hands the hash to then.
    void hashThen(const QString& password, std::function<void(const QByteArray&)> then);
    void ask(quint64 request, const QString& kind, const QString& login, const QString& done);
    void say(const QString& text, bool problem);

    Store& m_store;
    DeskAccess& m_access;
    QList<Operator> m_operators;
    QTableWidget* m_table = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_login = nullptr;
    QComboBox* m_role = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_again = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_setRole = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_disable = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_status = nullptr;
    // Changes asked for: what to record and say when each is answered.
    struct Pending {
        QString kind;
        QString login;
        QString done;
    };
    QHash<quint64, Pending> m_pending;
    int m_hashing = 0;
};

} // namespace mapvale
