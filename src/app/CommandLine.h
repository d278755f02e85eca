#pragma once

#include <QString>
#include <QStringList>

namespace mapvale {

struct CommandLine {
    QString settingsFile; // --settings FILE: a store of its own instead of the operator's
    QString port;         // --port DEVICE: this run only, not stored
    QString dataDir;      // --data DIR: where the database is kept
    bool headless = false;
    bool demo = false;        // --demo: a simulated fleet on a pseudo-terminal of its own
    bool readable = false;    // --readable: headless events as lines for people, not JSON
    bool keepRunning = false; // --keep-running: the end of standard input does not end it
    QString broker;           // --broker URL: the radio console publishes there (this run)
    QString remote;           // --remote URL: a remote console fed from that broker, no serial line
    QString site;             // --site NAME: the site's topics to use (else the setting, "default")
    QString captureFile;      // --capture FILE: every byte of the serial line recorded there
    // --add-operator NAME --role ROLE [--login LOGIN] [--password-file FILE]:
    // adds an operator to the store in --data's folder and ends; the
    // password comes from the file's first line or from the terminal.
    QString addOperator;
    QString role;
    QString login;
    QString passwordFile;
    QString removeOperator; // --remove-operator LOGIN
    // --web ADDRESS:PORT: the view in a browser (docs/web.md), over HTTPS
    // with --web-cert FILE and --web-key FILE, or plain HTTP on 127.0.0.1
    // with --web-plain. Each overrides the [Web] setting of its name.
    QString web;
    QString webCert;
    QString webKey;
    bool webPlain = false;
    bool operatorCommand() const { return !addOperator.isEmpty() || !removeOperator.isEmpty(); }
    bool showHelp = false;
    bool showVersion = false;
    QString error; // set when the arguments could not be understood
    QString helpText;
};

// Parses the console's arguments (argv[0] included).
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace mapvale
