// What `mapvale --help`, `--version` and a bad option print: the program is
// started as a user starts it, and nothing of the console itself runs.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome runConsole(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(MAPVALE_EXECUTABLE), arguments);
    Outcome run;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

void expectFullHelp(const QString& text) {
    EXPECT_TRUE(text.contains(QStringLiteral("Usage: mapvale [options]"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(u'<' + QStringLiteral("executable_name>"))) << qPrintable(text);
    for (const char* option : {"--settings <file>", "--port <device>", "--headless", "--demo",
                               "--readable", "--broker <url>", "--remote <url>", "--site <name>",
                               "--capture <file>", "--web <address:port>", "--web-cert <file>",
                               "--web-key <file>", "--web-plain", "--help", "--version"}) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(text.contains(QLatin1String(option))) << qPrintable(text);
    }
}

TEST(CommandLineProcess, HelpNamesTheProgramAndEveryOption) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const Outcome run = runConsole({QLatin1String(flag)});
        EXPECT_EQ(run.exitCode, 0);
        expectFullHelp(run.out);
        EXPECT_TRUE(run.err.isEmpty()) << qPrintable(run.err);
    }
}

TEST(CommandLineProcess, VersionIsOneLineWithTheProductAndNumber) {
    const Outcome run = runConsole({QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QStringLiteral("Mapvale Dispatch Console " MAPVALE_VERSION "\n"));
}

TEST(CommandLineProcess, BadArgumentsAreRefusedWithTheHelpOnStandardError) {
    const struct {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("--no-such-option")}, "no-such-option"},
        {{QStringLiteral("stray")}, "unexpected argument: stray"},
        {{QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("/dev/null")},
         "leave out --port"},
        // An empty port never falls back to the stored one, and a file that
        // is not a device is no port.
        {{QStringLiteral("--port"), QString()}, "--port needs a serial device"},
        {{QStringLiteral("--port"), QStringLiteral("ttyUSB0")}, "full path of a serial device"},
        {{QStringLiteral("--port"), QStringLiteral(MAPVALE_SOURCE_DIR "/README.md")},
         "is not a serial device"},
        {{QStringLiteral("--settings"), QStringLiteral(MAPVALE_SOURCE_DIR)},
         "is not a regular file"},
        {{QStringLiteral("--remote"), QStringLiteral("mqtt://127.0.0.1:1"),
          QStringLiteral("--port"), QStringLiteral("/dev/null")},
         "no serial line"},
        {{QStringLiteral("--capture"), QStringLiteral(MAPVALE_SOURCE_DIR)},
         "is not a regular file"},
        {{QStringLiteral("--remote"), QStringLiteral("mqtt://127.0.0.1:1"),
          QStringLiteral("--capture"), QStringLiteral("line.capture")},
         "no serial line to capture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(u' ')));
        const Outcome run = runConsole(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("mapvale: "))) << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.reason))) << qPrintable(run.err);
        expectFullHelp(run.err);
    }
}

// A FIFO given as the settings file would hold the start-up in its first
// read for ever; it is refused before anything opens it.
TEST(CommandLineProcess, SettingsFifoIsRefusedAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("settings.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Outcome run =
        runConsole({QStringLiteral("--headless"), QStringLiteral("--settings"), fifo});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral("is not a regular file"))) << qPrintable(run.err);
}

// A broker address or site that cannot be used ends the console before it
// starts, with the reason and without repeating a password.
TEST(CommandLineProcess, BadBrokerAddressesAndSitesAreRefused) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    const struct {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("--remote"), QStringLiteral("http://127.0.0.1:1883")},
         "mqtt:// or mqtts://"},
        {{QStringLiteral("--remote"), QStringLiteral("mqtt://desk:hunter22@127.0.0.1:1883")},
         "go in the settings"},
        {{QStringLiteral("--remote"), QStringLiteral("mqtt://127.0.0.1:1883"),
          QStringLiteral("--site"), QStringLiteral("north/#")},
         "site name"},
        {{QStringLiteral("--port"), QStringLiteral("/dev/null"), QStringLiteral("--broker"),
          QStringLiteral("tcp://127.0.0.1:1883")},
         "mqtt:// or mqtts://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(u' ')));
        const Outcome run = runConsole(
            QStringList{QStringLiteral("--headless"), QStringLiteral("--settings"), settings} +
            c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.reason))) << qPrintable(run.err);
        EXPECT_FALSE(run.err.contains(QLatin1String("hunter22"))) << qPrintable(run.err);
        EXPECT_FALSE(run.out.contains(QLatin1String("hunter22"))) << qPrintable(run.out);
    }
}

// A web view that cannot be served ends the console before it starts, with
// the reason: plain HTTP is for the loopback address only.
TEST(CommandLineProcess, WebViewsThatCannotBeServedAreRefused) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    const struct {
        QStringList arguments;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("--web"), QStringLiteral("0.0.0.0:8080"), QStringLiteral("--web-plain")},
         "127.0.0.1"},
        {{QStringLiteral("--web"), QStringLiteral("127.0.0.1:8443")}, "--web-cert"},
        {{QStringLiteral("--web"), QStringLiteral("console.example:8443")}, "not an IP address"},
        {{QStringLiteral("--web"), QStringLiteral("127.0.0.1:8443"), QStringLiteral("--web-cert"),
          missing, QStringLiteral("--web-key"), missing},
         "no PEM certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(u' ')));
        const Outcome run =
            runConsole(QStringList{QStringLiteral("--headless"), QStringLiteral("--settings"),
                                   settings, QStringLiteral("--data"), dir.path(),
                                   QStringLiteral("--port"), QStringLiteral("/dev/null")} +
                       c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(QLatin1String(c.reason))) << qPrintable(run.err);
    }
}

} // namespace
