// The store's operators on its worker thread: the operators table, the
// checks that keep an administrator, and password verification.

#include "auth/PasswordHash.h"
#include "store/Store.h"
#include "store/StoreWorker.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace mapvale {

namespace storeops {

// Runs a prepared statement with its values bound; the values (a hash among
// them) never go into an error text.
bool run(QSqlQuery& query, const QString& sql, const QVariantList& values, QString* why) {
    // Prepares the statement, binds each value by position in list order, then runs it, so the
    // values must match the statement's ? marks one for one. On either failure *why gets the
    // driver's error text and false is returned. On success a SELECT is left before its first row,
    // so the caller steps it with next().
    if (!query.prepare(sql)) {
        *why = query.lastError().text();
        return false;
    }
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        *why = query.lastError().text();
        return false;
    }
    return true;
}

// A hash of nothing anyone types, verified against when the login is not
// kept, so that a wrong login takes as long as a wrong password.
const QByteArray& decoyHash() {
    // A function-local static, so the hash is made once, on the first call (the first sign-in with
    // a login that is not kept), and reused after that. Verifying against it does the same work as
    // verifying against a kept hash.
    static const QByteArray hash = PasswordHash::hash(QStringLiteral("\x01 no operator \x01"));
    return hash;
}

// One text serves an unknown login and a wrong password, so the answer does not say which of the
// two was wrong.
const QString kRefused = QStringLiteral("The login or the password is wrong. Type them again.");

} // namespace storeops

// Appends to into without clearing it, ordered by login. The hash column is never selected. A role
// name that roleFromName() does not know is read as Viewer.
bool StoreWorker::readOperators(QList<Operator>& into, QString* why) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!storeops::run(query,
                       QStringLiteral("SELECT login, name, role, disabled FROM operators "
                                      "ORDER BY login"),
                       {}, why))
        return false;
    while (query.next()) {
        Operator op;
        op.login = query.value(0).toString();
        op.name = query.value(1).toString();
        op.role = roleFromName(query.value(2).toString()).value_or(Role::Viewer);
        op.disabled = query.value(3).toBool();
        into.append(op);
    }
    return true;
}

// Gives the count of administrators who are not disabled, or -1 when the query fails or returns no
// row (why then says so). applyOperatorChange() calls it once before its transaction and once
// inside it, and compares the two counts.
int StoreWorker::activeAdministrators(QString* why) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!storeops::run(query,
                       QStringLiteral("SELECT COUNT(*) FROM operators WHERE role = ? AND "
                                      "disabled = 0"),
                       {roleName(Role::Administrator)}, why) ||
        !query.next())
        return -1;
    return query.value(0).toInt();
}

// Normalizes the login and trims the name, validates them, then checks, writes and counts
// administrators again in one transaction. It returns an empty string once committed, or the
// reason nothing changed. Remove and Password name an operator already kept, so only Add, Replace
// and Update have their login and name checked.
QString StoreWorker::applyOperatorChange(OperatorChange change, const Operator& given,
                                         const QByteArray& hash) {
    QString why;
    Operator op = given;
    op.login = normalizedLogin(given.login);
    op.name = given.name.trimmed();
    if (change != OperatorChange::Remove && change != OperatorChange::Password) {
        if (const auto problem = loginProblem(op.login))
            return *problem;
        if (const auto problem = operatorNameProblem(op.name))
            return *problem;
    }
    // Every change that sets a hash needs one: an empty hash, or one not starting with "$", is
    // refused before the database is touched.
    if ((change == OperatorChange::Add || change == OperatorChange::Replace ||
         change == OperatorChange::Password) &&
        !hash.startsWith("$"))
        return QStringLiteral("The password could not be kept (no hash was made).");

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // Counted before the transaction. When there were no active administrators to begin with, the
    // last-administrator rule below is not applied, so a list without one can still be changed.
    const int adminsBefore = activeAdministrators(&why);
    if (adminsBefore < 0)
        return why;
    // From here on every early return rolls back first, so a refused or failed change leaves the
    // table as it was.
    if (!db.transaction())
        return db.lastError().text();
    // The row kept under the login, if any.
    bool kept = false;
    if (!storeops::run(query, QStringLiteral("SELECT 1 FROM operators WHERE login = ?"), {op.login},
                       &why)) {
        db.rollback();
        return why;
    }
    kept = query.next();
    // Releases the SELECT's result before the same query object is prepared again for the write.
    query.finish();
    bool ok = true;
    switch (change) {
    case OperatorChange::Add:
    case OperatorChange::Replace:
        // Add refuses a login already kept. Replace goes on to the upsert, which overwrites name,
        // role, hash and disabled, and also sets created to now.
        if (kept && change == OperatorChange::Add) {
            db.rollback();
            return QStringLiteral("There is already an operator with the login \"%1\"; choose "
                                  "another login.")
                .arg(op.login);
        }
        ok = storeops::run(query,
                           QStringLiteral("INSERT INTO operators (login, name, role, hash, "
                                          "created, disabled) VALUES (?, ?, ?, ?, ?, ?) "
                                          "ON CONFLICT (login) DO UPDATE SET name = "
                                          "excluded.name, role = excluded.role, hash = "
                                          "excluded.hash, created = excluded.created, "
                                          "disabled = excluded.disabled"),
                           {op.login, op.name, roleName(op.role), QString::fromLatin1(hash),
                            QDateTime::currentMSecsSinceEpoch(), op.disabled ? 1 : 0},
                           &why);
        break;
    case OperatorChange::Update:
    case OperatorChange::Password:
    case OperatorChange::Remove:
        // Update, Password and Remove need the row to exist.
        if (!kept) {
            db.rollback();
            return QStringLiteral("There is no operator with the login \"%1\".").arg(op.login);
        }
        if (change == OperatorChange::Update)
            ok = storeops::run(query,
                               QStringLiteral("UPDATE operators SET name = ?, role = ?, "
                                              "disabled = ? WHERE login = ?"),
                               {op.name, roleName(op.role), op.disabled ? 1 : 0, op.login}, &why);
        else if (change == OperatorChange::Password)
            ok = storeops::run(query,
                               QStringLiteral("UPDATE operators SET hash = ? WHERE login = ?"),
                               {QString::fromLatin1(hash), op.login}, &why);
        else
            ok = storeops::run(query, QStringLiteral("DELETE FROM operators WHERE login = ?"),
                               {op.login}, &why);
        break;
    // List changes nothing: ok stays true and the commit holds no change.
    case OperatorChange::List:
        break;
    }
    // Example: a single enabled administrator "admin1" is made a Viewer, disabled or removed.
    // adminsBefore is 1 and adminsAfter is 0, so the change is rolled back and refused with a
    // message naming the login.
    if (ok && adminsBefore > 0) {
        const int adminsAfter = activeAdministrators(&why);
        ok = adminsAfter >= 0;
        if (ok && adminsAfter == 0) {
            db.rollback();
            return QStringLiteral("\"%1\" is the last administrator who is not disabled; make "
                                  "another operator an administrator first.")
                .arg(op.login);
        }
    }
    // Covers a failed write and a failed second count; why holds the driver's text.
    if (!ok) {
        db.rollback();
        return why;
    }
    if (!db.commit())
        return db.lastError().text();
    return {};
}

// Answers every request once, through operatorsChanged() on the Store's thread. With no database
// the answer is an error and no list. Otherwise it is the change's result, and when that result is
// empty, the full list as it now stands. A List request only reads.
void StoreWorker::changeOperator(quint64 request, OperatorChange change, const Operator& op,
                                 const QByteArray& hash) {
    QString error;
    QList<Operator> operators;
    if (!m_open)
        error = QStringLiteral("The console has no database, so it keeps no operators.");
    else if (change != OperatorChange::List)
        error = applyOperatorChange(change, op, hash);
    // After a change that failed, the list is not read and stays empty. A failed read sets error
    // and drops any rows already appended.
    if (m_open && error.isEmpty() && !readOperators(operators, &error))
        operators.clear();
    Store* store = m_store;
    QMetaObject::invokeMethod(
        store,
        [store, request, error, operators] {
            emit store->operatorsChanged(request, error, operators);
        },
        Qt::QueuedConnection);
}

// Looks up the normalized login, then decides in a fixed order: unknown login, wrong password,
// disabled, signed in. The hash is verified only on the worker, and the answer goes back through
// Store::onSignIn().
void StoreWorker::signIn(quint64 request, const QString& typedLogin, const QString& password) {
    SignInAnswer answer;
    QString reason;     // for the history
    QString knownLogin; // the login when it is kept
    const QString login = normalizedLogin(typedLogin);
    QByteArray stored;
    Operator op;
    if (!m_open) {
        answer.refusal = QStringLiteral("The console has no database, so nobody can sign in.");
        reason = QStringLiteral("no database");
    } else {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        QString why;
        if (!storeops::run(query,
                           QStringLiteral("SELECT login, name, role, disabled, hash FROM "
                                          "operators WHERE login = ?"),
                           {login}, &why)) {
            // The read failure's text goes to the operator; reason is the short form kept for the
            // history.
            answer.refusal = QStringLiteral("The operators could not be read (%1).").arg(why);
            reason = QStringLiteral("not read");
        } else if (query.next()) {
            op.login = query.value(0).toString();
            op.name = query.value(1).toString();
            op.role = roleFromName(query.value(2).toString()).value_or(Role::Viewer);
            op.disabled = query.value(3).toBool();
            // Hashes are kept as Latin-1 text; this turns the text back into the bytes that
            // verify() takes.
            stored = query.value(4).toString().toLatin1();
            knownLogin = op.login;
        }
    }
    // Entered only when the row was read, or found missing, without an error.
    if (m_open && answer.refusal.isEmpty()) {
        if (knownLogin.isEmpty()) {
            // The result is not used. The verification is done for its cost, so an unknown login
            // is answered after the same work as a wrong password.
            PasswordHash::verify(storeops::decoyHash(), password);
            answer.refusal = storeops::kRefused;
            reason = QStringLiteral("unknown login");
        } else if (!PasswordHash::verify(stored, password)) {
            answer.refusal = storeops::kRefused;
            reason = QStringLiteral("wrong password");
        } else if (op.disabled) {
            answer.refusal = QStringLiteral("%1 is disabled. Ask an administrator to enable the "
                                            "operator, or sign in as another one.")
                                 .arg(op.name);
            reason = QStringLiteral("disabled");
        } else {
            answer.op = op;
            // Only here is the password in hand, so an outdated hash is replaced now through the
            // Password change. That change's answer is not read, and the sign-in stands either
            // way.
            if (PasswordHash::needsRehash(stored)) {
                const QByteArray fresh = PasswordHash::hash(password);
                if (!fresh.isEmpty())
                    applyOperatorChange(OperatorChange::Password, op, fresh);
            }
        }
    }
    wipe(stored);
    Store* store = m_store;
    // knownLogin stays empty for a login that is not kept, and reason is empty on success.
    // onSignIn() receives both with the answer, on the Store's thread.
    QMetaObject::invokeMethod(
        store,
        [store, request, answer, knownLogin, reason] {
            store->onSignIn(request, answer, knownLogin, reason);
        },
        Qt::QueuedConnection);
}

} // namespace mapvale
