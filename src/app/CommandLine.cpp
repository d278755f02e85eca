#include "app/CommandLine.h"

#include <QCommandLineParser>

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
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    parser.addOptions({settings, port, headless, help, version});

    CommandLine result;
    if (!parser.parse(arguments))
        result.error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        result.error = QStringLiteral("unexpected argument: %1")
                           .arg(parser.positionalArguments().constFirst());
    result.settingsFile = parser.value(settings);
    result.port = parser.value(port);
    result.headless = parser.isSet(headless);
    result.showHelp = parser.isSet(help);
    result.showVersion = parser.isSet(version);
    result.helpText = parser.helpText();
    return result;
}

} // namespace mapvale
