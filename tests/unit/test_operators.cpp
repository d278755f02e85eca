// Operators: roles and what each may do, login names, password hashes, the
// desk's access, and the store's operator list on its worker.

#include "auth/DeskAccess.h"
#include "auth/Operator.h"
#include "auth/PasswordHash.h"
#include "core/ManualClock.h"
#include "store/Store.h"
#include "support/StoreEngines.h"
#include "support/StoreReads.h"
#include "unit/QStringPrinter.h"

#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sodium.h>

using namespace mapvale;

namespace {

// One row of the permission table: a role, an action, and whether can() must allow that action for
// that role.
struct PermissionCase {
    Role role;
    Action action;
    bool allowed;
};

// Empty parameterised fixture; each instance receives one PermissionCase through GetParam().
class Permissions : public ::testing::TestWithParam<PermissionCase> {};

// A failure prints the role's name and the action's text, so a wrong row in the 24-row table can
// be found.
TEST_P(Permissions, FollowTheRole) {
    const PermissionCase& c = GetParam();
    EXPECT_EQ(can(c.role, c.action), c.allowed)
        << roleName(c.role).toStdString() << " / " << actionText(c.action).toStdString();
}

// Builds the full table from the eight actions listed below. A Viewer is refused every action, an
// Administrator is allowed every one, and a Dispatcher only Acknowledge, Command and Text. That
// gives 8 × 3 = 24 rows. An Action missing from `all` gets no row and is not checked.
std::vector<PermissionCase> permissionCases() {
    const Action all[] = {Action::Acknowledge, Action::Command, Action::Text,
                          Action::Roster,      Action::Areas,   Action::Rules,
                          Action::Operators,   Action::Settings};
    std::vector<PermissionCase> cases;
    for (const Action action : all) {
        // True only for the three desk actions, which are the only ones a Dispatcher may do.
        const bool desk =
            action == Action::Acknowledge || action == Action::Command || action == Action::Text;
        cases.push_back({Role::Viewer, action, false});
        cases.push_back({Role::Dispatcher, action, desk});
        cases.push_back({Role::Administrator, action, true});
    }
    return cases;
}

// ValuesIn takes the vector once at instantiation; each generated test is named
// Table/Permissions.FollowTheRole/<index>.
INSTANTIATE_TEST_SUITE_P(Table, Permissions, ::testing::ValuesIn(permissionCases()));

// Each role's name must map back to the same role. Surrounding spaces are accepted. "admin" and an
// empty name give nullopt rather than a default role.
TEST(Roles, NamesReadBackAndUnknownOnesAreRefused) {
    for (const Role role : {Role::Viewer, Role::Dispatcher, Role::Administrator})
        EXPECT_EQ(roleFromName(roleName(role)), role);
    EXPECT_EQ(roleFromName(QStringLiteral("  Dispatcher ")), Role::Dispatcher);
    EXPECT_EQ(roleFromName(QStringLiteral("admin")), std::nullopt);
    EXPECT_EQ(roleFromName(QString()), std::nullopt);
}

TEST(Logins, AreTrimmedLowerCaseAndOfALimitedAlphabet) {
    // normalizedLogin trims the padding and lowers the case.
    EXPECT_EQ(normalizedLogin(QStringLiteral("  Ann.Smith ")), QStringLiteral("ann.smith"));
    // Each login paired with whether loginProblem must report nothing. Letters, digits, '_', '-'
    // and '.' pass inside a login. A leading '.' or '_', spaces, tabs, ';', non-ASCII letters, and
    // an empty or blank login are refused.
    const struct {
        const char* login;
        bool ok;
    } cases[] = {
        {"ann", true},  {"Ann_2", true},      {"a-b.c", true},     {"", false},
        {"   ", false}, {"ann smith", false}, {"ann;drop", false}, {".ann", false},
        {"_x", false},  {"ännä", false},      {"a\tb", false},
    };
    // "ok" means loginProblem returns no problem; the login itself is printed on failure.
    for (const auto& c : cases)
        EXPECT_EQ(!loginProblem(QString::fromUtf8(c.login)).has_value(), c.ok) << c.login;
    // Boundary on length: exactly kMaxLoginLength characters pass, one more is refused.
    EXPECT_FALSE(loginProblem(QString(kMaxLoginLength, u'a')).has_value());
    EXPECT_TRUE(loginProblem(QString(kMaxLoginLength + 1, u'a')).has_value());
    // loginFromName lowers the case and joins words with one dot however many spaces lie between.
    // It drops leading spaces and dashes, and turns the apostrophe into a separator: "  --Bo
    // O'Neil" gives "bo.o.neil".
    EXPECT_EQ(loginFromName(QStringLiteral("Ann  Smith")), QStringLiteral("ann.smith"));
    EXPECT_EQ(loginFromName(QStringLiteral("  --Bo O'Neil")), QStringLiteral("bo.o.neil"));
    // A display name may hold spaces, but a blank name or one with a line break is refused.
    EXPECT_FALSE(operatorNameProblem(QStringLiteral("Ann Smith")).has_value());
    EXPECT_TRUE(operatorNameProblem(QStringLiteral("  ")).has_value());
    EXPECT_TRUE(operatorNameProblem(QStringLiteral("Ann\nSmith")).has_value());
}

TEST(PasswordHashes, VerifyTheirPasswordAndNoOther) {
    // The check mark makes the password non-ASCII, so its UTF-8 bytes are what gets hashed and
    // later compared.
    const QString password = QStringLiteral("correct horse ✓");
    const QByteArray stored = PasswordHash::hash(password);
    // The test stops here unless the stored form is an argon2id string; the string is printed on
    // failure.
    ASSERT_TRUE(stored.startsWith("$argon2id$")) << stored.constData();
    // The plaintext's UTF-8 bytes must not appear anywhere inside the stored string.
    EXPECT_FALSE(stored.contains(password.toUtf8()));
    EXPECT_TRUE(PasswordHash::verify(stored, password));
    // A prefix of the right password and an empty password are both refused.
    EXPECT_FALSE(PasswordHash::verify(stored, QStringLiteral("correct horse")));
    EXPECT_FALSE(PasswordHash::verify(stored, QString()));
    // Salted: the same password hashes differently each time.
    EXPECT_NE(PasswordHash::hash(password), stored);
    // A hash made just now already has the current costs, so it must not be flagged for remaking.
    EXPECT_FALSE(PasswordHash::needsRehash(stored));
    // Not a hash at all.
    EXPECT_FALSE(PasswordHash::verify(QByteArrayLiteral("plain"), QStringLiteral("plain")));
    // An empty hash with an empty password, and 400 bytes of junk, both verify as false rather
    // than matching.
    EXPECT_FALSE(PasswordHash::verify(QByteArray(), QString()));
    EXPECT_FALSE(PasswordHash::verify(QByteArray(400, 'x'), QStringLiteral("x")));
}

// A hash made with libsodium's minimum costs must still verify, yet needsRehash must flag it.
// Unparseable input is flagged too, so it is remade rather than kept.
TEST(PasswordHashes, MadeWithOtherCostsAskToBeMadeAgain) {
    // Stops unless PasswordHash reports itself available, before libsodium is called directly
    // below.
    ASSERT_TRUE(PasswordHash::available());
    const QByteArray password = QByteArrayLiteral("shift change");
    // crypto_pwhash_STRBYTES is the size libsodium requires for the NUL-terminated hash string;
    // QByteArray(cheaper) later reads up to that NUL.
    char cheaper[crypto_pwhash_STRBYTES];
    // crypto_pwhash_str returns 0 on success; anything else means no hash string was written.
    ASSERT_EQ(crypto_pwhash_str(cheaper, password.constData(),
                                static_cast<unsigned long long>(password.size()),
                                crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
              0);
    EXPECT_TRUE(PasswordHash::needsRehash(QByteArray(cheaper)));
    EXPECT_TRUE(PasswordHash::verify(QByteArray(cheaper), QString::fromLatin1(password)));
    EXPECT_TRUE(PasswordHash::needsRehash(QByteArrayLiteral("garbage")));
}

// An empty password is refused, a single character is accepted, and one character over
// kMaxPasswordLength is refused.
TEST(PasswordHashes, NewPasswordsMustHoldSomethingAndNotTooMuch) {
    EXPECT_TRUE(PasswordHash::problem(QString()).has_value());
    EXPECT_FALSE(PasswordHash::problem(QStringLiteral("x")).has_value());
    EXPECT_TRUE(
        PasswordHash::problem(QString(PasswordHash::kMaxPasswordLength + 1, u'x')).has_value());
}

TEST(Wiping, ClearsTheBufferItWasGiven) {
    QByteArray secret = QByteArrayLiteral("hunter2");
    // detach gives secret its own writable buffer instead of the literal's static data.
    secret.detach();
    const char* data = secret.constData();
    // Under Qt's implicit sharing this copy shares secret's buffer. The test therefore requires
    // wipe to leave a buffer held by another QByteArray untouched while emptying its own.
    const QByteArray shared = secret; // someone else's copy stays as it was
    wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(shared, QByteArrayLiteral("hunter2"));
    Q_UNUSED(data);
}

// Builds an Operator with only login, name and role set; other fields, such as disabled, keep
// their defaults. Used both to make requests and as the expected value in comparisons.
Operator makeOperator(const QString& login, const QString& name, Role role) {
    Operator op;
    op.login = login;
    op.name = name;
    op.role = role;
    return op;
}

// With sign-in not yet required, even Command is allowed with nobody signed in. The spy counts
// changed: one after setRequired, and a total of four by the end, over setRequired, two sign-ins
// and a sign-out.
TEST(DeskAccessTest, AllowsEverythingUntilSignInIsRequired) {
    DeskAccess access;
    QSignalSpy changed(&access, &DeskAccess::changed);
    EXPECT_TRUE(access.allows(Action::Command));
    access.setRequired(true);
    EXPECT_EQ(changed.count(), 1);
    // Once sign-in is required and nobody is signed in, refusal returns text that says so.
    const auto nobody = access.refusal(Action::Acknowledge);
    ASSERT_TRUE(nobody.has_value());
    EXPECT_TRUE(nobody->contains(QStringLiteral("Nobody is signed in")));

    access.signIn(makeOperator(QStringLiteral("vic"), QStringLiteral("Vic Viewer"), Role::Viewer));
    // A viewer's refusal names the operator's display name, the role in lower case, and the action
    // as "send commands".
    const auto viewer = access.refusal(Action::Command);
    ASSERT_TRUE(viewer.has_value());
    EXPECT_TRUE(viewer->contains(QStringLiteral("Vic Viewer")));
    EXPECT_TRUE(viewer->contains(QStringLiteral("viewer")));
    EXPECT_TRUE(viewer->contains(QStringLiteral("send commands")));

    access.signIn(
        makeOperator(QStringLiteral("dee"), QStringLiteral("Dee Dispatch"), Role::Dispatcher));
    // A dispatcher may do the desk actions but not manage operators; login() reports the signed-in
    // login.
    EXPECT_TRUE(access.allows(Action::Command));
    EXPECT_TRUE(access.allows(Action::Acknowledge));
    EXPECT_FALSE(access.allows(Action::Operators));
    EXPECT_EQ(access.login(), QStringLiteral("dee"));

    // After sign-out, with sign-in still required, even Text is refused and login() is empty.
    access.signOut();
    EXPECT_FALSE(access.allows(Action::Text));
    EXPECT_EQ(access.login(), QString());
    EXPECT_EQ(changed.count(), 4);
}

// The store's operator list over a database in a temporary folder (or,
// for StoreOperatorsOnBothEngines, a PostgreSQL database too).
class StoreOperators : public ::testing::Test {
protected:
    // Defaults to SQLite; StoreOperatorsOnBothEngines overrides it from its parameter. It is read
    // in SetUp, not in a constructor, so the override takes effect.
    virtual test::StoreEngine engine() const { return test::StoreEngine::SQLite; }
    // Order matters: the temporary folder must exist before StorePlace prepares the engine there,
    // and the Store is built on the manual clock before place opens it. Any failed ASSERT ends the
    // test before it runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        place = std::make_unique<test::StorePlace>(engine(), dir.path());
        ASSERT_TRUE(place->ready());
        store = std::make_unique<Store>(clock);
        ASSERT_TRUE(place->open(*store));
    }

    // The answer to a change, once the worker has made it.
    struct Answer {
        // Empty when the change was accepted; otherwise the store's reason.
        QString error;
        // The whole operator list as the store holds it after the request.
        QList<Operator> operators;
    };
    // The request is made before wait runs, because it is the argument, and its id is passed in.
    // Answers carrying another id are ignored. qWaitFor runs the event loop for up to 10 s. On
    // timeout the EXPECT fails and a default Answer with an empty error is returned, so the test
    // is already marked failed.
    Answer wait(quint64 asked) {
        Answer answer;
        bool answered = false;
        const auto connection = QObject::connect(
            store.get(), &Store::operatorsChanged,
            [&](quint64 request, const QString& error, const QList<Operator>& operators) {
                if (request != asked)
                    return;
                answer = {error, operators};
                answered = true;
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
        // Disconnecting before return keeps the lambda, which captures locals by reference, from
        // running after they are gone.
        QObject::disconnect(connection);
        return answer;
    }
    // Same pattern as wait, for signInAnswered: ask first, then keep only the answer whose request
    // id matches.
    SignInAnswer signIn(const QString& login, const QString& password) {
        SignInAnswer answer;
        bool answered = false;
        const quint64 asked = store->signIn(login, password);
        const auto connection = QObject::connect(store.get(), &Store::signInAnswered,
                                                 [&](quint64 request, const SignInAnswer& a) {
                                                     if (request != asked)
                                                         return;
                                                     answer = a;
                                                     answered = true;
                                                 });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
        QObject::disconnect(connection);
        return answer;
    }
    // Logins in the order the store listed them; the tests compare these lists, order included.
    QStringList logins(const QList<Operator>& operators) {
        QStringList found;
        for (const Operator& op : operators)
            found << op.login;
        return found;
    }

    // Members are destroyed in reverse order, so store goes first, then place, clock and finally
    // the temporary folder.
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<test::StorePlace> place;
    std::unique_ptr<Store> store;
};

// Runs the same tests against each engine by overriding engine() with the test parameter.
class StoreOperatorsOnBothEngines : public StoreOperators,
                                    public ::testing::WithParamInterface<test::StoreEngine> {
protected:
    test::StoreEngine engine() const override { return GetParam(); }
};

// One instance per engine; storeEngineName turns each parameter into the instance's name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreOperatorsOnBothEngines,
                         ::testing::Values(test::StoreEngine::SQLite,
                                           test::StoreEngine::PostgreSQL),
                         test::storeEngineName);

TEST_P(StoreOperatorsOnBothEngines, AreAddedListedVerifiedAndRemoved) {
    const QString password = QStringLiteral("night shift 7");
    // The login " Ann " comes back as "ann", and the answer carries the full list, here one
    // operator.
    Answer added = wait(store->addOperator(
        makeOperator(QStringLiteral(" Ann "), QStringLiteral("Ann Admin"), Role::Administrator),
        PasswordHash::hash(password)));
    ASSERT_EQ(added.error, QString());
    ASSERT_EQ(added.operators.size(), 1);
    EXPECT_EQ(added.operators[0], makeOperator(QStringLiteral("ann"), QStringLiteral("Ann Admin"),
                                               Role::Administrator));

    added = wait(store->addOperator(
        makeOperator(QStringLiteral("dee"), QStringLiteral("Dee Dispatch"), Role::Dispatcher),
        PasswordHash::hash(QStringLiteral("dee's"))));
    // After the second add, both operators are listed, ann before dee.
    EXPECT_EQ(logins(added.operators), (QStringList{QStringLiteral("ann"), QStringLiteral("dee")}));

    // The same login in another case is the same operator.
    const Answer twice = wait(store->addOperator(
        makeOperator(QStringLiteral("ANN"), QStringLiteral("Another"), Role::Viewer),
        PasswordHash::hash(QStringLiteral("x"))));
    // "ANN" normalises to the existing "ann", so the add is refused with a reason mentioning
    // "already".
    EXPECT_TRUE(twice.error.contains(QStringLiteral("already"))) << twice.error.toStdString();

    // Sign-in matches "Ann" to the stored "ann".
    const SignInAnswer good = signIn(QStringLiteral("Ann"), password);
    ASSERT_TRUE(good.op.has_value()) << good.refusal.toStdString();
    EXPECT_EQ(good.op->role, Role::Administrator);
    // A prefix of the right password gives no operator.
    EXPECT_FALSE(signIn(QStringLiteral("ann"), QStringLiteral("night shift")).op.has_value());
    const SignInAnswer stranger = signIn(QStringLiteral("zed"), password);
    EXPECT_FALSE(stranger.op.has_value());
    // An unknown login and a known login with an empty password must give the same refusal text,
    // so the text does not reveal which logins exist.
    EXPECT_EQ(stranger.refusal, signIn(QStringLiteral("ann"), QString()).refusal)
        << "a wrong login and a wrong password read alike";

    // Removal answers with the remaining list; afterwards dee cannot sign in, and removing dee
    // again is an error.
    const Answer removed = wait(store->removeOperator(QStringLiteral("dee")));
    EXPECT_EQ(removed.error, QString());
    EXPECT_EQ(logins(removed.operators), QStringList{QStringLiteral("ann")});
    EXPECT_FALSE(signIn(QStringLiteral("dee"), QStringLiteral("dee's")).op.has_value());
    EXPECT_FALSE(wait(store->removeOperator(QStringLiteral("dee"))).error.isEmpty());

    // Kept across a restart.
    store.reset();
    // The old Store was reset above, so a fresh one opens the same place, and the list and
    // password must have persisted.
    store = std::make_unique<Store>(clock);
    ASSERT_TRUE(place->open(*store));
    // requestOperators answers on operatorsChanged too, which is why wait can catch it.
    EXPECT_EQ(logins(wait(store->requestOperators()).operators),
              QStringList{QStringLiteral("ann")});
    EXPECT_TRUE(signIn(QStringLiteral("ann"), password).op.has_value());
}

// ann is the only administrator; vic is a viewer.
TEST_P(StoreOperatorsOnBothEngines, TheLastAdministratorStays) {
    wait(store->addOperator(
        makeOperator(QStringLiteral("ann"), QStringLiteral("Ann"), Role::Administrator),
        PasswordHash::hash(QStringLiteral("a"))));
    wait(
        store->addOperator(makeOperator(QStringLiteral("vic"), QStringLiteral("Vic"), Role::Viewer),
                           PasswordHash::hash(QStringLiteral("v"))));

    // Removing the only administrator is refused with a reason naming "last administrator".
    EXPECT_TRUE(wait(store->removeOperator(QStringLiteral("ann")))
                    .error.contains(QStringLiteral("last administrator")));
    // Demoting ann to viewer would also leave no administrator, so it must be refused.
    Operator demoted = makeOperator(QStringLiteral("ann"), QStringLiteral("Ann"), Role::Viewer);
    EXPECT_FALSE(wait(store->updateOperator(demoted)).error.isEmpty());
    Operator disabled =
        makeOperator(QStringLiteral("ann"), QStringLiteral("Ann"), Role::Administrator);
    // Disabling the only administrator is refused as well.
    disabled.disabled = true;
    EXPECT_FALSE(wait(store->updateOperator(disabled)).error.isEmpty());
    // Even with the third argument set, adding ann again as a viewer is refused.
    EXPECT_FALSE(wait(store->addOperator(demoted, PasswordHash::hash(QStringLiteral("a")), true))
                     .error.isEmpty());

    // With a second administrator the first may go.
    Operator promoted =
        makeOperator(QStringLiteral("vic"), QStringLiteral("Vic"), Role::Administrator);
    // Promoting vic gives two administrators, so removing ann is then allowed. The one operator
    // left must still be an administrator.
    ASSERT_EQ(wait(store->updateOperator(promoted)).error, QString());
    const Answer removed = wait(store->removeOperator(QStringLiteral("ann")));
    EXPECT_EQ(removed.error, QString());
    ASSERT_EQ(removed.operators.size(), 1);
    EXPECT_EQ(removed.operators[0].role, Role::Administrator);
}

TEST_P(StoreOperatorsOnBothEngines, DisabledOperatorsAndNewPasswords) {
    // A dispatcher, so the last-administrator rule does not stop disabling it.
    Operator dee = makeOperator(QStringLiteral("dee"), QStringLiteral("Dee"), Role::Dispatcher);
    wait(store->addOperator(dee, PasswordHash::hash(QStringLiteral("old"))));
    dee.disabled = true;
    ASSERT_EQ(wait(store->updateOperator(dee)).error, QString());
    const SignInAnswer refused = signIn(QStringLiteral("dee"), QStringLiteral("old"));
    EXPECT_FALSE(refused.op.has_value());
    // Unlike the unknown-login case, this refusal states that the operator is disabled.
    EXPECT_TRUE(refused.refusal.contains(QStringLiteral("disabled")));

    // Re-enabled before the password change, so that the new password's sign-in can succeed.
    dee.disabled = false;
    wait(store->updateOperator(dee));
    // "DEE" finds dee, so setting a password matches logins case-insensitively too.
    ASSERT_EQ(wait(store->setOperatorPassword(QStringLiteral("DEE"),
                                              PasswordHash::hash(QStringLiteral("new"))))
                  .error,
              QString());
    // The old password stops working at once and the new one works.
    EXPECT_FALSE(signIn(QStringLiteral("dee"), QStringLiteral("old")).op.has_value());
    EXPECT_TRUE(signIn(QStringLiteral("dee"), QStringLiteral("new")).op.has_value());
    // No hash, no password.
    EXPECT_FALSE(
        wait(store->setOperatorPassword(QStringLiteral("dee"), QByteArray())).error.isEmpty());
}

// Runs only on the default SQLite engine, since it reads the database file directly. The cheap
// hash goes in unchanged through addOperator.
TEST_F(StoreOperators, AnOldHashIsMadeAgainAtSignIn) {
    const QByteArray password = QByteArrayLiteral("upgrade me");
    char cheaper[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(cheaper, password.constData(),
                                static_cast<unsigned long long>(password.size()),
                                crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN),
              0);
    wait(
        store->addOperator(makeOperator(QStringLiteral("old"), QStringLiteral("Old"), Role::Viewer),
                           QByteArray(cheaper)));
    EXPECT_TRUE(signIn(QStringLiteral("old"), QString::fromLatin1(password)).op.has_value());
    // test::settle is called before the file is opened and before the second sign-in.
    test::settle(*store);
    // The SQLite file the store keeps in the temporary folder.
    QFile file(dir.filePath(Store::fileName()));
    // The stored hash now has today's costs: a second sign-in still works
    // and the cheap one is no longer in the database.
    EXPECT_TRUE(signIn(QStringLiteral("old"), QString::fromLatin1(password)).op.has_value());
    // The store is closed before its file is read, so the bytes on disk are complete.
    store.reset();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The minimum-cost hash string must be gone from the database after the successful sign-in.
    EXPECT_FALSE(bytes.contains(QByteArray(cheaper)));
}

// Every log line written while the test runs, from any thread.
QMutex logMutex;
// Filled by keepLogLine and guarded by logMutex, because messages can come from the store's worker
// thread.
QStringList logLines;
// Keeps only the text; message type and context are ignored.
void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    const QMutexLocker lock(&logMutex);
    logLines << text;
}

TEST_P(StoreOperatorsOnBothEngines, NeitherPasswordNorHashIsEverLogged) {
    const QString password = QStringLiteral("log-me-not-0451");
    const QByteArray hash = PasswordHash::hash(password);
    // Cleared before the handler is installed, so only this test's lines are checked.
    logLines.clear();
    // The previous handler is kept, to be restored once the store is closed.
    const QtMessageHandler before = qInstallMessageHandler(keepLogLine);
    // A first add, a duplicate add, an add with an invalid login, a right and a wrong password,
    // and the password typed as the login. Each is a path that might log its inputs.
    wait(store->addOperator(
        makeOperator(QStringLiteral("ann"), QStringLiteral("Ann"), Role::Administrator), hash));
    wait(store->addOperator(
        makeOperator(QStringLiteral("ann"), QStringLiteral("Ann"), Role::Administrator), hash));
    wait(store->addOperator(
        makeOperator(QStringLiteral("bad login"), QStringLiteral("B"), Role::Viewer), hash));
    signIn(QStringLiteral("ann"), password);
    signIn(QStringLiteral("ann"), password + u'x');
    signIn(password, password);
    // Guarantees at least one captured line, so the ASSERT below proves the handler ran and the
    // loop is not checking nothing.
    qWarning() << "a line of this test, so the handler is seen to work";
    test::settle(*store);
    // Reset happens before the handler is restored, so lines written while closing are checked
    // too.
    store.reset(); // closing writes what is left
    qInstallMessageHandler(before);
    const QMutexLocker lock(&logMutex);
    ASSERT_FALSE(logLines.isEmpty());
    for (const QString& line : std::as_const(logLines)) {
        EXPECT_FALSE(line.contains(password)) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(hash))) << line.toStdString();
        // Checks any "$argon2" prefix as well, not just this test's hash.
        EXPECT_FALSE(line.contains(QStringLiteral("$argon2"))) << line.toStdString();
    }
}

// Runs on the default SQLite engine, whose file is read at the end.
TEST_F(StoreOperators, SignInsAreInTheHistoryWithoutThePassword) {
    const QString password = QStringLiteral("Sw0rdfish-unique");
    wait(store->addOperator(
        makeOperator(QStringLiteral("dee"), QStringLiteral("Dee"), Role::Dispatcher),
        PasswordHash::hash(password)));
    const SignInAnswer in = signIn(QStringLiteral("dee"), password);
    ASSERT_TRUE(in.op.has_value());
    signIn(QStringLiteral("dee"), QStringLiteral("wrong-guess-unique"));
    // The password entered as a login must appear nowhere in the history either.
    signIn(password, password); // the password typed in the login box
    store->signOut(*in.op);

    // A limit of 100 is far above the four events this test makes.
    HistoryFilter all;
    all.limit = 100;
    const QList<HistoryEvent> events = test::readHistory(*store, all);
    QStringList kinds;
    for (const HistoryEvent& event : events) {
        // Prepending reverses the list. The expected kinds run sign-in through sign-out, so
        // readHistory returns newest first. events[0] is the sign-out, events[1] the
        // password-as-login refusal, and events.last() the successful sign-in.
        kinds.prepend(event.kind);
        const QByteArray details = QJsonDocument(event.details).toJson();
        EXPECT_FALSE(details.contains(password.toUtf8())) << details.constData();
        EXPECT_FALSE(details.contains("wrong-guess-unique")) << details.constData();
        EXPECT_FALSE(details.contains("$argon2")) << details.constData();
    }
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("sign-in"), QStringLiteral("sign-in-refused"),
                                  QStringLiteral("sign-in-refused"), QStringLiteral("sign-out")}));
    EXPECT_EQ(events.last().details.value(QStringLiteral("operator")).toString(),
              QStringLiteral("dee"));
    // events[1] is the refusal for the password typed as login: it records no operator and gives
    // the reason "unknown login".
    EXPECT_EQ(events[1].details.value(QStringLiteral("operator")).toString(), QString())
        << "a login that is not kept is not recorded";
    EXPECT_EQ(events[1].details.value(QStringLiteral("reason")).toString(),
              QStringLiteral("unknown login"));

    // After closing, the raw database file must not hold the password's bytes.
    store.reset();
    QFile file(dir.filePath(Store::fileName()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(password.toUtf8()));
}

} // namespace

#include "ConsoleHarness.h"
#include "console/Handover.h"
#include "events/ConsoleEvent.h"
#include "rx/AlarmCenter.h"
#include "tx/CommandMode.h"
#include "tx/TxQueue.h"

namespace {

using ConsoleAccess = mapvale::test::ConsoleHarness;

// Signed in as a viewer with sign-in required, every desk send is refused before reaching the
// queue or the serial line. A request attributed to another desk passes.
TEST_F(ConsoleAccess, TheDeskRefusesWhatTheOperatorMayNotDoButNotARemoteRequest) {
    ASSERT_TRUE(start());
    DeskAccess& access = console->access();
    access.setRequired(true);
    access.signIn(makeOperator(QStringLiteral("vic"), QStringLiteral("Vic"), Role::Viewer));

    // Each case calls one send path and returns its refusal text, or nullopt if it was accepted.
    const struct {
        const char* what;
        std::function<std::optional<QString>()> give;
    } cases[] = {
        {"command",
         [&] { return console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101")); }},
        {"4410",
         [&] { return console->sendText4410(QStringLiteral("101"), {QStringLiteral("hi")}); }},
        {"5510",
         [&] { return console->sendText5510(QStringLiteral("101"), {QStringLiteral("hi")}); }},
        {"raw",
         [&] { return console->sendRawFrame(QStringLiteral("8A 01 00 65 00 00").split(u' ')); }},
    };
    // SCOPED_TRACE labels failures with the case name; each refusal must mention the viewer role.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QString> refusal = c.give();
        ASSERT_TRUE(refusal.has_value());
        EXPECT_TRUE(refusal->contains(QStringLiteral("viewer"))) << refusal->toStdString();
    }
    // Nothing is queued and no bytes reach the serial port, so the refusal happens before sending.
    EXPECT_EQ(console->queue().pendingCount(), 0);
    EXPECT_TRUE(serial.written().isEmpty());

    // A remote console's request was judged where it was given.
    console->setCommandOwner(QStringLiteral("desk-2"));
    EXPECT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101")), std::nullopt);
    console->setCommandOwner(QString());

    // An acknowledgement at this desk is refused and the operator told
    // why; one from elsewhere (the broker) still closes the emergency.
    console->alarms().EmergencyAlarm(QStringLiteral("101"));
    // Cleared so that only the refusal message below is counted.
    frontEnd.messages.clear();
    // Acknowledging here returns false, the front end gets exactly one message naming "acknowledge
    // alarms", and the emergency stays open. The same emergency acknowledged as from desk-2
    // succeeds.
    EXPECT_FALSE(console->alarms().acknowledgeEmergencyHere(QStringLiteral("101")));
    ASSERT_EQ(frontEnd.messages.size(), 1);
    EXPECT_TRUE(frontEnd.messages[0].contains(QStringLiteral("acknowledge alarms")));
    EXPECT_TRUE(console->alarms().isEmergencyOpen(QStringLiteral("101")));
    EXPECT_TRUE(
        console->alarms().acknowledgeEmergency(QStringLiteral("101"), QStringLiteral("desk-2")));

    // Events are collected only from this point, after the dispatcher signs in.
    access.signIn(makeOperator(QStringLiteral("dee"), QStringLiteral("Dee"), Role::Dispatcher));
    QList<ConsoleEvent> events;
    QObject::connect(console.get(), &Console::published,
                     [&events](const ConsoleEvent& event) { events << event; });
    // A command to 101, an acknowledgement here for 102, and one from desk-2 for 103.
    EXPECT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("101")), std::nullopt);
    console->alarms().EmergencyAlarm(QStringLiteral("102"));
    EXPECT_TRUE(console->alarms().acknowledgeEmergencyHere(QStringLiteral("102")));
    console->alarms().EmergencyAlarm(QStringLiteral("103"));
    EXPECT_TRUE(
        console->alarms().acknowledgeEmergency(QStringLiteral("103"), QStringLiteral("desk-2")));

    // The operator goes with what was given here, in the event's JSON too.
    QStringList stamped;
    // Builds "kind:unit:operator" for command and ack events only. Ack events carry the unit in
    // event.unit and command events in command.unit, hence the fallback. Expected:
    // command:101:dee, ack:102:dee, and ack:103: with no operator, since that acknowledgement came
    // from desk-2.
    for (const ConsoleEvent& event : events)
        if (event.kind == ConsoleEvent::Kind::Command || event.kind == ConsoleEvent::Kind::Ack)
            stamped << ConsoleEventName(event.kind) + u':' +
                           (event.unit.isEmpty() ? event.command.unit : event.unit) + u':' +
                           event.toJson().value(QStringLiteral("operator")).toString();
    EXPECT_EQ(stamped, (QStringList{QStringLiteral("command:101:dee"),
                                    QStringLiteral("ack:102:dee"), QStringLiteral("ack:103:")}));
}

// The handover lists open alarms and accepted commands only; a refused command does not appear.
TEST_F(ConsoleAccess, HandoverListsOpenAlarmsAndUnansweredCommandsOnly) {
    ASSERT_TRUE(start());
    // With nothing open the handover is empty, and an empty Handover's text says "Nothing".
    EXPECT_TRUE(handoverOf(console->alarms().alarmList(), console->commandLog()).isEmpty());
    EXPECT_TRUE(Handover{}.text(QStringLiteral("Ann")).contains(QStringLiteral("Nothing")));

    console->alarms().EmergencyAlarm(QStringLiteral("101"));
    console->alarms().AntennaAlarm(QStringLiteral("202"));
    ASSERT_EQ(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("303")), std::nullopt);
    // A refused command is not left open.
    ASSERT_TRUE(console->sendUnitCommand(CommandMode::HornHonk, QStringLiteral("x")).has_value());
    // Two open alarms, described by kind and vehicle, and one command starting "horn to vehicle
    // 303".
    const Handover handover = handoverOf(console->alarms().alarmList(), console->commandLog());
    ASSERT_EQ(handover.alarms.size(), 2);
    EXPECT_TRUE(handover.alarms.join(u'|').contains(QStringLiteral("Emergency from vehicle 101")));
    EXPECT_TRUE(
        handover.alarms.join(u'|').contains(QStringLiteral("GPS antenna fault from vehicle 202")));
    ASSERT_EQ(handover.commands.size(), 1);
    EXPECT_TRUE(handover.commands[0].startsWith(QStringLiteral("horn to vehicle 303")))
        << handover.commands[0].toStdString();
    // The text opens with the given name and gives the count in each section's heading.
    const QString text = handover.text(QStringLiteral("Ann"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Left open by Ann:")));
    EXPECT_TRUE(text.contains(QStringLiteral("Open alarms (2):")));
    EXPECT_TRUE(text.contains(QStringLiteral("Unanswered commands (1):")));
}

} // namespace
