#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace mapvale {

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
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    parser.addOptions(
        {settings, port, headless, demo, readable, broker, remote, site, help, version});

    CommandLine result;
    if (!parser.parse(arguments))
        result.error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        result.error = QStringLiteral("unexpected argument: %1")
                           .arg(parser.positionalArguments().constFirst());
    result.settingsFile = parser.value(settings);
    result.port = parser.value(port);
    result.headless = parser.isSet(headless);
    result.demo = parser.isSet(demo);
    result.readable = parser.isSet(readable);
    result.broker = parser.value(broker);
    result.remote = parser.value(remote);
    result.site = parser.value(site);
    if (result.demo && !result.port.isEmpty() && result.error.isEmpty())
        result.error = QStringLiteral("--demo brings its own line; leave out --port");
    if (!result.remote.isEmpty() && result.error.isEmpty() &&
        (!result.port.isEmpty() || result.demo || !result.broker.isEmpty()))
        result.error = QStringLiteral("a remote console has no serial line; leave out --port, "
                                      "--demo and --broker");
    result.showHelp = parser.isSet(help);
    result.showVersion = parser.isSet(version);
    // Parsed before the application object exists, the parser cannot name
    // the program itself.
    const QString program = QFileInfo(arguments.value(0)).fileName();
    result.helpText =
        parser.helpText().replace(QStringLiteral("<executable_name>"),
                                  program.isEmpty() ? QStringLiteral("mapvale") : program);
    return result;
}

} // namespace mapvale
