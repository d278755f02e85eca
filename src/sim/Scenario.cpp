/*
 * Turns scenario text into a Scenario. Each non-empty line is split into words, and a fresh
 * LineParser dispatches on the first word: it may set a fleet setting, declare units, add a
 * start-up behaviour, queue a timed action or add an expectation. A refused line records one error
 * carrying its line number and adds nothing else, and parsing still continues to the end of the
 * text. Once every line is read, the actions are stably sorted by time. applyTo later merges the
 * result into a FleetConfig, and Expectation's matches and describe serve the scenario while it
 * plays.
 */
#include "sim/Scenario.h"

#include "sim/UnitFrames.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace mapvale::sim {

namespace {

// Splits a line into words at blanks; a double-quoted stretch is part of
// one word (without its quotes), and "#" outside quotes starts a comment.
QStringList words(const QString& line) {
    QStringList out;
    QString current;
    // A quote switches a mode on and off rather than ending the word, so a"b c"d yields the one
    // word ab cd. An unclosed quote runs to the end of the line.
    bool quoted = false;
    bool inWord = false;
    for (const QChar c : line) {
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else
                current += c;
            continue;
        }
        // "#" ends the line only outside quotes; inside quotes the branch above keeps it as text.
        if (c == u'#')
            break;
        if (c == u'"') {
            quoted = true;
            // inWord is set before any character arrives, so an empty pair of quotes still
            // produces an empty word.
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                out << current;
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        out << current;
    return out;
}

// key=value words; a word without "=" is a flag with an empty value.
struct Words {
    QHash<QString, QString> values;
    QStringList flags;
    // order keeps the keys as written, because QHash iteration order is arbitrary. A repeated key
    // appears twice here, while values keeps only its last value.
    QStringList order;
};

Words keyValues(const QStringList& list) {
    Words result;
    for (const QString& word : list) {
        const qsizetype eq = word.indexOf(u'=');
        // eq is -1 when there is no "=" and 0 when the word starts with "=", so both "nak" and
        // "=5" become flags.
        if (eq <= 0) {
            result.flags << word;
        } else {
            result.values.insert(word.left(eq), word.mid(eq + 1));
            result.order << word.left(eq);
        }
    }
    return result;
}

class LineParser {
public:
    LineParser(Scenario& scenario, int lineNumber) : m_s(scenario), m_line(lineNumber) {}

    void parse(QStringList list);

private:
    // Only the first failure of a line is recorded. Later checks still run, but their messages are
    // dropped, and m_ok stays false so that callers testing it store nothing.
    void fail(const QString& text) {
        if (m_ok)
            m_s.errors << QStringLiteral("line %1: %2").arg(m_line).arg(text);
        m_ok = false;
    }

    // Accepts 0 to 10 million seconds. toMs then rounds to whole milliseconds, so 1.5 becomes 1500
    // and 0.0004 becomes 0.
    std::optional<double> seconds(const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < 0 || value > 1e7) {
            fail(QStringLiteral("\"%1\" is not a time in seconds").arg(text));
            return std::nullopt;
        }
        return value;
    }
    static qint64 toMs(double secondsValue) { return std::llround(secondsValue * 1000.0); }

    std::optional<quint16> unitId(const QString& text) {
        bool ok = false;
        const uint value = text.toUInt(&ok);
        if (!ok || value > 65535) {
            fail(QStringLiteral("\"%1\" is not a unit number from 0 to 65535").arg(text));
            return std::nullopt;
        }
        return static_cast<quint16>(value);
    }

    // Base 16 lets expect read code=40 as 64. On failure the message quotes the key and the text
    // as written.
    std::optional<qint64> number(const QString& key, const QString& text, qint64 low, qint64 high,
                                 int base = 10) {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, base);
        if (!ok || value < low || value > high) {
            fail(QStringLiteral("%1=%2 is out of range").arg(key, text));
            return std::nullopt;
        }
        return value;
    }

    std::optional<double> real(const QString& key, const QString& text, double low, double high) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < low || value > high) {
            fail(QStringLiteral("%1=%2 is out of range").arg(key, text));
            return std::nullopt;
        }
        return value;
    }

    // Checks the keys in the order written, then the bare words, against the allowed lists; the
    // first unknown one becomes the line's error.
    void rejectUnknown(const Words& w, std::initializer_list<const char*> keys,
                       std::initializer_list<const char*> flags = {}) {
        for (const QString& key : w.order) {
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const char* k) { return key == QLatin1String(k); }))
                fail(QStringLiteral("unknown key \"%1\"").arg(key));
        }
        for (const QString& flag : w.flags) {
            if (std::none_of(flags.begin(), flags.end(),
                             [&](const char* f) { return flag == QLatin1String(f); }))
                fail(QStringLiteral("unexpected word \"%1\"").arg(flag));
        }
    }

    // Applies each word in turn to one default UnitBehaviour. The first word that apply refuses
    // fails the line with the message apply gave.
    std::optional<UnitBehaviour> behaviourWords(const QStringList& list) {
        UnitBehaviour behaviour;
        for (const QString& word : list) {
            QString error;
            if (!behaviour.apply(word, &error)) {
                fail(error);
                return std::nullopt;
            }
        }
        return behaviour;
    }

    // Returns true only for the single word "on". Every other input returns false, and anything
    // but a single "off" also fails, so callers check m_ok before using the result.
    bool onOff(const QStringList& list) {
        if (list.size() == 1 && list[0] == QLatin1String("on"))
            return true;
        if (list.size() != 1 || list[0] != QLatin1String("off"))
            fail(QStringLiteral("traffic takes \"on\" or \"off\""));
        return false;
    }

    void units(const QStringList& args, bool range);
    void behaviour(const QStringList& args, std::optional<qint64> atMs);
    void timed(const QStringList& args);
    void send(const QStringList& args, qint64 atMs);
    void expect(QStringList args);

    Scenario& m_s;
    int m_line;
    bool m_ok = true;
};

void LineParser::parse(QStringList list) {
    // The list is never empty here, because parseScenario skips lines without words.
    const QString directive = list.takeFirst();
    if (directive == QLatin1String("seed")) {
        if (list.size() == 1) {
            if (const auto value = number(QStringLiteral("seed"), list[0], 0, 0xFFFFFFFFLL))
                m_s.seed = static_cast<quint32>(*value);
        } else {
            fail(QStringLiteral("seed takes one number"));
        }
    } else if (directive == QLatin1String("interval")) {
        // For interval, time-scale and end, a word count other than one sets nothing here; the
        // check after the chain reports it.
        if (list.size() == 1)
            if (const auto value = real(QStringLiteral("interval"), list[0], 0.1, 86400))
                m_s.reportIntervalSeconds = *value;
    } else if (directive == QLatin1String("time-scale")) {
        if (list.size() == 1)
            if (const auto value = real(QStringLiteral("time-scale"), list[0], 0.01, 1000))
                m_s.timeScale = *value;
    } else if (directive == QLatin1String("centre") || directive == QLatin1String("center")) {
        // Words are joined without spaces before splitting on commas, so "39.7,-104.9" and "39.7,
        // -104.9" both give two parts.
        const QStringList parts = list.join(QString()).split(u',');
        if (parts.size() != 2) {
            fail(QStringLiteral("centre takes LAT,LON"));
            return;
        }
        const auto lat = real(QStringLiteral("latitude"), parts[0], -80, 80);
        const auto lon = real(QStringLiteral("longitude"), parts[1], -180, 180);
        if (lat && lon) {
            // Both values are stored only when both parse, which keeps the pair together for
            // applyTo.
            m_s.centreLatitude = lat;
            m_s.centreLongitude = lon;
        }
    } else if (directive == QLatin1String("traffic")) {
        const bool on = onOff(list);
        if (m_ok)
            m_s.traffic = on;
    } else if (directive == QLatin1String("rates")) {
        // A throwaway FleetConfig validates the words now, so applyTo can ignore the error later.
        FleetConfig check;
        QString error;
        // The words become one comma-separated list, and successive rates lines are appended. For
        // example, "rates emergency=2" followed by "rates antenna=0.5" accumulates as
        // emergency=2,antenna=0.5.
        const QString rateText = list.join(u',');
        if (list.isEmpty() || !check.setRates(rateText, &error))
            fail(list.isEmpty() ? QStringLiteral("rates takes EVENT=PER_HOUR words") : error);
        else
            m_s.rates += (m_s.rates.isEmpty() ? QString() : QStringLiteral(",")) + rateText;
    } else if (directive == QLatin1String("unit") || directive == QLatin1String("units")) {
        units(list, directive == QLatin1String("units"));
    } else if (directive == QLatin1String("behaviour") || directive == QLatin1String("behavior")) {
        behaviour(list, std::nullopt);
    } else if (directive == QLatin1String("at")) {
        timed(list);
    } else if (directive == QLatin1String("expect")) {
        expect(list);
    } else if (directive == QLatin1String("end")) {
        if (list.size() == 1)
            if (const auto value = seconds(list[0]))
                m_s.endMs = toMs(*value);
    } else {
        fail(QStringLiteral("unknown directive \"%1\"").arg(directive));
    }
    // Directives that check their own arguments are excluded here. The rest must have exactly one
    // word, and fail's m_ok test keeps this message from replacing an earlier one.
    if (m_ok && directive != QLatin1String("at") && directive != QLatin1String("expect") &&
        directive != QLatin1String("unit") && directive != QLatin1String("units") &&
        directive != QLatin1String("behaviour") && directive != QLatin1String("behavior") &&
        directive != QLatin1String("centre") && directive != QLatin1String("center") &&
        directive != QLatin1String("traffic") && directive != QLatin1String("rates") &&
        list.size() != 1)
        fail(QStringLiteral("%1 takes one value").arg(directive));
}

void LineParser::units(const QStringList& args, bool range) {
    if (args.isEmpty()) {
        fail(QStringLiteral("which unit?"));
        return;
    }
    quint16 first = 0;
    quint16 last = 0;
    if (range) {
        // The range includes both ends: "10-12" adds units 10, 11 and 12. The limit below caps one
        // line at 5001 units.
        const QStringList ends = args[0].split(u'-');
        if (ends.size() != 2) {
            fail(QStringLiteral("units takes a range FIRST-LAST"));
            return;
        }
        const auto a = unitId(ends[0]);
        const auto b = unitId(ends[1]);
        if (!a || !b)
            return;
        if (*b < *a || *b - *a > 5000) {
            fail(QStringLiteral("bad range %1").arg(args[0]));
            return;
        }
        first = *a;
        last = *b;
    } else {
        const auto id = unitId(args[0]);
        if (!id)
            return;
        first = last = *id;
    }
    const Words w = keyValues(args.mid(1));
    // The class defaults to 9 and must be 8 to 11. Every other key=value word and every bare word
    // goes to the behaviour, with bare words first.
    int messageClass = 9;
    QStringList behaviourList = w.flags;
    for (const QString& key : w.order) {
        if (key == QLatin1String("class")) {
            const auto c = number(key, w.values[key], 8, 11);
            if (!c)
                return;
            messageClass = static_cast<int>(*c);
        } else {
            behaviourList << key + u'=' + w.values[key];
        }
    }
    const auto behaviour = behaviourWords(behaviourList);
    if (!behaviour)
        return;
    // id is an int, so a range ending at 65535 stops instead of wrapping around to 0 and looping
    // forever.
    for (int id = first; id <= last; ++id)
        m_s.units.push_back({static_cast<quint16>(id), messageClass, *behaviour});
}

void LineParser::behaviour(const QStringList& args, std::optional<qint64> atMs) {
    const Words w = keyValues(args);
    // unit= picks the unit; all other words describe its behaviour.
    if (!w.values.contains(QStringLiteral("unit"))) {
        fail(QStringLiteral("behaviour needs unit="));
        return;
    }
    const auto id = unitId(w.values[QStringLiteral("unit")]);
    if (!id)
        return;
    QStringList list = w.flags;
    for (const QString& key : w.order)
        if (key != QLatin1String("unit"))
            list << key + u'=' + w.values[key];
    const auto behaviour = behaviourWords(list);
    if (!behaviour)
        return;
    // Without a time, the behaviour goes into behaviours, which applyTo writes into the unit's
    // config. With a time, it becomes a timed action.
    if (!atMs) {
        m_s.behaviours.emplace_back(*id, *behaviour);
        return;
    }
    ScenarioAction action;
    action.kind = ScenarioAction::Kind::Behaviour;
    action.atMs = *atMs;
    action.line = m_line;
    action.unit = *id;
    action.behaviour = *behaviour;
    m_s.actions.push_back(action);
}

void LineParser::timed(const QStringList& args) {
    if (args.size() < 2) {
        fail(QStringLiteral("at takes a time and an action"));
        return;
    }
    const auto t = seconds(args[0]);
    if (!t)
        return;
    const qint64 atMs = toMs(*t);
    // args[0] is the time and args[1] the verb; the remaining words belong to the verb.
    const QString verb = args[1];
    const QStringList rest = args.mid(2);
    if (verb == QLatin1String("send")) {
        send(rest, atMs);
    } else if (verb == QLatin1String("raw")) {
        // Hex digits may be split across words and are joined first, so "at 2 raw 0241 03" writes
        // three bytes. An empty or odd-length string fails.
        const QByteArray hex = rest.join(QString()).toLatin1();
        const bool valid = !hex.isEmpty() && hex.size() % 2 == 0 &&
                           std::all_of(hex.begin(), hex.end(), [](char c) {
                               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                           });
        if (!valid) {
            fail(QStringLiteral("raw takes hexadecimal bytes"));
            return;
        }
        ScenarioAction action;
        action.kind = ScenarioAction::Kind::Raw;
        action.atMs = atMs;
        action.line = m_line;
        action.raw = QByteArray::fromHex(hex);
        m_s.actions.push_back(action);
    } else if (verb == QLatin1String("behaviour") || verb == QLatin1String("behavior")) {
        behaviour(rest, atMs);
    } else if (verb == QLatin1String("traffic")) {
        const bool on = onOff(rest);
        // onOff has already failed the line for anything but a single on or off.
        if (!m_ok)
            return;
        ScenarioAction action;
        action.kind = ScenarioAction::Kind::Traffic;
        action.atMs = atMs;
        action.line = m_line;
        action.traffic = on;
        m_s.actions.push_back(action);
    } else {
        fail(QStringLiteral("unknown action \"%1\"").arg(verb));
    }
}

void LineParser::send(const QStringList& args, qint64 atMs) {
    const Words w = keyValues(args);
    // Unknown keys and words are refused before anything is read, so a misspelt key fails the line
    // instead of being ignored.
    rejectUnknown(w,
                  {"unit", "class", "type", "status", "digit", "value", "body", "lat", "lon",
                   "speed", "course", "fix", "inputs"},
                  {"position"});
    if (!m_ok)
        return;
    SendOrder order;
    const auto has = [&](const char* key) { return w.values.contains(QLatin1String(key)); };
    const auto value = [&](const char* key) { return w.values.value(QLatin1String(key)); };
    if (!has("unit") || !has("type")) {
        fail(QStringLiteral("send needs unit= and type="));
        return;
    }
    const auto id = unitId(value("unit"));
    // Both unit and type are checked before returning, though only the first failure appears in
    // errors.
    const auto type = messageTypeFromText(value("type"));
    if (!type)
        fail(QStringLiteral("unknown message type \"%1\"").arg(value("type")));
    if (!id || !type)
        return;
    order.unit = *id;
    order.messageType = *type;
    if (has("class"))
        if (const auto c = number(QStringLiteral("class"), value("class"), 0, 15))
            order.messageClass = static_cast<int>(*c);
    // status= and digit= fill the same field. digit is read second, so it wins when both are
    // given.
    for (const char* key : {"status", "digit"})
        if (has(key))
            if (const auto d = number(QLatin1String(key), value(key), 0, 9))
                order.digit = static_cast<int>(*d);
    if (has("value"))
        if (const auto v = number(QStringLiteral("value"), value("value"), 0, kMaxReportValue))
            order.value = static_cast<quint32>(*v);
    if (has("body")) {
        order.body = value("body").toLatin1();
        if (order.body->size() > kMaxBodyLength)
            fail(QStringLiteral("body is longer than 255 characters"));
    }
    order.withPosition = w.flags.contains(QStringLiteral("position"));
    // Each position and motion value is optional. A value out of range leaves its field unset and
    // fails the line.
    if (has("lat"))
        order.latitude = real(QStringLiteral("lat"), value("lat"), -90, 90);
    if (has("lon"))
        order.longitude = real(QStringLiteral("lon"), value("lon"), -180, 180);
    if (has("speed"))
        order.speedMph = real(QStringLiteral("speed"), value("speed"), 0, 200);
    if (has("course"))
        order.course = real(QStringLiteral("course"), value("course"), 0, 360);
    if (has("fix")) {
        if (value("fix") == QLatin1String("A"))
            order.fixValid = true;
        else if (value("fix") == QLatin1String("V"))
            order.fixValid = false;
        else
            fail(QStringLiteral("fix takes A or V"));
    }
    if (has("inputs"))
        if (const auto i = number(QStringLiteral("inputs"), value("inputs"), 0, 31))
            order.inputs = static_cast<quint8>(*i);
    // An explicit empty body is refused for clock reports; leaving body out lets the unit supply
    // it.
    if (order.messageType == MessageType::ClockInOut && order.body && order.body->isEmpty())
        fail(QStringLiteral("a clock report needs a body of at least one character"));
    // The number and real checks above record failures without returning, so this test keeps a
    // half-read order out of actions.
    if (!m_ok)
        return;
    ScenarioAction action;
    action.kind = ScenarioAction::Kind::Send;
    action.atMs = atMs;
    action.line = m_line;
    action.send = order;
    m_s.actions.push_back(action);
}

void LineParser::expect(QStringList args) {
    Expectation e;
    e.line = m_line;
    // A leading by=T before the kind is accepted, as well as by= among the keys. When both are
    // given, the later one wins.
    if (!args.isEmpty() && args[0].startsWith(QLatin1String("by="))) {
        const auto t = seconds(args.takeFirst().mid(3));
        if (!t)
            return;
        e.byMs = toMs(*t);
    }
    if (args.isEmpty()) {
        fail(QStringLiteral("expect what? command, text, interface or escape"));
        return;
    }
    const QString what = args.takeFirst();
    const Words w = keyValues(args);
    if (what == QLatin1String("command")) {
        e.kind = Expectation::Kind::Command;
        // Each kind allows its own keys, so at most one of contains= and text= can reach the code
        // below.
        rejectUnknown(w, {"unit", "code", "param", "by"});
    } else if (what == QLatin1String("text")) {
        e.kind = Expectation::Kind::Text;
        rejectUnknown(w, {"unit", "contains", "by"});
    } else if (what == QLatin1String("interface")) {
        e.kind = Expectation::Kind::Interface;
        rejectUnknown(w, {"text", "by"});
    } else if (what == QLatin1String("escape")) {
        e.kind = Expectation::Kind::Escape;
        rejectUnknown(w, {"by"});
    } else {
        fail(QStringLiteral("expect what? \"%1\" is not command, text, interface or escape")
                 .arg(what));
    }
    if (!m_ok)
        return;
    if (w.values.contains(QStringLiteral("by")))
        if (const auto t = seconds(w.values[QStringLiteral("by")]))
            e.byMs = toMs(*t);
    if (w.values.contains(QStringLiteral("unit")))
        e.unit = unitId(w.values[QStringLiteral("unit")]);
    if (w.values.contains(QStringLiteral("code")))
        if (const auto c =
                number(QStringLiteral("code"), w.values[QStringLiteral("code")], 0, 255, 16))
            e.code = static_cast<quint8>(*c);
    if (w.values.contains(QStringLiteral("param")))
        if (const auto p =
                number(QStringLiteral("param"), w.values[QStringLiteral("param")], 0, 255, 16))
            e.parameter = static_cast<quint8>(*p);
    if (w.values.contains(QStringLiteral("contains")))
        e.text = w.values[QStringLiteral("contains")].toLatin1();
    if (w.values.contains(QStringLiteral("text")))
        e.text = w.values[QStringLiteral("text")].toLatin1();
    // Interface expectations compare the whole text, so an empty one is refused.
    if (e.kind == Expectation::Kind::Interface && e.text.isEmpty())
        fail(QStringLiteral("expect interface needs text="));
    if (m_ok)
        m_s.expectations.push_back(e);
}

} // namespace

std::optional<int> messageTypeFromText(const QString& text) {
    static const QHash<QString, int> kNames = {
        {QStringLiteral("status"), MessageType::Status},
        {QStringLiteral("emergency"), MessageType::Emergency},
        {QStringLiteral("ack"), MessageType::Ack},
        {QStringLiteral("nak"), MessageType::NegativeAck},
        {QStringLiteral("position"), MessageType::Position},
        {QStringLiteral("antenna"), MessageType::Antenna},
        {QStringLiteral("card"), MessageType::Card},
        {QStringLiteral("value"), MessageType::Value},
        {QStringLiteral("clock"), MessageType::ClockInOut},
    };
    // Names are tried first. Any other text must be a decimal number from 0 to 15, so "5" and
    // "position" are both accepted.
    if (const auto it = kNames.constFind(text); it != kNames.constEnd())
        return *it;
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok && number >= 0 && number <= 15)
        return number;
    return std::nullopt;
}

// Each optional field left unset matches anything: command unit=4660 with no code matches every
// command frame for that unit. Text expectations accept either kind of text frame and need their
// text as a substring, while interface expectations need exact equality.
bool Expectation::matches(const ConsoleFrame& frame) const {
    switch (kind) {
    case Kind::Command:
        return frame.kind == ConsoleFrame::Kind::Command && (!unit || *unit == frame.unit) &&
               (!code || *code == frame.code) && (!parameter || *parameter == frame.parameter);
    case Kind::Text:
        return (frame.kind == ConsoleFrame::Kind::Text4410 ||
                frame.kind == ConsoleFrame::Kind::Text5510) &&
               (!unit || *unit == frame.unit) && frame.text.contains(text);
    case Kind::Interface:
        return frame.kind == ConsoleFrame::Kind::InterfaceCommand && frame.text == text;
    case Kind::Escape:
        return frame.kind == ConsoleFrame::Kind::Escape;
    }
    // Reached only when kind holds a value outside the enum.
    return false;
}

QString Expectation::describe() const {
    // Indexed by the enum's numeric value, so this array must follow the order of
    // Expectation::Kind.
    static const char* const kKinds[] = {"command", "text", "interface", "escape"};
    QString out =
        QStringLiteral("line %1: %2").arg(line).arg(QLatin1String(kKinds[static_cast<int>(kind)]));
    if (unit)
        out += QStringLiteral(" unit=%1").arg(*unit);
    if (code)
        out += QStringLiteral(" code=%1").arg(*code, 2, 16, QLatin1Char('0')).toUpper();
    if (parameter)
        out += QStringLiteral(" param=%1").arg(*parameter, 2, 16, QLatin1Char('0')).toUpper();
    if (!text.isEmpty())
        out += (kind == Kind::Text ? QStringLiteral(" contains=\"") : QStringLiteral(" text=\"")) +
               QString::fromLatin1(text) + u'"';
    if (byMs)
        out += QStringLiteral(" by %1 s").arg(static_cast<double>(*byMs) / 1000.0);
    return out;
}

Scenario parseScenario(const QString& text) {
    Scenario scenario;
    // Line numbers in errors, actions and expectations are 1-based positions in this split. Blank
    // and comment-only lines yield no words and are skipped.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList list = words(lines[i]);
        if (!list.isEmpty())
            LineParser(scenario, static_cast<int>(i + 1)).parse(list);
    }
    // stable_sort keeps file order among actions with the same time. Two "at 3" lines run in the
    // order written, while an "at 1" line later in the file moves ahead of both.
    std::stable_sort(
        scenario.actions.begin(), scenario.actions.end(),
        [](const ScenarioAction& a, const ScenarioAction& b) { return a.atMs < b.atMs; });
    return scenario;
}

bool loadScenario(const QString& path, Scenario* scenario, QString* error) {
    QFile file(path);
    // Text mode turns CRLF into LF before the text is split into lines.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *scenario = parseScenario(QString::fromUtf8(file.readAll()));
    return true;
}

void Scenario::applyTo(FleetConfig& config) const {
    // Only settings the scenario gave override the config's own values.
    if (seed)
        config.seed = *seed;
    if (reportIntervalSeconds)
        config.reportIntervalSeconds = *reportIntervalSeconds;
    if (timeScale)
        config.timeScale = *timeScale;
    // The centre is taken only as a pair.
    if (centreLatitude && centreLongitude) {
        config.centreLatitude = *centreLatitude;
        config.centreLongitude = *centreLongitude;
    }
    if (traffic)
        config.traffic = *traffic;
    QString ignored;
    config.setRates(rates, &ignored); // checked when the lines were read
    config.units = units.empty() ? config.effectiveUnits() : units;

    const auto find = [&config](quint16 id) {
        return std::find_if(config.units.begin(), config.units.end(),
                            [id](const UnitConfig& unit) { return unit.id == id; });
    };
    // ensure adds a missing unit with the given class (9 when none is given) and a default
    // behaviour, and leaves existing units untouched.
    const auto ensure = [&](quint16 id, std::optional<int> messageClass) {
        if (find(id) == config.units.end())
            config.units.push_back({id, messageClass.value_or(9), {}});
    };
    // find runs again after ensure because push_back may reallocate the vector. A unit given
    // several behaviours keeps the last one.
    for (const auto& [id, behaviour] : behaviours) {
        ensure(id, std::nullopt);
        find(id)->behaviour = behaviour;
    }
    // Units named only in send or timed behaviour actions are added so that they exist when the
    // action fires; raw and traffic actions name no unit.
    for (const ScenarioAction& action : actions) {
        if (action.kind == ScenarioAction::Kind::Send)
            ensure(action.send.unit, action.send.messageClass);
        else if (action.kind == ScenarioAction::Kind::Behaviour)
            ensure(action.unit, std::nullopt);
    }
}

} // namespace mapvale::sim
