#pragma once

#include <QString>
#include <QTemporaryDir>

namespace mapvale::test {

// A PostgreSQL server of the test's own: a cluster made by initdb in a
// temporary folder, started with pg_ctl, listening only on a Unix socket in
// that folder (no TCP port), with fsync off. The programs are found in
// PostgreSQL's own folder (/usr/lib/postgresql/<version>/bin). initdb and
// postgres refuse to run as root: a test run by root runs them as the
// "postgres" system user, which owns the folder. The server is stopped and
// the folder removed when the object goes.
//
// The cluster's superuser is "postgres"; local connections are trusted,
// except for the roles given a password by addPasswordRole(), which must
// give it.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The folder of initdb, pg_ctl and postgres; empty when PostgreSQL is
    // not installed.
    static QString binDir();

    // Makes the cluster (the first time) and starts the server; false, and
    // why in error(), when it could not.
    bool start();
    // Stops the server (fast shutdown) and waits for it to end.
    void stop();
    bool isRunning() const;
    QString error() const { return m_error; }
    // The server's log so far.
    QByteArray log() const;

    // The folder of the server's socket (the "host" libpq is given).
    QString socketDir() const { return m_socketDir; }
    int port() const { return 5432; }
    static QString superuser() { return QStringLiteral("postgres"); }
    // postgresql://user@<socket folder, percent-encoded>/database
    QString url(const QString& database, const QString& user = QStringLiteral("postgres")) const;

    // Runs SQL as the superuser on a database (statements separated by ';'
    // one at a time); false, and why in error(), on the first that fails.
    bool execute(const QString& sql, const QString& database = QStringLiteral("postgres"));
    // A new empty database; its name is returned, empty when it failed.
    QString createDatabase();
    // Makes a login role that must give its password over the socket
    // (scram-sha-256), before start().
    void addPasswordRole(const QString& role);

    // The server shared by the tests of this process: started on first use
    // and stopped when the process ends. Tests each take a database of
    // their own from it. Null, after a test failure saying why, when it
    // cannot start.
    static PostgresServer* shared();

private:
    bool run(const QString& program, const QStringList& arguments, QString* output);
    bool initCluster();

    QTemporaryDir m_dir;
    QString m_dataDir;
    QString m_socketDir;
    QString m_error;
    QStringList m_passwordRoles;
    bool m_initialized = false;
    bool m_asPostgresUser = false;
    int m_nextDatabase = 0;
};

} // namespace mapvale::test
