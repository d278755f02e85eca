// The receive benchmark: floods the real headless console through a
// pseudo-terminal at a fixed byte rate for a fixed time and reports what came
// out on its status board.
//
//   mapvale_flood_receive [--rate BYTES_PER_SECOND] [--seconds S] [--console PATH]
//                         [--remotes N] [--units N] [--windowed]
//
// The console (`mapvale --headless --settings <temporary file> --port <pty>`)
// runs as a child process. Once it reports its port open, frames that each put
// one row on the board (position reports and status reports of classes 8, 9
// and 10) are written whole, each at the moment the line rate allows it, with
// a unit number of its own so that every board event names its frame. The
// report gives the frames sent and the frames on the board, the latency from
// a frame's last byte written to its board event read from the console, and
// the console's CPU time per frame. With --remotes N it also starts a
// mosquitto broker of its own on 127.0.0.1, makes the console its site's
// radio console (--broker) and starts N remote consoles (--remote); it then
// also reports, over every frame and every remote console, the board events
// the remote consoles wrote and the latency from a frame's last byte to its
// board event read from a remote console. Not a test: scripts/bench-receive.sh runs
// it, docs/performance.md keeps its figures.
//
// --units N makes the frames come from N vehicles in turn (1000 to 999+N)
// instead of one vehicle per frame. --windowed starts the console with its
// windows (under the offscreen platform unless QT_QPA_PLATFORM says
// otherwise) instead of --headless: a windowed console prints no events, so
// the flood starts two seconds after its first write to the line (the
// interface unit's configuration), nothing is counted on the board, and the
// CPU time runs from the first frame to one second after the last.

#include "sim/PositionLine.h"
#include "sim/PtyEndpoint.h"
#include "sim/UnitFrames.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace mapvale::sim;

// Default for --rate; the first result line prints the rate as a percentage of this.
constexpr int kLineRate = PtyEndpoint::kLineRateBytesPerSecond;
// Frame i gets unit kFirstUnit + i % units. With the default units, every frame up to 64,536 has a
// unit of its own, and a board event maps back to its frame by subtracting this offset.
constexpr int kFirstUnit = 1000;
constexpr int kSettleMs = 2000;        // after the port opens, before the first frame
constexpr int kDrainMs = 5000;         // longest wait for the last board rows
constexpr int kQuitTimeoutMs = 5000;   // for the console to end after "quit"
constexpr int kWindowedDrainMs = 1000; // a windowed run's CPU count goes on this long

// Flushes after every line, so a script reading through a pipe sees each result as it is printed.
void print(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Returns the first three fields of /proc/loadavg (the 1, 5 and 15 minute averages), or "?" when
// the file can't be read or has fewer fields.
QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? QString::fromLatin1(fields[0] + ' ' + fields[1] + ' ' + fields[2])
                              : QStringLiteral("?");
}

// CPU time of every thread of a process in nanoseconds: the scheduler's own
// count (/proc/PID/task/*/schedstat) where the kernel keeps it, otherwise
// utime + stime in clock ticks (/proc/PID/stat).
std::optional<qint64> processCpuNs(qint64 pid) {
    const QString procDir = QStringLiteral("/proc/%1").arg(pid);
    const QStringList tasks =
        QDir(procDir + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    qint64 total = 0;
    // No listed threads means the task directory gave nothing, so the count falls back to the stat
    // file.
    bool haveSchedstat = !tasks.isEmpty();
    for (const QString& task : tasks) {
        QFile file(procDir + QStringLiteral("/task/") + task + QStringLiteral("/schedstat"));
        // One unreadable schedstat drops the whole sum, so a partial scheduler count never stands
        // in for the whole process.
        if (!file.open(QIODevice::ReadOnly)) {
            haveSchedstat = false;
            break;
        }
        // The first field of schedstat is the thread's time on the CPU in nanoseconds.
        total += file.readAll().split(' ').value(0).toLongLong();
    }
    if (haveSchedstat)
        return total;

    QFile stat(procDir + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    // Converts clock ticks at sysconf's ticks per second: 250 ticks at 100 per second is 2.5 s, or
    // 2,500,000,000 ns. The max keeps the divisor at least 1.
    return ticks * 1'000'000'000 / std::max(1L, ::sysconf(_SC_CLK_TCK));
}

// main overwrites every field from the command line; these defaults match its option defaults.
struct Options {
    int rate = kLineRate;
    double seconds = 60.0;
    QString console;
    quint32 seed = 1;
    int remotes = 0;
    // 64,536 units, so the highest unit is 65,535 and still fits a quint16.
    int units = 65536 - kFirstUnit;
    bool windowed = false;
    // 1,000 polygon areas over the flood's streets and 50 rules of every
    // kind on them, given to the console in its settings.
    bool rules = false;
};

// The areas and rules of --rules, as the console's rules file reads them:
// a grid of 40 by 25 squares over the place the flood's fixes come from,
// and rules that each name a few of them.
QByteArray floodRules() {
    // Each square is 0.0011° of longitude by 0.0017° of latitude inside a cell of 0.0013° by
    // 0.002°, leaving gaps between neighbours. The grid spans latitude 39.715 to about 39.765 and
    // longitude -105.015 to about -104.963, which covers the ±0.02° scatter of makeFrame's fixes.
    QJsonArray features;
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 40; ++column) {
            const double south = 39.715 + row * 0.002;
            const double west = -105.015 + column * 0.0013;
            const double north = south + 0.0017;
            const double east = west + 0.0011;
            QJsonArray ring;
            // GeoJSON puts longitude first, and the ring closes by repeating its first corner.
            for (const auto& [lat, lon] :
                 {std::pair{south, west}, std::pair{south, east}, std::pair{north, east},
                  std::pair{north, west}, std::pair{south, west}})
                ring.append(QJsonArray{lon, lat});
            QJsonArray rings;
            rings.append(ring);
            const QString id = QStringLiteral("a%1").arg(row * 40 + column);
            features.append(
                QJsonObject{{QStringLiteral("type"), QStringLiteral("Feature")},
                            {QStringLiteral("properties"),
                             QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), id}}},
                            {QStringLiteral("geometry"),
                             QJsonObject{{QStringLiteral("type"), QStringLiteral("Polygon")},
                                         {QStringLiteral("coordinates"), rings}}}});
        }
    // Rule i has kind kinds[i % 6]. The 50 rules give nine enters and nine leaves rules, and eight
    // of each other kind.
    const char* const kinds[] = {"enters", "leaves", "speed", "stopped", "silent", "escalation"};
    QJsonArray rules;
    for (int i = 0; i < 50; ++i) {
        const QString kind = QLatin1String(kinds[i % 6]);
        QJsonArray areas;
        // Each rule names 20 areas at (i*37 + k*53) % 1000; rule 1 names a37, a90, a143 and so on.
        for (int k = 0; k < 20; ++k)
            areas.append(QStringLiteral("a%1").arg((i * 37 + k * 53) % 1000));
        QJsonObject rule{{QStringLiteral("name"), QStringLiteral("rule %1").arg(i)},
                         {QStringLiteral("kind"), kind},
                         {QStringLiteral("severity"), QStringLiteral("notice")}};
        // Silent and escalation rules get no areas. Speed rules get a limit of 25, stopped, silent
        // and escalation rules get 30 minutes, and enters and leaves rules get neither.
        if (kind != QLatin1String("silent") && kind != QLatin1String("escalation"))
            rule.insert(QStringLiteral("areas"), areas);
        if (kind == QLatin1String("speed"))
            rule.insert(QStringLiteral("limit"), 25);
        else if (kind != QLatin1String("enters") && kind != QLatin1String("leaves"))
            rule.insert(QStringLiteral("minutes"), 30);
        rules.append(rule);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("areas"),
                                      QJsonObject{{QStringLiteral("type"),
                                                   QStringLiteral("FeatureCollection")},
                                                  {QStringLiteral("features"), features}}},
                                     {QStringLiteral("rules"), rules}})
        .toJson(QJsonDocument::Compact);
}

// Binding to port 0 on loopback lets the kernel choose a port, which getsockname reads back before
// the socket is closed. It returns 0 when any step fails.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// One remote console: its process, what it has printed, and when each
// frame's board event was read from it.
struct Remote {
    // Both the Remote and its QProcess sit behind unique_ptr, so the address the read lambda
    // captures stays the same while m_remotes grows.
    std::unique_ptr<QProcess> process;
    // Keeps a partial line between reads until its newline arrives.
    QByteArray stdoutBuffer;
    bool radioOnline = false;
    // Grown 4096 slots past m_sent's size as events arrive, so it can be longer than the frames
    // sent; report reads only indexes below m_sent.size().
    std::vector<qint64> boardNs; // by frame index, -1 until read
    // Counts distinct frames, so a second board event for the same frame is not counted again.
    int onBoard = 0;
};

struct SentFrame {
    quint16 unit = 0;
    // True for a position report and false for a status report; report counts the two kinds
    // separately.
    bool position = false;
    qint64 writtenNs = -1; // monotonic, when the last byte went to the pseudo-terminal
    qint64 boardNs = -1;   // when its board event was read
};

class FloodReceive final : public QObject {
    Q_OBJECT
public:
    // m_options is declared before m_rng, so the seed is read from the moved-in options after the
    // move.
    explicit FloodReceive(Options options) : m_options(std::move(options)), m_rng(m_options.seed) {
        m_clock.start();
        // Frames are paced to the millisecond by this timer, so it is a precise one.
        m_sendTimer.setTimerType(Qt::PreciseTimer);
        m_sendTimer.setSingleShot(true);
        connect(&m_sendTimer, &QTimer::timeout, this, &FloodReceive::sendDue);
        m_drainTimer.setSingleShot(true);
        connect(&m_drainTimer, &QTimer::timeout, this, &FloodReceive::finishFlood);
        m_quitTimer.setSingleShot(true);
        // If the console hasn't ended kQuitTimeoutMs after quit, it is killed; consoleEnded then
        // still runs in the Quitting phase and reports.
        connect(&m_quitTimer, &QTimer::timeout, this, [this] { m_console.kill(); });
        connect(&m_console, &QProcess::readyReadStandardOutput, this, &FloodReceive::readEvents);
        connect(&m_console, &QProcess::finished, this, &FloodReceive::consoleEnded);
        // Only a failure to start ends the run here; a console that starts and then dies reaches
        // consoleEnded through finished.
        connect(&m_console, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("cannot start %1: %2")
                         .arg(m_options.console, m_console.errorString()));
        });
    }

    void start() {
        // Both the temporary directory and the pseudo-terminal must exist before any process
        // starts.
        if (!m_settingsDir.isValid() || !m_pty.openPseudoTerminal()) {
            fail(QStringLiteral("no pseudo-terminal: %1").arg(m_pty.errorString()));
            return;
        }
        if (m_options.rules) {
            const QString rulesFile = m_settingsDir.filePath(QStringLiteral("rules.json"));
            QFile rules(rulesFile);
            QFile settings(m_settingsDir.filePath(QStringLiteral("settings.ini")));
            // settings.ini is written only for --rules; without it the console is pointed at a
            // path the empty temporary directory doesn't hold.
            if (!rules.open(QIODevice::WriteOnly) || rules.write(floodRules()) < 0 ||
                !settings.open(QIODevice::WriteOnly) ||
                settings.write(QStringLiteral("[Rules]\nFile=%1\n").arg(rulesFile).toUtf8()) < 0) {
                fail(QStringLiteral("cannot write the rules"));
                return;
            }
        }
        QStringList arguments = {QStringLiteral("--settings"),
                                 m_settingsDir.filePath(QStringLiteral("settings.ini")),
                                 QStringLiteral("--port"), m_pty.consoleSidePath()};
        // The broker and the remotes start before the console so that its --broker URL names a
        // port that is already chosen; the remotes retry until the broker listens.
        if (m_options.remotes > 0) {
            if (!startBroker())
                return;
            arguments << QStringLiteral("--broker") << brokerUrl();
            startRemotes();
        }
        m_console.setProcessChannelMode(QProcess::SeparateChannels);
        // stderr goes to a log file that consoleEnded reads back when the console ends early.
        // stdout stays a pipe carrying one JSON event per line.
        m_console.setStandardErrorFile(m_settingsDir.filePath(QStringLiteral("console.log")));
        // A windowed console prints no port event, so the first bytes it writes to the line start
        // the settle delay instead of maybeSettle.
        if (m_options.windowed) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
                environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            m_console.setProcessEnvironment(environment);
            connect(&m_pty, &PtyEndpoint::bytesReceived, this, [this] {
                if (m_phase == Phase::Starting) {
                    m_phase = Phase::Settling;
                    QTimer::singleShot(kSettleMs, this, &FloodReceive::startFlood);
                }
            });
        } else {
            arguments.prepend(QStringLiteral("--headless"));
        }
        m_console.start(m_options.console, arguments);
        // Watchdog: if the phase is still Starting after 10 s (port not open, or a remote not
        // online), the run fails. Once Settling has begun, it does nothing.
        QTimer::singleShot(10000, this, [this] {
            if (m_phase == Phase::Starting)
                fail(QStringLiteral("the console did not open %1 within 10 s")
                         .arg(m_pty.consoleSidePath()));
        });
    }

signals:
    void done(int exitCode);

private:
    // Phases only move forward, and fail jumps to Done from any phase. Each handler checks the
    // phase, so a late timer or process signal finds nothing to do.
    enum class Phase { Starting, Settling, Flooding, Draining, Quitting, Done };

    // Monotonic nanoseconds since construction; every written and board time uses this clock.
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

    QString brokerUrl() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_brokerPort); }

    bool startBroker() {
        m_brokerPort = freeLoopbackPort();
        const QString config = m_settingsDir.filePath(QStringLiteral("mosquitto.conf"));
        QFile file(config);
        if (m_brokerPort == 0 || !file.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot set up the broker"));
            return false;
        }
        file.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                  "persistence false\nlog_dest none\n")
                       .arg(m_brokerPort)
                       .toUtf8());
        file.close();
        // When mosquitto isn't on PATH, it is looked for in /usr/sbin.
        QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        if (program.isEmpty())
            program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"),
                                                     {QStringLiteral("/usr/sbin")});
        // An empty program name fails to start, and waitForStarted then returns false.
        m_broker.start(program, {QStringLiteral("-c"), config});
        if (!m_broker.waitForStarted(5000)) {
            fail(QStringLiteral("cannot start mosquitto (scripts/setup.sh installs it)"));
            return false;
        }
        return true;
    }

    // The remote consoles keep trying the broker every 2 s until it
    // listens, and report the radio console once it is online.
    void startRemotes() {
        for (int i = 0; i < m_options.remotes; ++i) {
            auto remote = std::make_unique<Remote>();
            remote->process = std::make_unique<QProcess>();
            QProcess* process = remote->process.get();
            // Each remote gets a settings file of its own that names it bench-i.
            const QString settings = m_settingsDir.filePath(QStringLiteral("remote-%1.ini").arg(i));
            QFile file(settings);
            if (file.open(QIODevice::WriteOnly))
                file.write(QStringLiteral("[Broker]\nName=bench-%1\n").arg(i).toUtf8());
            file.close();
            process->setStandardErrorFile(
                m_settingsDir.filePath(QStringLiteral("remote-%1.log").arg(i)));
            // This raw pointer stays valid in the lambda because the Remote lives in m_remotes for
            // the whole run.
            Remote* r = remote.get();
            connect(process, &QProcess::readyReadStandardOutput, this,
                    [this, r] { readRemote(*r); });
            m_remotes.push_back(std::move(remote));
            process->start(m_options.console,
                           {QStringLiteral("--headless"), QStringLiteral("--settings"), settings,
                            QStringLiteral("--remote"), brokerUrl()});
        }
    }

    void readRemote(Remote& remote) {
        remote.stdoutBuffer += remote.process->readAllStandardOutput();
        // One timestamp serves every event in this read, so events read together share a board
        // time.
        const qint64 now = nowNs();
        qsizetype end = 0;
        // Only complete lines are parsed; a trailing partial line waits for the next read. A line
        // that is not a JSON object gives an empty object, which matches no event name and is
        // skipped.
        while ((end = remote.stdoutBuffer.indexOf('\n')) >= 0) {
            const QJsonObject event =
                QJsonDocument::fromJson(remote.stdoutBuffer.left(end)).object();
            remote.stdoutBuffer.remove(0, end + 1);
            const QString name = event.value(QStringLiteral("event")).toString();
            // Any state other than online clears the flag. maybeSettle acts only during Starting,
            // so a later change has no effect.
            if (name == u"radio") {
                remote.radioOnline = event.value(QStringLiteral("state")).toString() == u"online";
                maybeSettle();
                continue;
            }
            if (name != u"board")
                continue;
            // Every frame has a unit of its own: the unit names the frame.
            const int index = event.value(QStringLiteral("unit")).toString().toInt() - kFirstUnit;
            // Events whose index is negative or beyond the frames made so far are dropped.
            if (index < 0 || static_cast<size_t>(index) >= m_sent.size())
                continue;
            if (remote.boardNs.size() < m_sent.size())
                remote.boardNs.resize(m_sent.size() + 4096, -1);
            if (remote.boardNs[static_cast<size_t>(index)] < 0) {
                remote.boardNs[static_cast<size_t>(index)] = now;
                ++remote.onBoard;
            }
        }
        // Draining ends early once the console and every remote have every frame.
        if (m_phase == Phase::Draining && allOnBoard())
            finishFlood();
    }

    // Compares the console's count, and then each remote's, against every frame on the record.
    bool allOnBoard() const {
        if (m_onBoard != static_cast<int>(m_sent.size()))
            return false;
        for (const auto& remote : m_remotes)
            if (remote->onBoard != static_cast<int>(m_sent.size()))
                return false;
        return true;
    }

    // Settling needs both the console's open port and every remote's radio online; whichever
    // arrives last starts it. With no remotes the loop passes at once.
    void maybeSettle() {
        if (m_phase != Phase::Starting || !m_portOpen)
            return;
        for (const auto& remote : m_remotes)
            if (!remote->radioOnline)
                return;
        m_phase = Phase::Settling;
        QTimer::singleShot(kSettleMs, this, &FloodReceive::startFlood);
    }

    // The same line splitting as readRemote; all lines of one read get the time of that read.
    void readEvents() {
        m_stdout += m_console.readAllStandardOutput();
        const qint64 now = nowNs();
        qsizetype end = 0;
        while ((end = m_stdout.indexOf('\n')) >= 0) {
            const QByteArray line = m_stdout.left(end);
            m_stdout.remove(0, end + 1);
            handleEvent(QJsonDocument::fromJson(line).object(), now);
        }
    }

    void handleEvent(const QJsonObject& event, qint64 now) {
        const QString name = event.value(QStringLiteral("event")).toString();
        // A port open event counts only during Starting.
        if (name == u"port" && event.value(QStringLiteral("state")).toString() == u"open" &&
            m_phase == Phase::Starting) {
            m_portOpen = true;
            maybeSettle();
            return;
        }
        if (name != u"board")
            return;
        bool ok = false;
        const int unit = event.value(QStringLiteral("unit")).toString().toInt(&ok);
        // A non-numeric unit, a unit never sent, or more events than frames for a unit each count
        // as unexpected.
        const auto pending = ok ? m_outstanding.find(unit) : m_outstanding.end();
        if (pending == m_outstanding.end() || pending->second.empty()) {
            ++m_unexpected;
            return;
        }
        // Board events for a unit are matched to its frames in the order sent, so with repeated
        // units each event goes to that unit's oldest unmatched frame.
        m_sent[pending->second.front()].boardNs = now;
        pending->second.pop_front();
        ++m_onBoard;
        if (m_phase == Phase::Draining && allOnBoard())
            finishFlood();
    }

    // Guard so that neither the settle timer nor a second trigger starts another flood.
    void startFlood() {
        if (m_phase != Phase::Settling)
            return;
        m_phase = Phase::Flooding;
        m_loadBefore = loadAverage();
        // The CPU sample is taken just before the first frame.
        m_cpuBefore = processCpuNs(m_console.processId());
        m_startNs = nowNs();
        // The first frame is made before sendDue so that dueNs knows its size.
        m_next = makeFrame();
        sendDue();
    }

    // Time from the start at which the line has room for the next frame.
    qint64 dueNs() const {
        // Rounds up: a frame is due once every byte up to and including it fits at the rate. At
        // 960 bytes/s, a 48-byte first frame is due 50 ms after the start.
        const qint64 bytes = m_bytes + m_next.size();
        return m_startNs + (bytes * 1'000'000'000 + m_options.rate - 1) / m_options.rate;
    }

    void sendDue() {
        if (m_phase != Phase::Flooding)
            return;
        // The end of the flood as an absolute time on m_clock.
        const qint64 endNs = m_startNs + std::llround(m_options.seconds * 1e9);
        // Frames stalled earlier are timestamped now if the terminal has emptied since.
        markWritten();
        // Sends every frame whose due time has passed, which catches up after a late timer, but
        // none due after the end.
        while (dueNs() <= std::min(nowNs(), endNs)) {
            m_pty.write(m_next);
            m_bytes += m_next.size();
            // m_sent.back() is the frame just written, because makeFrame puts each frame on the
            // record as it makes it.
            m_sent.back().writtenNs = nowNs();
            if (m_pty.pendingBytes() > 0) {
                // The console is behind and the terminal's buffer is full:
                // the last byte goes out later, when the buffer has room.
                m_sent.back().writtenNs = -1;
                m_waitingWrite.push_back(m_sent.size() - 1);
                ++m_stalledWrites;
            }
            m_next = makeFrame();
        }
        // The loop stops either because the next frame isn't due yet or because it would be due
        // after the end; only the second ends the flood.
        if (dueNs() > endNs) {
            // The frame made for a turn that never came.
            m_outstanding[m_sent.back().unit].pop_back();
            m_sent.pop_back();
            m_endNs = nowNs();
            m_phase = Phase::Draining;
            // A windowed console prints no board events, so it drains for a fixed second that the
            // CPU count covers.
            if (m_options.windowed)
                m_drainTimer.start(kWindowedDrainMs);
            else if (allOnBoard() && m_waitingWrite.empty())
                finishFlood();
            else
                m_drainTimer.start(kDrainMs);
            return;
        }
        // Sleeps until the next frame is due, rounded up to whole milliseconds so the timer never
        // fires early; a wait of 3.2 ms becomes 4 ms.
        const qint64 waitNs = dueNs() - nowNs();
        m_sendTimer.start(static_cast<int>(std::max<qint64>(0, (waitNs + 999'999) / 1'000'000)));
    }

    // Frames written while the terminal was full are out once nothing waits;
    // they count from this moment (their latency comes out a little short).
    void markWritten() {
        // Waits until nothing is pending; one moment then serves every frame queued behind the
        // stall.
        if (m_waitingWrite.empty() || m_pty.pendingBytes() > 0)
            return;
        const qint64 now = nowNs();
        for (const size_t index : m_waitingWrite)
            m_sent[index].writtenNs = now;
        m_waitingWrite.clear();
    }

    // The next frame, already on the record: a position report (three in
    // four) or a status report from a unit that has not been used yet.
    QByteArray makeFrame() {
        // Unit = 1000 + (frames made so far) % units; with --units 3 the units go 1000, 1001,
        // 1002, 1000, and so on.
        const auto unit =
            static_cast<quint16>(kFirstUnit + static_cast<int>(m_sent.size()) % m_options.units);
        // The class comes from unit % 5, so a given unit always sends the same class.
        static constexpr int kClasses[] = {9, 9, 8, 9, 10};
        const int messageClass = kClasses[unit % 5];
        const int digit = std::uniform_int_distribution<int>(0, 9)(m_rng);
        // The draws come in a fixed order, so the same seed gives the same mix of frames. A frame
        // is a position report with probability 0.75.
        const bool position = std::bernoulli_distribution(0.75)(m_rng);
        UnitFrame frame;
        if (position) {
            const auto real = [this](double low, double high) {
                return std::uniform_real_distribution<double>(low, high)(m_rng);
            };
            Fix fix;
            // The fix time is the wall-clock UTC time when the frame is made, not when it is
            // written.
            fix.utc = QDateTime::currentDateTimeUtc();
            // Positions scatter within ±0.02° of one point, which lies inside the --rules grid.
            fix.latitude = 39.7392 + real(-0.02, 0.02);
            fix.longitude = -104.9903 + real(-0.02, 0.02);
            fix.speedKnots = knotsFromMph(real(0, 45));
            fix.courseDegrees = real(0, 359.9);
            const auto odometer = std::uniform_int_distribution<quint32>(0, 800'000'000)(m_rng);
            const auto inputs =
                static_cast<quint8>(std::uniform_int_distribution<int>(0, 31)(m_rng));
            frame = positionReport(unit, messageClass, digit,
                                   positionLine(unit, messageClass, fix, odometer, inputs));
        } else {
            frame = headerReport(unit, messageClass, MessageType::Status, digit);
        }
        // The frame is recorded when it is made, and writtenNs stays -1 until it is written.
        m_sent.push_back(SentFrame{unit, position});
        // Queues the frame's index under its unit for handleEvent to match.
        m_outstanding[unit].push_back(m_sent.size() - 1);
        return frame.bytes();
    }

    void finishFlood() {
        if (m_phase != Phase::Draining)
            return;
        markWritten();
        m_drainTimer.stop();
        // CPU is sampled before quit is sent, so the console's shutdown is not counted.
        m_cpuAfter = processCpuNs(m_console.processId());
        // The measured time runs from the first frame to here, drain included.
        m_lastEventNs = nowNs();
        m_loadAfter = loadAverage();
        m_phase = Phase::Quitting;
        for (const auto& remote : m_remotes)
            remote->process->write(QByteArrayLiteral("{\"cmd\":\"quit\"}\n"));
        // A windowed console is sent SIGTERM rather than the stdin quit command, and consoleEnded
        // doesn't check its exit status.
        if (m_options.windowed)
            m_console.terminate();
        else
            m_console.write(QByteArrayLiteral("{\"cmd\":\"quit\"}\n"));
        // consoleEnded stops this timer; if the console outlives it, it is killed.
        m_quitTimer.start(kQuitTimeoutMs);
    }

    void consoleEnded(int exitCode, QProcess::ExitStatus status) {
        m_quitTimer.stop();
        // After Done, for example when fail has killed the console, its end is ignored.
        if (m_phase == Phase::Done)
            return;
        // Any end outside Quitting fails the run and prints the last 2000 bytes of the console's
        // log.
        if (m_phase != Phase::Quitting) {
            fail(QStringLiteral("the console ended during the run (exit code %1); its log: %2")
                     .arg(exitCode)
                     .arg(QString::fromLocal8Bit(readLog().right(2000))));
            return;
        }
        // Only a warning; the run still reports.
        if (!m_options.windowed && (status != QProcess::NormalExit || exitCode != 0))
            print(QStringLiteral("warning: the console ended with exit code %1 after \"quit\"")
                      .arg(exitCode));
        report();
    }

    QByteArray readLog() {
        QFile log(m_settingsDir.filePath(QStringLiteral("console.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    void report() {
        m_phase = Phase::Done;
        const auto frames = static_cast<int>(m_sent.size());
        const auto positions = static_cast<int>(std::count_if(
            m_sent.begin(), m_sent.end(), [](const SentFrame& f) { return f.position; }));
        std::vector<double> latencyMs;
        for (const SentFrame& frame : m_sent) {
            if (frame.boardNs >= 0 && frame.writtenNs >= 0)
                latencyMs.push_back(static_cast<double>(frame.boardNs - frame.writtenNs) / 1e6);
        }
        std::sort(latencyMs.begin(), latencyMs.end());
        // Nearest rank: index ceil(f·n), clamped to 1..n and counted from 1. With n = 200, 0.99
        // gives the 198th smallest; with n = 1, every fraction gives the only value.
        const auto rank = [&latencyMs](double fraction) {
            if (latencyMs.empty())
                return 0.0;
            const auto index =
                static_cast<size_t>(std::ceil(fraction * static_cast<double>(latencyMs.size())));
            return latencyMs[std::clamp<size_t>(index, 1, latencyMs.size()) - 1];
        };
        // floodSeconds covers only the sending. measuredSeconds runs on to finishFlood and is the
        // span over which CPU is counted.
        const double floodSeconds = static_cast<double>(m_endNs - m_startNs) / 1e9;
        const double measuredSeconds = static_cast<double>(m_lastEventNs - m_startNs) / 1e9;
        // Frames that no board event was matched to.
        const int lost = frames - m_onBoard;

        print(QStringLiteral("receive benchmark: %1 s at %2 bytes/s (%3 % of the 9600-baud line), "
                             "%4 console, %5 vehicles")
                  .arg(m_options.seconds, 0, 'f', 0)
                  .arg(m_options.rate)
                  .arg(100.0 * m_options.rate / kLineRate, 0, 'f', 0)
                  .arg(m_options.windowed ? QStringLiteral("windowed") : QStringLiteral("headless"))
                  .arg(std::min(frames, m_options.units)));
        print(QStringLiteral("  sent      %1 frames (%2 position, %3 status), %4 bytes, %5 bytes/s")
                  .arg(frames)
                  .arg(positions)
                  .arg(frames - positions)
                  .arg(m_bytes)
                  .arg(floodSeconds > 0 ? static_cast<double>(m_bytes) / floodSeconds : 0.0, 0, 'f',
                       1));
        if (m_options.windowed)
            print(QStringLiteral("  on board  not observed (a windowed console prints no events)"));
        else
            print(QStringLiteral("  on board  %1 frames, %2 lost, %3 unexpected rows%4")
                      .arg(m_onBoard)
                      .arg(lost)
                      .arg(m_unexpected)
                      .arg(m_stalledWrites > 0
                               ? QStringLiteral(", %1 writes waited for a full terminal")
                                     .arg(m_stalledWrites)
                               : QString()));
        if (!m_options.windowed)
            print(QStringLiteral("  latency   median %1 ms, 99th percentile %2 ms, max %3 ms "
                                 "(last byte written to board event read)")
                      .arg(rank(0.5), 0, 'f', 2)
                      .arg(rank(0.99), 0, 'f', 2)
                      .arg(latencyMs.empty() ? 0.0 : latencyMs.back(), 0, 'f', 2));
        if (m_cpuBefore && m_cpuAfter && frames > 0) {
            const double cpuSeconds = static_cast<double>(*m_cpuAfter - *m_cpuBefore) / 1e9;
            print(QStringLiteral("  console   %1 s CPU in %2 s: %3 ms per frame, %4 % of one core")
                      .arg(cpuSeconds, 0, 'f', 3)
                      .arg(measuredSeconds, 0, 'f', 1)
                      .arg(1000.0 * cpuSeconds / frames, 0, 'f', 3)
                      .arg(measuredSeconds > 0 ? 100.0 * cpuSeconds / measuredSeconds : 0.0, 0, 'f',
                           2));
        } else {
            print(QStringLiteral("  console   CPU time not available"));
        }
        // Stays 0 without remotes, so the exit code then depends only on the console.
        int remoteLost = 0;
        if (!m_remotes.empty()) {
            std::vector<double> remoteMs;
            int remoteEvents = 0;
            for (const auto& remote : m_remotes) {
                remoteEvents += remote->onBoard;
                for (size_t i = 0; i < m_sent.size(); ++i) {
                    // A frame past the end of a remote's boardNs was never seen by that remote.
                    const qint64 at = i < remote->boardNs.size() ? remote->boardNs[i] : -1;
                    if (at >= 0 && m_sent[i].writtenNs >= 0)
                        remoteMs.push_back(static_cast<double>(at - m_sent[i].writtenNs) / 1e6);
                }
            }
            std::sort(remoteMs.begin(), remoteMs.end());
            const auto remoteRank = [&remoteMs](double fraction) {
                if (remoteMs.empty())
                    return 0.0;
                const auto index =
                    static_cast<size_t>(std::ceil(fraction * static_cast<double>(remoteMs.size())));
                return remoteMs[std::clamp<size_t>(index, 1, remoteMs.size()) - 1];
            };
            // Every remote is expected to show every frame.
            const int expected = frames * static_cast<int>(m_remotes.size());
            remoteLost = expected - remoteEvents;
            print(QStringLiteral("  remotes   %1 remote consoles through mosquitto: %2 of %3 board "
                                 "events, %4 lost")
                      .arg(m_remotes.size())
                      .arg(remoteEvents)
                      .arg(expected)
                      .arg(remoteLost));
            print(QStringLiteral("  remote    median %1 ms, 99th percentile %2 ms, max %3 ms "
                                 "(last byte written to a remote console's board event read)")
                      .arg(remoteRank(0.5), 0, 'f', 2)
                      .arg(remoteRank(0.99), 0, 'f', 2)
                      .arg(remoteMs.empty() ? 0.0 : remoteMs.back(), 0, 'f', 2));
        }
        print(QStringLiteral("  load      %1 before, %2 after (1, 5, 15 min)")
                  .arg(m_loadBefore, m_loadAfter));
        stopHelpers();
        // Exit 0 when frames were sent and, for a headless run, none were lost or unexpected at
        // the console or any remote. A windowed run needs only frames sent. Otherwise 1; fail uses
        // 2.
        emit done((m_options.windowed || (lost == 0 && remoteLost == 0 && m_unexpected == 0)) &&
                          frames > 0
                      ? 0
                      : 1);
    }

    // The remote consoles were told to quit with the console; the broker
    // goes last.
    void stopHelpers() {
        // Each remote gets kQuitTimeoutMs to end after its stdin closes before it is killed; these
        // waits block the event loop.
        for (const auto& remote : m_remotes) {
            remote->process->closeWriteChannel();
            if (!remote->process->waitForFinished(kQuitTimeoutMs))
                remote->process->kill();
        }
        // The broker is stopped after the remotes have ended.
        if (m_broker.state() != QProcess::NotRunning) {
            m_broker.terminate();
            if (!m_broker.waitForFinished(kQuitTimeoutMs))
                m_broker.kill();
        }
    }

    // Only the first failure prints and emits; later calls find Done.
    void fail(const QString& reason) {
        if (m_phase == Phase::Done)
            return;
        m_phase = Phase::Done;
        std::fprintf(stderr, "mapvale_flood_receive: %s\n", qPrintable(reason));
        m_sendTimer.stop();
        m_drainTimer.stop();
        if (m_console.state() != QProcess::NotRunning)
            m_console.kill();
        stopHelpers();
        emit done(2);
    }

    Options m_options;
    std::mt19937 m_rng;
    QElapsedTimer m_clock;
    QTemporaryDir m_settingsDir;
    PtyEndpoint m_pty;
    QProcess m_console;
    QTimer m_sendTimer;
    QTimer m_drainTimer;
    QTimer m_quitTimer;
    // Starting until the port opens and the remotes are online, then Settling, Flooding, Draining,
    // Quitting and Done.
    Phase m_phase = Phase::Starting;
    // Console output not yet split into lines.
    QByteArray m_stdout;
    // Set by the console's port event; maybeSettle needs it together with every remote online.
    bool m_portOpen = false;
    QProcess m_broker;
    int m_brokerPort = 0;
    std::vector<std::unique_ptr<Remote>> m_remotes;

    std::vector<SentFrame> m_sent; // the last one is m_next, not yet written
    // Per unit, the indexes in m_sent of frames made but not yet matched to a board event, oldest
    // first.
    std::unordered_map<int, std::deque<size_t>> m_outstanding;
    // Indexes of frames written while the terminal had bytes pending; markWritten timestamps them
    // all at once.
    std::vector<size_t> m_waitingWrite;
    QByteArray m_next;
    // Bytes written so far; dueNs paces the next frame from this.
    qint64 m_bytes = 0;
    qint64 m_startNs = 0;
    qint64 m_endNs = 0;
    qint64 m_lastEventNs = 0;
    int m_onBoard = 0;
    int m_unexpected = 0;
    // Writes that left bytes pending in the terminal, reported on the board line.
    int m_stalledWrites = 0;
    // Empty when /proc gave no count; report then says CPU time is not available.
    std::optional<qint64> m_cpuBefore;
    std::optional<qint64> m_cpuAfter;
    QString m_loadBefore;
    QString m_loadAfter;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Floods the headless console through a pseudo-terminal and reports frames "
                       "sent, frames on the board, latency and the console's CPU time."));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Bytes per second (default 960, the line rate)."),
                                  QStringLiteral("bytes"), QString::number(kLineRate));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Length of the flood (default 60)."),
                                     QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption console(
        QStringLiteral("console"), QStringLiteral("The mapvale executable."),
        QStringLiteral("path"), QStringLiteral(MAPVALE_CONSOLE_EXECUTABLE));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the frame mix (default 1)."),
                                  QStringLiteral("seed"), QStringLiteral("1"));
    const QCommandLineOption remotes(
        QStringLiteral("remotes"),
        QStringLiteral("Share through a mosquitto broker of its own with N remote consoles and "
                       "measure their board events too (default 0: no broker)."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption units(
        QStringLiteral("units"),
        QStringLiteral("Vehicles the frames come from in turn (default: one per frame)."),
        QStringLiteral("n"), QString::number(65536 - kFirstUnit));
    const QCommandLineOption windowed(
        QStringLiteral("windowed"),
        QStringLiteral("Flood the console with its windows (offscreen unless QT_QPA_PLATFORM "
                       "is set) instead of the headless one."));
    const QCommandLineOption rules(
        QStringLiteral("rules"),
        QStringLiteral("Give the console 1,000 polygon areas and 50 rules over the flood's "
                       "streets."));
    parser.addOptions({rate, seconds, console, seed, remotes, units, windowed, rules});
    parser.addHelpOption();
    parser.process(app);

    Options options;
    bool rateOk = false;
    bool secondsOk = false;
    bool seedOk = false;
    // All values are checked below; any bad one exits with 2 before anything starts.
    options.rate = parser.value(rate).toInt(&rateOk);
    options.seconds = parser.value(seconds).toDouble(&secondsOk);
    options.seed = parser.value(seed).toUInt(&seedOk);
    options.console = parser.value(console);
    bool remotesOk = false;
    options.remotes = parser.value(remotes).toInt(&remotesOk);
    if (!remotesOk || options.remotes < 0 || options.remotes > 50) {
        std::fputs("mapvale_flood_receive: --remotes is 0 to 50\n", stderr);
        return 2;
    }
    bool unitsOk = false;
    options.units = parser.value(units).toInt(&unitsOk);
    options.windowed = parser.isSet(windowed);
    options.rules = parser.isSet(rules);
    // The upper bound keeps the highest unit at 65,535.
    if (!unitsOk || options.units < 1 || options.units > 65536 - kFirstUnit) {
        std::fputs("mapvale_flood_receive: bad --units\n", stderr);
        return 2;
    }
    if (options.windowed && options.remotes > 0) {
        std::fputs("mapvale_flood_receive: --windowed floods without remote consoles\n", stderr);
        return 2;
    }
    if (!rateOk || options.rate < 1 || options.rate > 1'000'000 || !secondsOk ||
        options.seconds <= 0 || options.seconds > 3600 || !seedOk) {
        std::fputs("mapvale_flood_receive: bad --rate, --seconds or --seed\n", stderr);
        return 2;
    }

    FloodReceive run(options);
    // Queued, so exit runs after the handler that emitted done has returned.
    QObject::connect(
        &run, &FloodReceive::done, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    // start runs once the event loop is running, so the process and timer signals it sets up are
    // delivered.
    QTimer::singleShot(0, &run, &FloodReceive::start);
    return app.exec();
}

#include "flood_receive.moc"
