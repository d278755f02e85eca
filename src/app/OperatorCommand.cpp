/*
 * Runs the command-line operator change. It checks the name, role and login, then takes the
 * password from a file or twice from the terminal, hashes it and wipes the plain text. It then
 * opens the store, waits on the event loop for the add or remove to be answered, records the
 * change and prints one line. The terminal reader restores the saved settings before returning.
 * Every failure prints a reason to err and gives exit code 1.
 */
#include "app/OperatorCommand.h"

#include "app/StoreWiring.h"
#include "auth/PasswordHash.h"
#include "core/Clock.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <functional>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace mapvale {

namespace opcmd {

// Reads one line from the terminal with echo off. None when there is no
// terminal or it was closed.
std::optional<QString> readHidden(int fd, const char* prompt, std::FILE* err) {
    // When the settings cannot be read, fd is not a usable terminal and no prompt is shown.
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0)
        return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the next prompt starts on its own line while the typed
    // characters stay hidden.
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows: what is typed once the prompt
    // is seen is never flushed away nor echoed.
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0)
        return std::nullopt;
    std::fputs(prompt, err);
    std::fflush(err);
    QByteArray line;
    bool ended = false;
    char c = 0;
    // One byte at a time, so nothing past the newline is taken from the terminal; end of input or
    // a read error ends the loop.
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        line.append(c);
    }
    ::tcsetattr(fd, TCSANOW, &saved);
    // A carriage return before the newline is not taken as part of the password.
    if (line.endsWith('\r'))
        line.chop(1);
    std::optional<QString> text;
    // Input closed with nothing typed gives none; an empty line ended with Enter gives an empty
    // password, left to the caller's checks.
    if (ended || !line.isEmpty())
        text = QString::fromUtf8(line);
    wipe(line);
    return text;
}

// The password typed twice at the terminal (standard input when it is one,
// else the process's terminal).
std::optional<QString> readFromTerminal(const QString& login, std::FILE* err, QString* why) {
    // When standard input is redirected, the controlling terminal is opened instead; only a
    // descriptor opened here is closed again.
    int fd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0 || !::isatty(fd)) {
        if (fd >= 0)
            ::close(fd);
        *why = QStringLiteral("there is no terminal to type the password at; give "
                              "--password-file FILE");
        return std::nullopt;
    }
    const QByteArray first = QStringLiteral("Password for %1: ").arg(login).toUtf8();
    std::optional<QString> password = readHidden(fd, first.constData(), err);
    std::optional<QString> again;
    if (password)
        again = readHidden(fd, "The same password again: ", err);
    if (fd != STDIN_FILENO)
        ::close(fd);
    // When either read failed, or the two differ, no password is returned; the second copy is
    // wiped whenever it was read.
    if (!password || !again) {
        *why = QStringLiteral("the password was not typed");
        password.reset();
    } else if (*password != *again) {
        *why = QStringLiteral("the two passwords differ; nothing was changed");
        wipe(*password);
        password.reset();
    }
    if (again)
        wipe(*again);
    return password;
}

// Runs the store change and waits for its answer on the application's own
// event loop (this is the program's top level, not a nested loop).
QString awaitChange(Store& store, const std::function<quint64()>& change) {
    QString error;
    quint64 asked = 0;
    // Answers whose request id differs from the one change() returned are ignored; the matching
    // one stores its error text, empty on success, and ends the loop.
    QObject::connect(&store, &Store::operatorsChanged,
                     [&](quint64 request, const QString& answer, const QList<Operator>&) {
                         if (request != asked)
                             return;
                         error = answer;
                         QCoreApplication::exit(0);
                     });
    asked = change();
    QCoreApplication::exec();
    return error;
}

} // namespace opcmd

std::optional<QString> readPasswordFile(const QString& path, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // The read is capped at four bytes per allowed character plus two for a line end; e.g. a limit
    // of 64 characters allows 258 bytes.
    QByteArray line = file.readLine(4 * PasswordHash::kMaxPasswordLength + 2);
    // Stripping repeatedly removes both a lone newline and a carriage return with newline.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    QString password = QString::fromUtf8(line);
    wipe(line);
    return password;
}

int runOperatorCommand(const CommandLine& options, std::FILE* out, std::FILE* err) {
    const auto fail = [err](const QString& why) {
        std::fprintf(err, "mapvale: %s\n", qPrintable(why));
        return 1;
    };
    QString login;
    Operator op;
    QByteArray hash;
    if (!options.addOperator.isEmpty()) {
        op.name = options.addOperator.trimmed();
        if (const auto problem = operatorNameProblem(op.name))
            return fail(*problem);
        const std::optional<Role> role = roleFromName(options.role);
        if (!role)
            return fail(QStringLiteral("unknown role \"%1\": give viewer, dispatcher or "
                                       "administrator")
                            .arg(options.role));
        op.role = *role;
        // Without --login the login is made from the name, so a failure then also suggests giving
        // one with --login.
        login = options.login.isEmpty() ? loginFromName(op.name) : options.login;
        if (const auto problem = loginProblem(login))
            return fail(*problem + (options.login.isEmpty()
                                        ? QStringLiteral(" Give one with --login.")
                                        : QString()));
        op.login = normalizedLogin(login);

        QString why;
        std::optional<QString> password = options.passwordFile.isEmpty()
                                              ? opcmd::readFromTerminal(op.login, err, &why)
                                              : readPasswordFile(options.passwordFile, &why);
        if (!password)
            return fail(why);
        // The plain text is wiped on both exits after it was read: a rejected password, and right
        // after hashing.
        if (const auto problem = PasswordHash::problem(*password)) {
            wipe(*password);
            return fail(*problem);
        }
        hash = PasswordHash::hash(*password);
        wipe(*password);
        // An empty hash means hashing failed, and nothing is sent to the store.
        if (hash.isEmpty())
            return fail(QStringLiteral("the password could not be hashed (out of memory?)"));
    } else {
        // Removal needs only the login; no name, role or password is checked.
        op.login = normalizedLogin(options.removeOperator);
    }

    // The one line that says what was done, without the store's notes on
    // opening its database.
    QLoggingCategory::setFilterRules(QStringLiteral("mapvale.*.info=false"));
    SystemClock clock;
    Store store(clock);
    const QString folder = dataFolder(options.dataDir, options.settingsFile);
    // Opening counts as failed when open() returns false or gives no file path; a problem reported
    // with a successful open is printed as a warning and the command goes on.
    if (!store.open(folder) || store.filePath().isEmpty())
        return fail(
            QStringLiteral("no database could be opened in %1: %2").arg(folder, store.problem()));
    if (!store.problem().isEmpty())
        std::fprintf(err, "mapvale: %s\n", qPrintable(store.problem()));

    const bool adding = !options.addOperator.isEmpty();
    const QString error = opcmd::awaitChange(store, [&] {
        return adding ? store.addOperator(op, hash) : store.removeOperator(op.login);
    });
    // The hash is wiped once the store has answered, whether or not the change succeeded.
    wipe(hash);
    if (!error.isEmpty())
        return fail(error);
    // The change is recorded only after the store accepted it, and flush() is called before the
    // process ends.
    store.recordOperatorChange(adding ? QStringLiteral("operator-added")
                                      : QStringLiteral("operator-removed"),
                               op.login, QStringLiteral("command line"));
    store.flush();
    if (adding)
        std::fprintf(out, "mapvale: added operator %s (%s, %s) to %s\n", qPrintable(op.login),
                     qPrintable(op.name), qPrintable(roleName(op.role)),
                     qPrintable(store.filePath()));
    else
        std::fprintf(out, "mapvale: removed operator %s from %s\n", qPrintable(op.login),
                     qPrintable(store.filePath()));
    return 0;
}

} // namespace mapvale
