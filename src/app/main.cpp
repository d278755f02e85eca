// The console's entry: reads the command line and hands over to the
// console's composition root (app/ConsoleApp).

#include "app/CommandLine.h"
#include "app/ConsoleApp.h"
#include "app/OperatorCommand.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace mapvale;

const char* const kTitle = "Mapvale Dispatch Console";

bool hasDisplay() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QStringList argumentList(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

} // namespace

int main(int argc, char** argv) {
    const CommandLine options = parseCommandLine(argumentList(argc, argv));
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "mapvale: %s\n\n%s", qPrintable(options.error),
                     qPrintable(options.helpText));
        return 2;
    }
    if (options.showHelp) {
        std::fputs(qPrintable(options.helpText), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("%s %s\n", kTitle, MAPVALE_VERSION);
        return 0;
    }

    if (options.operatorCommand()) {
        ::umask(::umask(0) | 077);
        QCoreApplication::setOrganizationName(QStringLiteral("Mapvale"));
        QCoreApplication::setApplicationName(QStringLiteral("Mapvale Dispatch Console"));
        QCoreApplication app(argc, argv);
        return runOperatorCommand(options, stdout, stderr);
    }

    bool headless = options.headless;
    if (!headless && !hasDisplay()) {
        // The demo says so in its own first lines.
        if (!options.demo)
            std::fputs(options.readable
                           ? "mapvale: no display found; running headless (readable lines on "
                             "standard output)\n"
                           : "mapvale: no display found; running headless (JSON lines on "
                             "standard output)\n",
                       stderr);
        headless = true;
    }

    // Everything the console creates (settings file and folder, lock, data)
    // is its user's alone: the settings hold the support password's hash.
    ::umask(::umask(0) | 077);
    // Without a home the operator's store would land in /.config.
    if (!options.demo && options.settingsFile.isEmpty() &&
        qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") && qEnvironmentVariableIsEmpty("HOME")) {
        std::fputs("mapvale: HOME is not set, so there is no place for the settings; set HOME "
                   "or name a settings file with --settings\n",
                   stderr);
        return 2;
    }

    QCoreApplication::setOrganizationName(QStringLiteral("Mapvale"));
    QCoreApplication::setApplicationName(QStringLiteral("Mapvale Dispatch Console"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MAPVALE_VERSION));

    // The windows need a QApplication; headless, Qt Core's application is
    // enough. Everything else is the same for both.
    std::unique_ptr<QCoreApplication> app = headless
                                                ? std::make_unique<QCoreApplication>(argc, argv)
                                                : std::make_unique<QApplication>(argc, argv);
    int code = 0;
    {
        ConsoleApp console(*app, options,
                           headless ? ConsoleApp::Face::Headless : ConsoleApp::Face::Windows);
        code = console.run();
    }
    return code;
}
