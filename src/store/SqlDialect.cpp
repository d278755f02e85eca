/*
 * Reads PostgreSQL connection URLs into a StoreLocation and adapts the store's SQL to the back end
 * in use. parseDatabaseUrl splits the URL by hand into user, host, port, database and query
 * parameters. It refuses passwords and unknown parameters, and writes the allowed parameters as a
 * semicolon-separated option string. display writes a location back out as a URL, and configure
 * hands it to a QSqlDatabase. SqlDialect's methods pick PostgreSQL or SQLite text through
 * isPostgres(): schema rewrites SQLite table definitions, and the rest give connection set-up,
 * durability, a write probe, an integrity check and a test for read-only errors.
 */
#include "store/SqlDialect.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

namespace mapvale {

namespace dialect {

// The URL's parameters passed on to the driver; anything else is refused
// (a typing error would otherwise go unnoticed).
const char* const kConnectParameters[] = {"sslmode", "sslrootcert",     "sslcert",         "sslkey",
                                          "sslcrl",  "connect_timeout", "application_name"};
// The only values sslmode may take; parseDatabaseUrl checks against this list.
const char* const kSslModes[] = {"disable", "allow",     "prefer",
                                 "require", "verify-ca", "verify-full"};

} // namespace dialect

QString StoreLocation::display() const {
    // No password is ever written, since a location parsed here never takes one from the URL.
    QString url = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        url += QString::fromUtf8(QUrl::toPercentEncoding(user)) + u'@';
    // A host made only of hex digits, colons and dots, with at least one colon, is bracketed as an
    // IPv6 address. Any other host is percent-encoded, so a socket folder /run/postgresql shows as
    // %2Frun%2Fpostgresql.
    static const QRegularExpression v6(QStringLiteral("^[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*$"));
    if (v6.match(host).hasMatch())
        url += u'[' + host + u']';
    else
        url += QString::fromUtf8(QUrl::toPercentEncoding(host));
    // A port of zero or less is left out.
    if (port > 0)
        url += u':' + QString::number(port);
    url += u'/' + QString::fromUtf8(QUrl::toPercentEncoding(database));
    return url;
}

bool isDatabaseUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.startsWith(u"postgresql://", Qt::CaseInsensitive) ||
           trimmed.startsWith(u"postgres://", Qt::CaseInsensitive);
}

std::optional<StoreLocation> parseDatabaseUrl(const QString& url, QString* why) {
    const auto fail = [why](const QString& problem) {
        if (why)
            *why = problem;
        return std::nullopt;
    };
    const QString text = url.trimmed();
    if (!isDatabaseUrl(text))
        return fail(QStringLiteral("a central store is named by a URL that begins with "
                                   "postgresql://"));
    // isDatabaseUrl has already ensured a "://", so everything after it is kept.
    QString rest = text.mid(text.indexOf(u"://") + 3);
    QString queryText;
    // The query is split off first, so a '/' or '@' inside a parameter cannot affect the authority
    // or the database.
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        queryText = rest.mid(mark + 1);
        rest.truncate(mark);
    }
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    StoreLocation location;
    // The database is everything after the first '/', percent-decoded; it is empty when there is
    // no '/'.
    location.database =
        QUrl::fromPercentEncoding(slash < 0 ? QByteArray() : rest.mid(slash + 1).toUtf8());
    QString hostPort = authority;
    // The last '@' splits the user from the host, so "a@b@host" gives the user "a@b".
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QString userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        // Any ':' in the user part counts as a password, even an empty one.
        if (userInfo.contains(u':'))
            return fail(QStringLiteral("the URL holds a password: give the password in a file "
                                       "of its own ([Store] PasswordFile) instead"));
        location.user = QUrl::fromPercentEncoding(userInfo.toUtf8());
    }
    // host[:port]; [v6 address][:port]
    QString host = hostPort;
    QString portText;
    // "[::1]:5433" gives the host "::1" and the port "5433"; without brackets, the last ':' splits
    // off the port.
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return fail(QStringLiteral("the address in the URL has no closing ']'"));
        host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return fail(QStringLiteral("the URL has text after its address"));
        portText = after.mid(1);
    } else if (const qsizetype colon = hostPort.lastIndexOf(u':'); colon >= 0) {
        host = hostPort.left(colon);
        portText = hostPort.mid(colon + 1);
    }
    location.host = QUrl::fromPercentEncoding(host.toUtf8());
    // Without port text, location.port keeps the value StoreLocation gives it.
    if (!portText.isEmpty()) {
        bool number = false;
        location.port = portText.toInt(&number);
        if (!number || location.port < 1 || location.port > 65535)
            return fail(QStringLiteral("the port in the URL is not a number from 1 to 65535"));
    }
    QStringList options;
    const QUrlQuery query(queryText);
    for (const auto& [rawKey, rawValue] : query.queryItems(QUrl::FullyDecoded)) {
        const QString& key = rawKey;
        const QString& value = rawValue;
        // ';' is the separator options are joined with below, so it is refused inside a value,
        // along with newline and NUL.
        if (value.contains(u';') || value.contains(u'\n') || value.contains(u'\0'))
            return fail(QStringLiteral("the URL's %1 holds a character it may not").arg(key));
        // host= replaces the host taken from the authority; both are checked for emptiness only
        // after the loop.
        if (key == u"host") {
            location.host = value;
            continue;
        }
        if (key == u"password")
            return fail(QStringLiteral("the URL holds a password: give the password in a file "
                                       "of its own ([Store] PasswordFile) instead"));
        // Checks the key against the fixed list; host was already handled above.
        bool known = false;
        for (const char* name : dialect::kConnectParameters)
            known = known || key == QLatin1String(name);
        if (!known)
            return fail(QStringLiteral("the URL's parameter \"%1\" is not one the console "
                                       "knows (it knows sslmode, sslrootcert, sslcert, sslkey, "
                                       "sslcrl, connect_timeout, application_name)")
                            .arg(key));
        if (key == u"sslmode") {
            bool mode = false;
            for (const char* name : dialect::kSslModes)
                mode = mode || value == QLatin1String(name);
            if (!mode)
                return fail(QStringLiteral("sslmode \"%1\" is not one of disable, allow, "
                                           "prefer, require, verify-ca, verify-full")
                                .arg(value));
        }
        // libpq's own quoting: a value in single quotes, \ and ' escaped.
        QString quoted = value;
        // For example, the value a'b becomes 'a\'b'.
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        options << QStringLiteral("%1='%2'").arg(key, quoted);
    }
    // These checks run after the query, so a host= parameter can still supply a host that the
    // authority left empty.
    if (location.database.isEmpty())
        return fail(QStringLiteral("the URL names no database (postgresql://host/database)"));
    if (location.host.isEmpty())
        return fail(QStringLiteral("the URL names no host (postgresql://host/database, or the "
                                   "server's socket folder as %2Frun%2Fpostgresql)"));
    location.options = options.join(u';');
    return location;
}

QString SqlDialect::driverName() const {
    return isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
}

QString SqlDialect::name() const {
    return isPostgres() ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

// Rules run in order on the whole statement. The id rule comes first, so "id INTEGER PRIMARY KEY"
// is replaced as a whole before the plain INTEGER rule runs. For example, "CREATE TABLE t (id
// INTEGER PRIMARY KEY, ms INTEGER) WITHOUT ROWID" becomes "CREATE TABLE t (id BIGINT GENERATED BY
// DEFAULT AS IDENTITY PRIMARY KEY, ms BIGINT)". The anchored INSERT rule matches across lines, so
// ON CONFLICT DO NOTHING is added at the very end.
QString SqlDialect::schema(const QString& statement) const {
    if (!isPostgres())
        return statement;
    // Each rule below is the whole of what the schema steps need; a step
    // that needs another adds it here.
    static const struct {
        QRegularExpression pattern;
        QString replacement;
    } rules[] = {
        // An id SQLite numbers by itself (its rowid) when none is given.
        {QRegularExpression(QStringLiteral("\\bid INTEGER PRIMARY KEY\\b")),
         QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")},
        // SQLite's integers are 64 bits (times are milliseconds).
        {QRegularExpression(QStringLiteral("\\bINTEGER\\b")), QStringLiteral("BIGINT")},
        {QRegularExpression(QStringLiteral("\\bREAL\\b")), QStringLiteral("DOUBLE PRECISION")},
        {QRegularExpression(QStringLiteral("\\bBLOB\\b")), QStringLiteral("BYTEA")},
        {QRegularExpression(QStringLiteral("\\s*\\bWITHOUT ROWID\\b")), QString()},
        {QRegularExpression(QStringLiteral("^\\s*INSERT OR IGNORE INTO (.*)$"),
                            QRegularExpression::DotMatchesEverythingOption),
         QStringLiteral("INSERT INTO \\1 ON CONFLICT DO NOTHING")},
    };
    QString result = statement;
    // QString::replace with a pattern replaces every match, and \1 in the replacement stands for
    // the captured table and values.
    for (const auto& rule : rules)
        result.replace(rule.pattern, rule.replacement);
    return result;
}

QStringList SqlDialect::connectionSetup() const {
    // PostgreSQL needs no statements per connection here.
    if (isPostgres())
        return {};
    return {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL"),
            // History pages are read through the mapping, without a copy per page.
            QStringLiteral("PRAGMA mmap_size=268435456"),
            // A file that is not a database fails on its first read.
            QStringLiteral("SELECT count(*) FROM sqlite_master")};
}

QString SqlDialect::durability(bool full) const {
    if (isPostgres())
        return {};
    // NORMAL is the same level that connectionSetup sets; full raises it to FULL.
    return full ? QStringLiteral("PRAGMA synchronous=FULL")
                : QStringLiteral("PRAGMA synchronous=NORMAL");
}

QString SqlDialect::unindexed(const QString& column) const {
    // On SQLite, a unary + before a column keeps the query planner from using an index on it;
    // PostgreSQL gets the plain column.
    return isPostgres() ? column : u'+' + column;
}

QString SqlDialect::writeProbe() const {
    // SQLite: asks for the write lock (BEGIN IMMEDIATE passes in WAL mode).
    return isPostgres() ? QStringLiteral("DELETE FROM schema_version WHERE false")
                        : QStringLiteral("DELETE FROM schema_version WHERE 0");
}

QString SqlDialect::quickCheck(const QString& table) const {
    // Empty on PostgreSQL, where there is no such check to run.
    return isPostgres() ? QString() : QStringLiteral("PRAGMA quick_check(%1)").arg(table);
}

bool SqlDialect::isReadOnly(const QSqlError& error) const {
    const QString code = error.nativeErrorCode();
    if (isPostgres())
        // insufficient_privilege, read_only_sql_transaction
        return code == u"42501" || code == u"25006";
    // SQLITE_READONLY, whatever its extended code.
    bool number = false;
    const int value = code.toInt(&number);
    // Masking the low 8 bits turns any extended code into its primary code; the driver's text
    // containing "readonly" also counts.
    return (number && (value & 0xff) == 8) || error.databaseText().contains(u"readonly");
}

void SqlDialect::configure(QSqlDatabase& db, const StoreLocation& location) {
    db.setHostName(location.host);
    // Port, user and password are set only when given, so otherwise the driver's defaults apply.
    if (location.port > 0)
        db.setPort(location.port);
    db.setDatabaseName(location.database);
    if (!location.user.isEmpty())
        db.setUserName(location.user);
    if (!location.password.isEmpty())
        db.setPassword(location.password);
    // A server that does not answer is given up after a while rather than
    // waited for as long as TCP would.
    QString options = location.options;
    // Adds connect_timeout=10 unless the options already set one, with a ';' before it only when
    // other options are present.
    if (!options.contains(QLatin1String("connect_timeout=")))
        options += (options.isEmpty() ? QString() : QStringLiteral(";")) +
                   QStringLiteral("connect_timeout=10");
    db.setConnectOptions(options);
}

} // namespace mapvale
