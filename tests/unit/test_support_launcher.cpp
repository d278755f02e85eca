/*
 * Tests SupportLauncher's password gate in front of the remote help tool, and SystemInfo's search
 * for a system monitor. Process starts and user messages go to lambdas that only record them. Each
 * launcher checks the entered text against a hash kept in a settings store in a temporary
 * directory, or against a built-in hash when none is stored. It then either starts the program in
 * its own folder or reports why not. SystemInfo gets a finder that maps a tool name to a path,
 * where an empty path means not found.
 */
#include "QStringPrinter.h"

#include "config/SettingsStore.h"
#include "console/SupportLauncher.h"
#include "config/SystemInfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// One call the launcher made to its starter, so tests can check which program ran, with which
// arguments and from which folder.
struct StartRecord {
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

class SupportLauncherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Each call builds a fresh launcher on the fixture's store and shares the fixture's messages
    // and starts lists, so tests clear those lists between calls. startSucceeds is what the
    // recording starter reports back.
    SupportLauncher launcher(bool startSucceeds = true) {
        return SupportLauncher(
            *store, QStringLiteral("/opt/mapvale"),
            [this](const QString& text) { messages << text; },
            [this, startSucceeds](const QString& program, const QStringList& arguments,
                                  const QString& workingDirectory) {
                starts.push_back({program, arguments, workingDirectory});
                return startSucceeds;
            });
    }

    // Members are built in declaration order: the directory exists before storePath is taken from
    // it, and the store is opened on that path.
    QTemporaryDir dir;
    QString storePath = dir.filePath(QStringLiteral("settings.ini"));
    std::unique_ptr<SettingsStore> store = SettingsStore::openFile(storePath);
    QStringList messages;
    std::vector<StartRecord> starts;
};

TEST_F(SupportLauncherTest, OnlyTheExactPasswordStartsRemoteHelp) {
    const struct {
        const char* entered;
        SupportLauncher::Outcome outcome;
    } cases[] = {
        {"vrot", SupportLauncher::Outcome::Started},
        {"VROT", SupportLauncher::Outcome::WrongPassword},
        {"Vrot", SupportLauncher::Outcome::WrongPassword},
        {"vrot ", SupportLauncher::Outcome::WrongPassword},
        {"", SupportLauncher::Outcome::WrongPassword}, // Cancel
    };
    // Every case starts from emptied lists. A started case must then show exactly one start and no
    // message, and a refused case one message and no start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entered);
        messages.clear();
        starts.clear();
        EXPECT_EQ(launcher().TechnicalSupport(QString::fromLatin1(c.entered)), c.outcome);
        if (c.outcome == SupportLauncher::Outcome::Started) {
            ASSERT_EQ(starts.size(), 1u);
            EXPECT_EQ(starts[0].program,
                      SupportLauncher::remoteHelpProgram(QStringLiteral("/opt/mapvale")));
            EXPECT_TRUE(starts[0].arguments.isEmpty());
            // The program runs from the remhelp subfolder of the install folder, with no
            // arguments.
            EXPECT_EQ(starts[0].workingDirectory, QStringLiteral("/opt/mapvale/remhelp"));
            EXPECT_TRUE(messages.isEmpty());
        } else {
            EXPECT_TRUE(starts.empty());
            EXPECT_EQ(messages,
                      QStringList{QStringLiteral(
                          "Wrong password. Please call technical support for assistance.")});
        }
    }
    // Checking writes nothing to the store, the password least of all.
    QFile file(storePath);
    // A store never written may not exist; then open fails and the check passes, since nothing was
    // saved.
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains("vrot"));
    }
    // The built-in hash must not carry the password as plain text.
    EXPECT_FALSE(SupportLauncher::defaultPasswordHash().contains(QStringLiteral("vrot")));
}

TEST_F(SupportLauncherTest, RemoteHelpLivesInItsOwnFolder) {
#ifdef Q_OS_WIN
    EXPECT_EQ(SupportLauncher::remoteHelpProgram(QStringLiteral("C:/Mapvale")),
              QStringLiteral("C:/Mapvale/remhelp/remhelp.exe"));
#else
    EXPECT_EQ(SupportLauncher::remoteHelpProgram(QStringLiteral("/opt/mapvale")),
              QStringLiteral("/opt/mapvale/remhelp/remhelp"));
#endif
}

TEST_F(SupportLauncherTest, StoredHashReplacesTheStandingPassword) {
    const QString hash =
        SupportLauncher::makePasswordHash(QStringLiteral("Kettle-42"), QByteArray("NaCl0123"), 50);
    // The stored form begins with the algorithm name and the count given as makePasswordHash's
    // last argument, separated by colons.
    EXPECT_TRUE(hash.startsWith(QStringLiteral("sha256:50:")));
    // Once a hash is saved under Support/PasswordHash it replaces the built-in one: the standing
    // password is refused, and the match is case-sensitive.
    store->SaveSetting(QStringLiteral("Support"), QStringLiteral("PasswordHash"), hash);

    EXPECT_EQ(launcher().TechnicalSupport(QStringLiteral("Kettle-42")),
              SupportLauncher::Outcome::Started);
    EXPECT_EQ(launcher().TechnicalSupport(QStringLiteral("vrot")),
              SupportLauncher::Outcome::WrongPassword);
    EXPECT_EQ(launcher().TechnicalSupport(QStringLiteral("kettle-42")),
              SupportLauncher::Outcome::WrongPassword);
}

TEST_F(SupportLauncherTest, DamagedStoredHashAcceptsNothing) {
    const QString good =
        SupportLauncher::makePasswordHash(QStringLiteral("vrot"), QByteArray("salt"), 3);
    QString flipped = good;
    // The last character always changes, whatever it was, so the hash no longer matches.
    flipped[flipped.size() - 1] = flipped.back() == u'0' ? u'1' : u'0';
    for (const QString& damaged :
         {QString(), QStringLiteral("vrot"), QStringLiteral("sha256:0:73616c74:00"),
          QStringLiteral("md5:3:73616c74:") + good.section(u':', 3), flipped,
          good.section(u':', 0, 2)}) {
        SCOPED_TRACE(qPrintable(damaged));
        EXPECT_FALSE(SupportLauncher::passwordMatches(damaged, QStringLiteral("vrot")));
    }
    EXPECT_TRUE(SupportLauncher::passwordMatches(good, QStringLiteral("vrot")));
    EXPECT_TRUE(SupportLauncher::passwordMatches(SupportLauncher::defaultPasswordHash(),
                                                 QStringLiteral("vrot")));
}

// A refused start still records one attempt and returns StartFailed, with no message shown.
TEST_F(SupportLauncherTest, ProgramThatDoesNotStartIsNotTold) {
    EXPECT_EQ(launcher(false).TechnicalSupport(QStringLiteral("vrot")),
              SupportLauncher::Outcome::StartFailed);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_TRUE(messages.isEmpty());
}

TEST(SystemInfo, StartsTheFirstToolFoundOrSaysItIsUnavailable) {
    QStringList messages;
    QStringList started;
    const auto sink = [&](const QString& text) { messages << text; };
    const auto starter = [&](const QString& program) {
        started << program;
        return true;
    };
    const auto none = [](const QString&) { return QString(); };
    // When the finder returns an empty path for every name, nothing is started and one unavailable
    // message is shown.
    EXPECT_FALSE(SystemInfo::StartSysInfo(sink, none, starter));
    EXPECT_EQ(messages,
              QStringList{QStringLiteral("System Information Is Unavailable At This Time")});
    EXPECT_TRUE(started.isEmpty());

#ifndef Q_OS_WIN
    messages.clear();
    // Off Windows the finder is asked by tool name. Only gnome-system-monitor resolves here, and
    // its path is the one started.
    const auto onlyMonitor = [](const QString& name) {
        return name == QLatin1String("gnome-system-monitor")
                   ? QStringLiteral("/usr/bin/gnome-system-monitor")
                   : QString();
    };
    EXPECT_TRUE(SystemInfo::StartSysInfo(sink, onlyMonitor, starter));
    EXPECT_EQ(started, QStringList{QStringLiteral("/usr/bin/gnome-system-monitor")});
    EXPECT_TRUE(messages.isEmpty());

    // Found but not started: the same message.
    EXPECT_FALSE(SystemInfo::StartSysInfo(sink, onlyMonitor, [](const QString&) { return false; }));
    // The list was cleared before the found case, so it now holds only the message from the failed
    // start.
    EXPECT_EQ(messages.size(), 1);
#endif
}

} // namespace
