// `mapvale --demo`: the console on its own simulated fleet, no hardware and
// no settings, and the operator's stored settings left alone.

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(DemoProcess, FillsTheBoardAndLeavesTheStoredSettingsAlone) {
    // A home of its own: where the operator's settings would be written.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));

    QProcess demo;
    demo.setProcessEnvironment(environment);
    demo.start(
        QStringLiteral(MAPVALE_EXECUTABLE),
        {QStringLiteral("--demo"), QStringLiteral("--headless"), QStringLiteral("--readable")});
    ASSERT_TRUE(demo.waitForStarted(10000));

    // The units' first reports come within a few seconds of the port
    // opening; each becomes one readable board line.
    static const QRegularExpression boardLine(QStringLiteral(
        R"(^board 1\d\d  \d\d:\d\d:\d\d  \d\d/\d\d/\d\d  .*N39\*4\d\.\d{4} : W10[45]\*\d\d\.\d{4}  [NESW ]{3} \d+$)"));
    QByteArray output;
    QString found;
    const bool gotBoardLine = QTest::qWaitFor(
        [&] {
            output += demo.readAllStandardOutput();
            for (const QByteArray& line : output.split('\n')) {
                if (boardLine.match(QString::fromUtf8(line)).hasMatch()) {
                    found = QString::fromUtf8(line);
                    return true;
                }
            }
            return false;
        },
        10000);
    EXPECT_TRUE(gotBoardLine) << output.constData() << demo.readAllStandardError().constData();
    // The first two lines say what runs, how to stop it and where the
    // commands are described.
    const QList<QByteArray> lines = output.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(
        lines.at(0).startsWith("Mapvale Dispatch Console on a simulated fleet of 25 vehicles"))
        << lines.at(0).constData();
    EXPECT_TRUE(lines.at(1).contains("Ctrl+C")) << lines.at(1).constData();
    EXPECT_TRUE(lines.at(1).contains("docs/headless.md")) << lines.at(1).constData();
    EXPECT_FALSE(output.contains("{\"event\"")) << "readable lines, not JSON";

    demo.write("{\"cmd\":\"quit\"}\n");
    ASSERT_TRUE(demo.waitForFinished(10000));
    EXPECT_EQ(demo.exitCode(), 0);

    QStringList written;
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        written << it.next();
    EXPECT_TRUE(written.isEmpty()) << qPrintable(written.join(u' '));
}

} // namespace
