// `mapvale --add-operator` and `--remove-operator` as a service's setup
// runs them: the program is started as a process on a data folder of its
// own, and what it kept is read back from the database file.

#include "auth/PasswordHash.h"
#include "core/ManualClock.h"
#include "store/Store.h"
#include "support/Pty.h"
#include "support/StoreReads.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace mapvale;

namespace {

// Mixed case, a digit, a hyphen and a space. Every test searches output, history and database
// bytes for this exact text.
const QString kPassword = QStringLiteral("Tr1cky-pass phrase");

struct Outcome {
    // Stays -1 when run() had to kill the process after its timeout.
    int exitCode = -1;
    QString out;
    QString err;
};

class OperatorCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString data() const { return dir.filePath(QStringLiteral("data")); }
    // Each call makes a new numbered file: password-1, then password-2, and so on. The QFile
    // closes at the end of scope, so the contents are on disk before the child reads them.
    QString writePasswordFile(const QByteArray& contents) {
        const QString path = dir.filePath(QStringLiteral("password-%1").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }
    // Appends --data so every run works on this test's own folder. A caller passes its own
    // QProcess to set standard input or a child modifier beforehand. On a 30 s timeout the child
    // is killed and reaped, and the Outcome comes back with exitCode -1 and empty output.
    Outcome run(QStringList arguments, QProcess* process = nullptr) {
        QProcess own;
        QProcess& p = process ? *process : own;
        arguments << QStringLiteral("--data") << data();
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral(MAPVALE_EXECUTABLE), arguments);
        Outcome outcome;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return outcome;
        }
        outcome.exitCode = p.exitCode();
        outcome.out = QString::fromUtf8(p.readAllStandardOutput());
        outcome.err = QString::fromUtf8(p.readAllStandardError());
        return outcome;
    }
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the child's per-user files land
    // there. DISPLAY is removed from the environment.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }
    // Every byte of the database folder's files.
    QByteArray databaseBytes() const {
        // Reads the main SQLite file and its -wal and -shm companions, skipping any that are
        // absent. A password written in plain text to any of them would therefore be found.
        QByteArray all;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile file(data() + u'/' + Store::fileName() + QLatin1String(suffix));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }
    // The operators table as a second connection reads it.
    QStringList storedRows() const {
        // A fresh UUID name lets addDatabase be called on every use. The inner block ends db and
        // query before removeDatabase, so no handle on the connection is still alive. Only the
        // first 9 characters of the hash are kept, "$argon2id", so a row compares without its
        // random part.
        QStringList rows;
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(data() + u'/' + Store::fileName());
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(QStringLiteral(
                "SELECT login, name, role, disabled, hash FROM operators ORDER BY login")));
            while (query.next())
                rows << QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(query.value(0).toString(), query.value(1).toString(),
                                 query.value(2).toString(), query.value(3).toString(),
                                 query.value(4).toString().left(9));
        }
        QSqlDatabase::removeDatabase(name);
        return rows;
    }

    QTemporaryDir dir;
    int files = 0;
};

// The login is made from the display name: "Ann Smith" becomes ann.smith, and "Administrator" is
// stored as administrator. Only the file's first line is the password, and standard output is
// exactly one line.
TEST_F(OperatorCommand, AddsAnOperatorWhosePasswordIsKeptOnlyAsAHash) {
    const QString file = writePasswordFile(kPassword.toUtf8() + "\nsecond line ignored\n");
    const Outcome added = run({QStringLiteral("--add-operator"), QStringLiteral("Ann Smith"),
                               QStringLiteral("--role"), QStringLiteral("Administrator"),
                               QStringLiteral("--password-file"), file});
    ASSERT_EQ(added.exitCode, 0) << qPrintable(added.err);
    EXPECT_TRUE(added.out.startsWith(QStringLiteral("mapvale: added operator ann.smith (Ann "
                                                    "Smith, administrator)")))
        << qPrintable(added.out);
    EXPECT_EQ(added.out.count(u'\n'), 1);
    EXPECT_EQ(storedRows(),
              QStringList{QStringLiteral("ann.smith|Ann Smith|administrator|0|$argon2id")});
    EXPECT_FALSE(added.out.contains(kPassword));
    EXPECT_FALSE(added.err.contains(kPassword));
    EXPECT_FALSE(databaseBytes().contains(kPassword.toUtf8()));

    // The console signs the operator in with that password, and the
    // history says who was added, without the password.
    ManualClock clock;
    // A store opened in-process on the same folder must accept the upper-case login ANN.SMITH with
    // the password that came from the file.
    Store store(clock);
    ASSERT_TRUE(store.open(data()));
    SignInAnswer answer;
    bool answered = false;
    QObject::connect(&store, &Store::signInAnswered, [&](quint64, const SignInAnswer& a) {
        answer = a;
        answered = true;
    });
    store.signIn(QStringLiteral("ANN.SMITH"), kPassword);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    ASSERT_TRUE(answer.op.has_value()) << qPrintable(answer.refusal);
    EXPECT_EQ(answer.op->role, Role::Administrator);
    // A limit of 100 takes in all of the history these commands wrote. No event's details may hold
    // the password.
    HistoryFilter all;
    all.limit = 100;
    const QList<HistoryEvent> events = test::readHistory(store, all);
    QStringList kinds;
    for (const HistoryEvent& event : events) {
        kinds << event.kind;
        EXPECT_FALSE(QJsonDocument(event.details).toJson().contains(kPassword.toUtf8()));
    }
    EXPECT_TRUE(kinds.contains(QStringLiteral("operator-added"))) << qPrintable(kinds.join(u','));
}

// Ann is the only administrator, so removing her fails with a reason. The login given as DJ is
// then removed as "dj", which leaves one row.
TEST_F(OperatorCommand, RemovesAnOperatorButNeverTheLastAdministrator) {
    const QString file = writePasswordFile(kPassword.toUtf8());
    ASSERT_EQ(
        run({QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
             QStringLiteral("administrator"), QStringLiteral("--password-file"), file})
            .exitCode,
        0);
    ASSERT_EQ(
        run({QStringLiteral("--add-operator"), QStringLiteral("Dee Jones"),
             QStringLiteral("--role"), QStringLiteral("dispatcher"), QStringLiteral("--login"),
             QStringLiteral("DJ"), QStringLiteral("--password-file"), file})
            .exitCode,
        0);
    const Outcome last = run({QStringLiteral("--remove-operator"), QStringLiteral("ann")});
    EXPECT_NE(last.exitCode, 0);
    EXPECT_TRUE(last.err.contains(QStringLiteral("last administrator"))) << qPrintable(last.err);
    const Outcome removed = run({QStringLiteral("--remove-operator"), QStringLiteral("dj")});
    EXPECT_EQ(removed.exitCode, 0) << qPrintable(removed.err);
    EXPECT_EQ(removed.out.count(u'\n'), 1);
    EXPECT_EQ(storedRows().size(), 1);
}

// Each case must exit non-zero, give its reason on standard error and print nothing on standard
// output. Once all have run, no operator row exists.
TEST_F(OperatorCommand, RefusesWhatItCannotUseWithTheReason) {
    const QString good = writePasswordFile(kPassword.toUtf8());
    // A file holding only a newline has an empty first line, which is the "password is empty"
    // case.
    const QString empty = writePasswordFile("\n");
    const struct {
        const char* what;
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {"no role", {QStringLiteral("--add-operator"), QStringLiteral("Ann")}, "--role"},
        {"unknown role",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("boss"), QStringLiteral("--password-file"), good},
         "unknown role"},
        {"bad login",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("viewer"), QStringLiteral("--login"), QStringLiteral("a b"),
          QStringLiteral("--password-file"), good},
         "login"},
        {"empty password",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("viewer"), QStringLiteral("--password-file"), empty},
         "password is empty"},
        {"missing file",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("viewer"), QStringLiteral("--password-file"),
          dir.filePath(QStringLiteral("none"))},
         "cannot read the password file"},
        {"password on the command line",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("viewer"), QStringLiteral("--password"), kPassword},
         "password"},
        {"no terminal",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("viewer")},
         "--password-file"},
        {"role alone", {QStringLiteral("--role"), QStringLiteral("viewer")}, "--add-operator"},
        {"with a console",
         {QStringLiteral("--add-operator"), QStringLiteral("Ann"), QStringLiteral("--role"),
          QStringLiteral("viewer"), QStringLiteral("--headless")},
         "run no console"},
        {"unknown login",
         {QStringLiteral("--remove-operator"), QStringLiteral("zed")},
         "no operator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess process;
        // No terminal: standard input is empty and there is no /dev/tty
        // for a process without a controlling terminal.
        process.setStandardInputFile(QProcess::nullDevice());
        // setsid in the child starts a new session with no controlling terminal. Opening /dev/tty
        // then fails, so the cases that would prompt must refuse instead.
        process.setChildProcessModifier([] { ::setsid(); });
        const Outcome outcome = run(c.arguments, &process);
        EXPECT_NE(outcome.exitCode, 0);
        EXPECT_TRUE(outcome.err.contains(QLatin1String(c.reason))) << qPrintable(outcome.err);
        EXPECT_FALSE(outcome.out.contains(kPassword));
        EXPECT_TRUE(outcome.out.isEmpty()) << qPrintable(outcome.out);
    }
    EXPECT_TRUE(storedRows().isEmpty());
}

// The password is typed twice through a pseudo-terminal. A match exits 0, a mismatch exits 1, and
// neither may show the password on stderr, on stdout or in what the terminal echoed.
TEST_F(OperatorCommand, ReadsThePasswordTwiceFromTheTerminal) {
    const struct {
        const char* what;
        QByteArray second;
        int exitCode;
    } cases[] = {{"same", kPassword.toUtf8(), 0}, {"different", "something else", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Pty pty;
        ASSERT_TRUE(pty.isValid()) << qPrintable(pty.errorString());
        QProcess process;
        process.setProcessEnvironment(environment());
        // The pty slave as standard input gives the child a terminal to prompt on. The login vic
        // comes from the name Vic.
        process.setStandardInputFile(pty.slavePath());
        process.start(QStringLiteral(MAPVALE_EXECUTABLE),
                      {QStringLiteral("--add-operator"), QStringLiteral("Vic"),
                       QStringLiteral("--role"), QStringLiteral("viewer"), QStringLiteral("--data"),
                       data()});
        QByteArray err;
        // Collects stderr into err until the prompt shows up. err keeps growing across both
        // prompts, so the second wait also sees the first prompt's text.
        const auto waitFor = [&](const char* prompt) {
            return QTest::qWaitFor(
                [&] {
                    // Waiting up to 50 ms for output on each check lets the child's stderr be read
                    // while qWaitFor loops.
                    process.waitForReadyRead(50);
                    err += process.readAllStandardError();
                    return err.contains(prompt);
                },
                10000);
        };
        ASSERT_TRUE(waitFor("Password for vic: ")) << err.constData();
        ASSERT_TRUE(pty.writeMaster(kPassword.toUtf8() + '\n'));
        ASSERT_TRUE(waitFor("again: ")) << err.constData();
        ASSERT_TRUE(pty.writeMaster(c.second + '\n'));
        ASSERT_TRUE(process.waitForFinished(30000));
        err += process.readAllStandardError();
        const QByteArray out = process.readAllStandardOutput();
        EXPECT_EQ(process.exitCode(), c.exitCode) << err.constData();
        EXPECT_FALSE(err.contains(kPassword.toUtf8()));
        EXPECT_FALSE(out.contains(kPassword.toUtf8()));
        // What the master reads back is what the terminal echoed, and the password must not be in
        // it.
        EXPECT_FALSE(pty.readMaster().contains(kPassword.toUtf8())) << "echoed";
    }
    // Only the "same" case stored a row; the mismatch left nothing behind.
    EXPECT_EQ(storedRows(), QStringList{QStringLiteral("vic|Vic|viewer|0|$argon2id")});
}

} // namespace
