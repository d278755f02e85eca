/*
 * Parses the console's arguments into a CommandLine, then checks them one after another; each
 * check runs only while no error is set, so the first problem found is the one reported. The
 * option values, the help and version flags, and the help text are filled in even when an error is
 * set, so a caller can still show help. Each check* helper returns an empty string when the value
 * passes and a message otherwise. The path checks use stat(), so a path that does not exist yet
 * passes and only an existing file of the wrong kind is refused.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace mapvale {

namespace {

// The port must name a serial device: an absolute path that is a character
// device, or one that does not exist yet (an adapter plugged in later is
// opened when it appears). An empty value never falls back to the stored
// port.
QString checkPort(const QString& port) {
    // Only whitespace, such as "  ", counts as empty.
    if (port.trimmed().isEmpty())
        return QStringLiteral("--port needs a serial device, for example /dev/ttyUSB0");
    // A relative path is refused before stat, so it is never looked up relative to the working
    // folder.
    if (!port.startsWith(QLatin1Char('/')))
        return QStringLiteral("--port needs the full path of a serial device, not \"%1\"")
            .arg(port);
    struct stat info {};
    // A failed stat, for example a device not plugged in yet, passes. stat follows symbolic links,
    // so a link to a character device passes too, while an existing regular file such as /tmp/x is
    // refused.
    if (::stat(QFile::encodeName(port).constData(), &info) == 0 && !S_ISCHR(info.st_mode))
        return QStringLiteral("--port %1 is not a serial device").arg(port);
    return {};
}

// The settings file must be a regular file or a path to create one: a FIFO
// would hang the start-up, a folder or device makes no store.
QString checkSettingsFile(const QString& file) {
    // Unlike the port, the name is not trimmed, so "  " passes this test.
    if (file.isEmpty())
        return QStringLiteral("--settings needs a file name");
    struct stat info {};
    // A folder or a FIFO at this path is refused; a missing file passes and is created later.
    if (::stat(QFile::encodeName(file).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return QStringLiteral("--settings %1 is not a regular file").arg(file);
    return {};
}

// The capture is appended to a regular file, or to a new one.
QString checkCaptureFile(const QString& file) {
    if (file.isEmpty())
        return QStringLiteral("--capture needs a file name");
    struct stat info {};
    // Same test as the settings file: a missing file passes, an existing one must be regular.
    if (::stat(QFile::encodeName(file).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return QStringLiteral("--capture %1 is not a regular file").arg(file);
    return {};
}

// The operator options go together and with nothing that runs a console.
QString checkOperatorOptions(bool add, bool remove, bool role, bool login, bool passwordFile,
                             const CommandLine& result) {
    // Both flags together are refused before their values are looked at.
    if (add && remove)
        return QStringLiteral("give --add-operator or --remove-operator, not both");
    // The name is trimmed by the caller, so --add-operator "  " is refused here.
    if (add && result.addOperator.isEmpty())
        return QStringLiteral("--add-operator needs the operator's name");
    if (remove && result.removeOperator.isEmpty())
        return QStringLiteral("--remove-operator needs the operator's login");
    if (add && !role)
        return QStringLiteral("--add-operator needs --role viewer, dispatcher or administrator");
    // For example, --role viewer given alone is refused.
    if (!add && (role || login || passwordFile))
        return QStringLiteral("--role, --login and --password-file go with --add-operator");
    // Tested on the values, so an option given with an empty value, such as --broker "", does not
    // trigger this refusal.
    if ((add || remove) &&
        (result.headless || result.demo || !result.remote.isEmpty() || !result.broker.isEmpty() ||
         !result.port.isEmpty() || !result.captureFile.isEmpty()))
        return QStringLiteral("--add-operator and --remove-operator run no console; give only "
                              "--data (or --settings) with them");
    return {};
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Mapvale Dispatch Console: watch and command a fleet of vehicles "
                       "over a two-way radio data link."));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Use the settings stored in <file>."),
                                      QStringLiteral("file"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Use serial device <device> for this run (not stored)."),
        QStringLiteral("device"));
    const QCommandLineOption data(
        QStringLiteral("data"),
        QStringLiteral("Keep the roster and the history in <dir> (default: the user's data "
                       "folder; beside the file given with --settings; a temporary folder "
                       "for --demo), or in a central store on PostgreSQL named "
                       "postgresql://[user@]host[:port]/database (docs/store.md)."),
        QStringLiteral("dir"));
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Run without windows: events as JSON lines on standard output, "
                       "commands as JSON lines on standard input."));
    const QCommandLineOption demo(
        QStringLiteral("demo"),
        QStringLiteral("Run on a simulated fleet: no hardware and no settings needed, and the "
                       "stored settings are not touched (unless --settings is given)."));
    const QCommandLineOption readable(
        QStringLiteral("readable"),
        QStringLiteral("Headless events as readable lines instead of JSON (the default for "
                       "--demo without a display)."));
    const QCommandLineOption keepRunning(
        QStringLiteral("keep-running"),
        QStringLiteral("Headless: keep running at the end of standard input (for a service); "
                       "SIGTERM ends it. Without it, the end of input ends the console once the "
                       "commands given have been answered or have run out of tries."));
    const QCommandLineOption broker(
        QStringLiteral("broker"),
        QStringLiteral("Share this console's board, alarms and transmit queue through the MQTT "
                       "broker at <url> (mqtt://host:port or mqtts://host:port) for this run."),
        QStringLiteral("url"));
    const QCommandLineOption remote(
        QStringLiteral("remote"),
        QStringLiteral("Run as a remote console without a serial line, fed from the radio console "
                       "through the MQTT broker at <url>."),
        QStringLiteral("url"));
    const QCommandLineOption site(
        QStringLiteral("site"),
        QStringLiteral("The site whose radio console to share or follow (default \"default\")."),
        QStringLiteral("name"));
    const QCommandLineOption capture(
        QStringLiteral("capture"),
        QStringLiteral("Record every byte of the serial line, both ways, with its time, at the end "
                       "of <file> (a text file, one record a line; docs/capture.md)."),
        QStringLiteral("file"));
    const QCommandLineOption addOperator(
        QStringLiteral("add-operator"),
        QStringLiteral("Add an operator named <name> to the operators kept in the --data folder "
                       "and end; needs --role. The password is read from the terminal (or "
                       "--password-file), never from the command line."),
        QStringLiteral("name"));
    const QCommandLineOption role(
        QStringLiteral("role"),
        QStringLiteral("The added operator's role: viewer, dispatcher or administrator."),
        QStringLiteral("role"));
    const QCommandLineOption login(
        QStringLiteral("login"),
        QStringLiteral("The added operator's login (default: made from the name)."),
        QStringLiteral("login"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("Read the added operator's password from the first line of <file>."),
        QStringLiteral("file"));
    const QCommandLineOption removeOperator(
        QStringLiteral("remove-operator"),
        QStringLiteral("Remove the operator with login <login> and end."), QStringLiteral("login"));
    const QCommandLineOption web(
        QStringLiteral("web"),
        QStringLiteral("Serve the board, map and alarms to browsers on <address:port> "
                       "(docs/web.md); HTTPS with --web-cert and --web-key."),
        QStringLiteral("address:port"));
    const QCommandLineOption webCert(
        QStringLiteral("web-cert"),
        QStringLiteral("The web view's certificate (PEM, with its chain) in <file>."),
        QStringLiteral("file"));
    const QCommandLineOption webKey(QStringLiteral("web-key"),
                                    QStringLiteral("The web view's private key (PEM) in <file>."),
                                    QStringLiteral("file"));
    const QCommandLineOption webPlain(
        QStringLiteral("web-plain"),
        QStringLiteral("Serve the web view over plain HTTP: only on 127.0.0.1 or [::1]."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    parser.addOptions({settings,    port,     data,         headless,       demo,    readable,
                       keepRunning, broker,   remote,       site,           capture, addOperator,
                       role,        login,    passwordFile, removeOperator, web,     webCert,
                       webKey,      webPlain, help,         version});

    CommandLine result;
    // Of several positional arguments, only the first is named in the message.
    if (!parser.parse(arguments))
        result.error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        result.error = QStringLiteral("unexpected argument: %1")
                           .arg(parser.positionalArguments().constFirst());
    // Read even after a parse error, so the fields hold whatever the parser kept.
    result.settingsFile = parser.value(settings);
    result.port = parser.value(port);
    result.dataDir = parser.value(data);
    result.headless = parser.isSet(headless);
    result.demo = parser.isSet(demo);
    result.readable = parser.isSet(readable);
    result.keepRunning = parser.isSet(keepRunning);
    result.broker = parser.value(broker);
    result.remote = parser.value(remote);
    result.site = parser.value(site);
    result.captureFile = parser.value(capture);
    // Only the operator names and the web address are trimmed; logins, roles and file names are
    // kept as given.
    result.addOperator = parser.value(addOperator).trimmed();
    result.role = parser.value(role);
    result.login = parser.value(login);
    result.passwordFile = parser.value(passwordFile);
    result.removeOperator = parser.value(removeOperator).trimmed();
    result.web = parser.value(web).trimmed();
    result.webCert = parser.value(webCert);
    result.webKey = parser.value(webKey);
    result.webPlain = parser.isSet(webPlain);
    // Runs only when parsing succeeded, and sets the error to empty when every operator check
    // passes.
    if (result.error.isEmpty())
        result.error = checkOperatorOptions(parser.isSet(addOperator), parser.isSet(removeOperator),
                                            parser.isSet(role), parser.isSet(login),
                                            parser.isSet(passwordFile), result);
    // Tested with isSet, so --demo with an empty --port value is still refused.
    if (result.demo && parser.isSet(port) && result.error.isEmpty())
        result.error = QStringLiteral("--demo brings its own line; leave out --port");
    if (!result.remote.isEmpty() && result.error.isEmpty() &&
        (parser.isSet(port) || result.demo || !result.broker.isEmpty()))
        result.error = QStringLiteral("a remote console has no serial line; leave out --port, "
                                      "--demo and --broker");
    if (!result.remote.isEmpty() && parser.isSet(capture) && result.error.isEmpty())
        result.error = QStringLiteral("a remote console has no serial line to capture; leave out "
                                      "--capture");
    // The port is checked only when the option was given, so a run without --port uses the stored
    // port untouched.
    if (parser.isSet(port) && result.error.isEmpty())
        result.error = checkPort(result.port);
    if (parser.isSet(capture) && result.error.isEmpty())
        result.error = checkCaptureFile(result.captureFile);
    // Settings is checked last, after the port and the capture file.
    if (parser.isSet(settings) && result.error.isEmpty())
        result.error = checkSettingsFile(result.settingsFile);
    // Read whatever the error is, so the caller decides whether help wins over an error.
    result.showHelp = parser.isSet(help);
    result.showVersion = parser.isSet(version);
    // Parsed before the application object exists, the parser cannot name
    // the program itself.
    const QString program = QFileInfo(arguments.value(0)).fileName();
    // An empty argument list, or an argv[0] that has no file name, gives "mapvale".
    result.helpText =
        parser.helpText().replace(QStringLiteral("<executable_name>"),
                                  program.isEmpty() ? QStringLiteral("mapvale") : program);
    return result;
}

} // namespace mapvale
