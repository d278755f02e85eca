#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QSqlDatabase;
class QSqlError;

namespace mapvale {

// Where the store is kept when it is not the SQLite file in the data
// folder: a PostgreSQL database, named by a URL of libpq's form
//   postgresql://[user@]host[:port]/database[?sslmode=...&sslrootcert=...]
// The host may be a folder holding the server's socket, percent-encoded
// (postgresql://%2Frun%2Fpostgresql/mapvale) or as ?host=/run/postgresql.
// The password comes from a file of its own (StoreLocation::password), never
// from the settings; one in the URL is refused, so that no URL the console
// writes to its log or shows can hold one.
struct StoreLocation {
    QString host;  // a host name, an address, or a socket folder (starts with '/')
    int port = -1; // -1: the driver's default
    QString database;
    QString user;     // empty: the driver's default (the system user's name)
    QString password; // from a password file; never shown
    // Connection options for the driver, "sslmode=verify-full;sslrootcert=..."
    QString options;

    bool isSet() const { return !database.isEmpty(); }
    // The URL without the password, for the log and the operator.
    QString display() const;
};

// True when text names a PostgreSQL database rather than a folder.
bool isDatabaseUrl(const QString& text);
// Reads a postgresql:// URL; nullopt and *why (for the operator) when it is
// not one this console can use.
std::optional<StoreLocation> parseDatabaseUrl(const QString& url, QString* why);

// What differs between the engines the store runs on. Every statement the
// store runs is written once; what one engine says differently is said
// here, and only here.
//
// The schema steps are written as SQLite takes them (the SQLite files of
// every earlier version were made by them, so they stay word for word);
// schema() gives a step as PostgreSQL takes it: 64-bit integers, doubles,
// BYTEA, identity ids, no WITHOUT ROWID, ON CONFLICT DO NOTHING. The same
// steps thus make the same tables, columns, keys and indexes on both.
class SqlDialect {
public:
    enum class Engine { SQLite, PostgreSQL };
    explicit SqlDialect(Engine engine = Engine::SQLite) : m_engine(engine) {}

    Engine engine() const { return m_engine; }
    bool isPostgres() const { return m_engine == Engine::PostgreSQL; }
    // Qt's driver: QSQLITE or QPSQL.
    QString driverName() const;
    QString name() const;

    // One statement of a schema step, as this engine takes it.
    QString schema(const QString& statement) const;
    // Statements run on each new connection.
    QStringList connectionSetup() const;
    // The statement that makes the next commits durable (full) or as the
    // connection made them (not full); empty when the engine's commits are
    // durable already.
    QString durability(bool full) const;
    // A column compared so that the planner does not search by its index
    // ("+kind" in SQLite); PostgreSQL picks by its statistics.
    QString unindexed(const QString& column) const;
    // A write that changes nothing but is refused where writing is.
    QString writeProbe() const;
    // The statement that checks a table's pages; empty when the engine
    // checks its own.
    QString quickCheck(const QString& table) const;

    // The database refuses writes: a read-only file (SQLite), or a role
    // that may only read or a read-only server (PostgreSQL).
    bool isReadOnly(const QSqlError& error) const;

    // Gives the connection its host, database, user, password and options.
    static void configure(QSqlDatabase& db, const StoreLocation& location);

private:
    Engine m_engine;
};

} // namespace mapvale
