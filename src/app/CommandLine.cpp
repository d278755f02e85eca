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
    const QCommandLineOption data(
        QStringLiteral("data"),
        QStringLiteral("Keep the roster and the history in <dir> (default: the user's data "
                       "folder; beside the file given with --settings; a temporary folder "
                       "for --demo)."),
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
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    parser.addOptions({settings, port, data, headless, demo, readable, help, version});

    CommandLine result;
    if (!parser.parse(arguments))
        result.error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        result.error = QStringLiteral("unexpected argument: %1")
                           .arg(parser.positionalArguments().constFirst());
    result.settingsFile = parser.value(settings);
    result.port = parser.value(port);
    result.dataDir = parser.value(data);
    result.headless = parser.isSet(headless);
    result.demo = parser.isSet(demo);
    result.readable = parser.isSet(readable);
    if (result.demo && !result.port.isEmpty() && result.error.isEmpty())
        result.error = QStringLiteral("--demo brings its own line; leave out --port");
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
