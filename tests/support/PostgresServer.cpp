/*
 * Runs a throwaway PostgreSQL cluster for tests. On first use, start() calls initCluster(), which
 * picks the newest installed server through binDir() and runs initdb into the temporary folder.
 * initCluster() then appends socket-only, non-durable settings and writes a pg_hba.conf from the
 * roles registered with addPasswordRole(); pg_ctl then starts the server. run() executes every
 * server program, through runuser as the postgres user when the test runs as root. execute() and
 * createDatabase() reach the running server over its Unix socket with Qt SQL, and shared() keeps
 * one server for the whole process.
 */
#include "support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace mapvale::test {

namespace {

// The version in a folder name such as /usr/lib/postgresql/15/bin.
int postgresVersion(const QString& folder) {
    // A folder name that is not a number gives 0, so it never beats a numbered one.
    return QDir(folder).dirName().toInt();
}

} // namespace

// The socket goes in the temporary folder itself, and the cluster in its data subfolder.
PostgresServer::PostgresServer() {
    m_dataDir = m_dir.filePath(QStringLiteral("data"));
    m_socketDir = m_dir.path();
    // Decided once at construction: a root effective user makes run() and initCluster() act as the
    // postgres user.
    m_asPostgresUser = ::geteuid() == 0;
}

PostgresServer::~PostgresServer() {
    stop();
}

QString PostgresServer::binDir() {
    // The newest version installed; pg_config (libpq's) names the client's
    // folder, not the server's, on Debian.
    QString best;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    // A version folder counts only when its bin has both initdb and pg_ctl. Among those, the
    // highest number wins; for example, 13 and 15 give .../15/bin.
    for (const QString& version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/pg_ctl")) &&
            (best.isEmpty() || postgresVersion(root.filePath(version)) > postgresVersion(best)))
            best = root.filePath(version);
    }
    return best.isEmpty() ? QString() : best + QStringLiteral("/bin");
}

bool PostgresServer::run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    // "runuser -u postgres -- program arguments" runs the program as the postgres user, which
    // initCluster() has made owner of the folder.
    if (m_asPostgresUser)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                  QStringLiteral("--"), program} +
                          arguments);
    else
        process.start(program, arguments);
    // Allows two minutes per program. The output is read even on timeout, so the caller can show
    // what was printed.
    const bool finished = process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        *output += QStringLiteral("\n(did not finish)");
        return false;
    }
    // Success needs a normal exit with code 0; a crash or any non-zero code is a failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresServer::initCluster() {
    const QString bin = binDir();
    if (bin.isEmpty()) {
        m_error = QStringLiteral("PostgreSQL's server programs (initdb, pg_ctl) are not "
                                 "installed under /usr/lib/postgresql: install the Debian "
                                 "package postgresql (scripts/setup.sh test)");
        return false;
    }
    // Checked before chown and initdb, since both need the folder.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return false;
    }
    if (m_asPostgresUser) {
        const passwd* user = ::getpwnam("postgres");
        if (!user) {
            m_error = QStringLiteral("run as root, and there is no \"postgres\" user to run the "
                                     "server as");
            return false;
        }
        // Only the top folder is handed over, before initdb creates anything inside it, so what
        // initdb then makes as postgres belongs to postgres.
        if (::chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            m_error = QStringLiteral("cannot give %1 to the postgres user").arg(m_dir.path());
            return false;
        }
    }
    QString output;
    // The cluster is created with trust authentication for everyone; password roles are restricted
    // afterwards through pg_hba.conf. --no-sync skips flushing the new files to disk.
    if (!run(bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_dataDir, QStringLiteral("-U"), superuser(),
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
             &output)) {
        m_error = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    // Only the socket, in the test's own folder; nothing is made durable.
    QFile conf(m_dataDir + QStringLiteral("/postgresql.conf"));
    QFile hba(m_dataDir + QStringLiteral("/pg_hba.conf"));
    // postgresql.conf is appended to, so these settings follow initdb's own. pg_hba.conf is
    // replaced entirely.
    if (!conf.open(QIODevice::Append) || !hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write the cluster's configuration");
        return false;
    }
    // An empty listen_addresses turns TCP off, so the port only names the socket file in the
    // socket folder.
    conf.write(QStringLiteral("listen_addresses = ''\n"
                              "unix_socket_directories = '%1'\n"
                              "port = %2\n"
                              "fsync = off\n"
                              "synchronous_commit = off\n"
                              "full_page_writes = off\n"
                              "password_encryption = 'scram-sha-256'\n")
                   .arg(m_socketDir)
                   .arg(port())
                   .toUtf8());
    // PostgreSQL uses the first matching pg_hba.conf line, so the per-role scram lines must come
    // before the catch-all trust line. Only roles added before this first start are written.
    for (const QString& role : std::as_const(m_passwordRoles))
        hba.write(QStringLiteral("local all %1 scram-sha-256\n").arg(role).toUtf8());
    hba.write("local all all trust\n");
    // Reached only on full success, so start() calls initCluster() again after any failure.
    m_initialized = true;
    return true;
}

void PostgresServer::addPasswordRole(const QString& role) {
    m_passwordRoles << role;
}

bool PostgresServer::start() {
    // Cleared so error() describes only this attempt.
    m_error.clear();
    if (!m_initialized && !initCluster())
        return false;
    QString output;
    // -w waits until the server accepts connections, for at most 60 s (-t). On failure, the server
    // log is added to the error alongside pg_ctl's output.
    if (!run(binDir() + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), m_dataDir, QStringLiteral("-l"),
              m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
              QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
             &output)) {
        m_error =
            QStringLiteral("pg_ctl start failed: %1\n%2").arg(output, QString::fromUtf8(log()));
        return false;
    }
    return true;
}

bool PostgresServer::isRunning() const {
    // Judged by the postmaster.pid file that the server keeps in its data folder while it runs,
    // not by a process handle.
    return QFile::exists(m_dataDir + QStringLiteral("/postmaster.pid"));
}

void PostgresServer::stop() {
    // Signalled directly rather than through pg_ctl: this also runs when the
    // process ends, after the application object is gone.
    QFile pidFile(m_dataDir + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    // The first line of postmaster.pid is the server's process id. A missing or unreadable value
    // gives 0, and nothing is signalled.
    const pid_t pid = static_cast<pid_t>(pidFile.readLine().trimmed().toLong());
    pidFile.close();
    // SIGINT asks PostgreSQL for a fast shutdown. The loop then polls up to 600 times at 50 ms,
    // about 30 s, until the process is gone or its pid file is removed.
    if (pid <= 0 || ::kill(pid, SIGINT) != 0)
        return;
    // Fast shutdown: the server ends its sessions and removes its pid file.
    for (int i = 0; i < 600 && ::kill(pid, 0) == 0 && pidFile.exists(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

QByteArray PostgresServer::log() const {
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    // Empty until pg_ctl has created the log file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString PostgresServer::url(const QString& database, const QString& user) const {
    // The socket folder goes percent-encoded in the host position; for example, /tmp/x becomes
    // %2Ftmp%2Fx.
    return QStringLiteral("postgresql://%1@%2/%3")
        .arg(user, QString::fromLatin1(QUrl::toPercentEncoding(m_socketDir)), database);
}

bool PostgresServer::execute(const QString& sql, const QString& database) {
    // Each call gets a connection name of its own, so it never clashes with any other Qt SQL
    // connection.
    const QString name = QStringLiteral("pg-test-") + QUuid::createUuid().toString();
    bool ok = true;
    {
        // The handle lives in this inner block so that it is destroyed before removeDatabase()
        // drops the connection by name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        // A host name that is a folder makes the PostgreSQL client connect over the Unix socket in
        // it, with the port naming the socket file.
        db.setHostName(m_socketDir);
        db.setPort(port());
        db.setDatabaseName(database);
        db.setUserName(superuser());
        if (!db.open()) {
            m_error = db.lastError().text();
            ok = false;
        } else {
            QSqlQuery query(db);
            // Splits on every ';' with no regard to quoting. Pieces that are blank after trimming
            // are skipped.
            for (const QString& statement : sql.split(u';', Qt::SkipEmptyParts)) {
                if (statement.trimmed().isEmpty())
                    continue;
                // Stops at the first failing statement; the statements before it stay executed.
                if (!query.exec(statement)) {
                    m_error = QStringLiteral("%1: %2").arg(statement, query.lastError().text());
                    ok = false;
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QString PostgresServer::createDatabase() {
    // Names count up from test_1 for each server object, and a name is used in the SQL as it is,
    // without quotes.
    const QString name = QStringLiteral("test_%1").arg(++m_nextDatabase);
    return execute(QStringLiteral("CREATE DATABASE %1").arg(name)) ? name : QString();
}

PostgresServer* PostgresServer::shared() {
    // Function-local statics: the server lives until the process ends, and its destructor then
    // calls stop().
    static std::unique_ptr<PostgresServer> server;
    static QString failure;
    // Only one attempt per process: after a failure, every later call reports the cached reason
    // instead of starting again.
    if (!server && failure.isEmpty()) {
        auto starting = std::make_unique<PostgresServer>();
        if (starting->start())
            server = std::move(starting);
        else
            failure = starting->error();
    }
    if (!server)
        ADD_FAILURE() << "the tests' PostgreSQL server did not start: " << failure.toStdString();
    return server.get();
}

} // namespace mapvale::test
