// What the console leaves behind and what it lets others touch: signals end
// it like quit, its lock is its own, its files are its user's alone, a
// settings file it cannot read is kept as it was.

#include "support/ConsoleProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace mapvale::test;

namespace {

const QStringList kNoPort = {QStringLiteral("--port"), QStringLiteral("/dev/mapvale-none")};

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

unsigned modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0xFFFF;
    return info.st_mode & 0777;
}

QString lockName(const QString& settingsFile) {
    return QStringLiteral("mapvale-%1.lock")
        .arg(QLatin1String(
            QCryptographicHash::hash(settingsFile.toUtf8(), QCryptographicHash::Sha1).toHex()));
}

void quit(ConsoleProcess& console) {
    console.send({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    EXPECT_TRUE(console.waitForExit());
    EXPECT_EQ(console.exitCode(), 0);
}

// SIGTERM, SIGINT and SIGHUP end the demo as quit does: exit status 0, and
// neither its lock nor its temporary settings and sound folders stay behind.
TEST(UnattendedFiles, SignalsEndTheConsoleLikeQuitLeavingNothingBehind) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        QTemporaryDir tmp;
        QTemporaryDir runtime;
        ASSERT_TRUE(tmp.isValid() && runtime.isValid());
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.start(QStringLiteral(MAPVALE_EXECUTABLE),
                   {QStringLiteral("--demo"), QStringLiteral("--headless")});
        ASSERT_TRUE(demo.waitForStarted());
        // Running: the demo's line is open.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return demo.readAllStandardOutput().contains(R"("state":"open")") ||
                       demo.state() == QProcess::NotRunning;
            },
            10000));
        EXPECT_FALSE(entries(tmp.path()).isEmpty());
        EXPECT_FALSE(entries(runtime.path()).isEmpty());

        ASSERT_EQ(::kill(static_cast<pid_t>(demo.processId()), number), 0);
        ASSERT_TRUE(demo.waitForFinished(10000));
        EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(demo.exitCode(), 0);
        EXPECT_EQ(entries(tmp.path()), QStringList());
        EXPECT_EQ(entries(runtime.path()), QStringList());
    }
}

// A lock planted where the console used to keep it (a folder everyone can
// write) keeps no console from starting; the real lock sits in the user's
// runtime folder, else beside the settings file.
TEST(UnattendedFiles, PlantedLockInTheSharedTemporaryFolderIsIgnored) {
    for (const bool withRuntime : {true, false}) {
        SCOPED_TRACE(withRuntime ? "runtime folder" : "beside the settings");
        QTemporaryDir shared;
        QTemporaryDir runtime;
        ConsoleProcess console;
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
        QLockFile planted(QDir(shared.path()).filePath(lockName(console.settingsFile())));
        ASSERT_TRUE(planted.tryLock(0));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), shared.path());
        if (withRuntime)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        else
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        console.process().setProcessEnvironment(environment);
        ASSERT_TRUE(console.start(kNoPort));
        ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("message"))))
            << console.standardError().constData();
        const QString lockFolder =
            withRuntime ? runtime.path() : QFileInfo(console.settingsFile()).absolutePath();
        EXPECT_TRUE(QFileInfo::exists(QDir(lockFolder).filePath(lockName(console.settingsFile()))));
        quit(console);
    }
}

// Under umask 000 the settings file, its new folder and the lock are still
// the user's alone: the file holds the support password's hash.
TEST(UnattendedFiles, SettingsFileFolderAndLockAreOwnerOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("profiles/night"));
    ConsoleProcess console;
    console.setSettingsFile(QDir(folder).filePath(QStringLiteral("settings.ini")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    console.process().setProcessEnvironment(environment);
    console.process().setChildProcessModifier([] { ::umask(0); });
    ASSERT_TRUE(console.start(kNoPort));
    ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("message"))))
        << console.standardError().constData();

    EXPECT_EQ(modeOf(console.settingsFile()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("profiles"))), 0700u);
    EXPECT_EQ(modeOf(QDir(folder).filePath(lockName(console.settingsFile()))), 0600u);
    quit(console);
}

// A settings file that is not INI text is kept byte for byte, with the time
// in the copy's name, before the console writes to it; the operator is told
// once.
TEST(UnattendedFiles, UnreadableSettingsFileIsKeptByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    static const char raw[] = "\xff\xfe[Comm]\r\nComPort=2\r\n\x00\x01\x02 not a setting\xc3\x28\n";
    const QByteArray garbage(raw, sizeof raw - 1);
    ConsoleProcess console;
    console.setSettingsFile(dir.filePath(QStringLiteral("settings.ini")));
    {
        QFile file(console.settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    ASSERT_TRUE(console.start(kNoPort));
    const auto told = console.waitFor([](const QJsonObject& event) {
        return event.value(QStringLiteral("text"))
            .toString()
            .contains(QStringLiteral("could not be read as settings"));
    });
    ASSERT_TRUE(told) << console.standardError().constData();
    // The port error follows, as on every start-up without a port.
    ASSERT_TRUE(console.waitFor(ConsoleProcess::event(QStringLiteral("message"))));

    const QStringList copies =
        QDir(dir.path()).entryList({QStringLiteral("settings.ini.unreadable-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(told->value(QStringLiteral("text")).toString().contains(copies.first()));
    QFile copy(dir.filePath(copies.first()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), garbage);
    quit(console);

    int toldCount = 0;
    for (const QJsonObject& event : console.events())
        toldCount += event.value(QStringLiteral("text"))
                         .toString()
                         .contains(QStringLiteral("could not be read as settings"));
    EXPECT_EQ(toldCount, 1);
}

// Without HOME the operator's store has no place: refused with a message,
// never written to /.config.
TEST(UnattendedFiles, NoHomeIsRefusedWithAMessage) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QProcess console;
    console.setProcessEnvironment(environment);
    console.start(QStringLiteral(MAPVALE_EXECUTABLE),
                  QStringList{QStringLiteral("--headless")} + kNoPort);
    ASSERT_TRUE(console.waitForFinished(10000));
    EXPECT_EQ(console.exitCode(), 2);
    EXPECT_TRUE(console.readAllStandardError().contains("HOME is not set"));
}

} // namespace
