/*
 * Turns each Dispatch command object into a console call. registerDispatchCommands puts one
 * handler per command name on the headless face. Each handler checks the object's fields with
 * onlyFields, unitField and stringArrayField, stopping at the first refusal, and then calls the
 * same console method the dialogs use. A Refusal holding a text refuses the command, and an empty
 * one means it was taken. A console refusal is passed back unchanged, so the face writes the
 * dialog's own words as the error event.
 */
#include "headless/DispatchCommands.h"

#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "tx/CommandMode.h"

#include <QJsonArray>

#include <initializer_list>
#include <optional>

namespace mapvale {

namespace {

using Refusal = std::optional<QString>;

const QString kCmd = QStringLiteral("cmd");
const QString kUnit = QStringLiteral("unit");
const QString kLines = QStringLiteral("lines");
const QString kBoxes = QStringLiteral("boxes");

// Gives an empty string when "cmd" is missing or not a string. It is only used to word refusals,
// because the face has already found the handler by this name before calling it.
QString commandName(const QJsonObject& command) {
    return command.value(kCmd).toString();
}

// A field the command does not know is refused rather than ignored, so a
// misspelt field cannot send a command the operator did not mean.
Refusal onlyFields(const QJsonObject& command, std::initializer_list<QString> allowed) {
    // Stops at the first unknown field, in the object's key order. With an empty allowed list, as
    // for clear-board, every field but "cmd" is refused: {"cmd":"clear-board","unit":"1"} gets
    // clear-board has no field "unit".
    for (auto it = command.begin(); it != command.end(); ++it) {
        if (it.key() == kCmd)
            continue;
        bool known = false;
        for (const QString& name : allowed)
            known = known || it.key() == name;
        if (!known)
            return QStringLiteral("%1 has no field \"%2\"").arg(commandName(command), it.key());
    }
    return std::nullopt;
}

// "unit" must be a string; whether it is a unit ID is for the console's own
// check to say, in the dialog's words.
Refusal unitField(const QJsonObject& command, QString& unit) {
    // A missing unit reads as an undefined value, which is not a string, so it is refused the same
    // way as a number would be. An empty string passes here and is left to the console's check.
    const QJsonValue value = command.value(kUnit);
    if (!value.isString())
        return QStringLiteral("%1 needs \"unit\" as a string").arg(commandName(command));
    unit = value.toString();
    return std::nullopt;
}

// Other_Control is the Unicode control category, so tab, carriage return and newline are refused
// as well.
bool isControl(QChar c) {
    return c.category() == QChar::Other_Control;
}

// An array of strings. How many there may be, and how long each may be, is
// the console's check; control characters cannot be typed into a dialog's
// line and are refused here, so none reaches a terminal's display.
Refusal stringArrayField(const QJsonObject& command, const QString& field, QStringList& strings) {
    const QJsonValue value = command.value(field);
    // The same refusal text serves a missing field, a value that is not an array and an entry that
    // is not a string.
    const QString shape =
        QStringLiteral("%1 needs \"%2\" as an array of strings").arg(commandName(command), field);
    if (!value.isArray())
        return shape;
    const QJsonArray array = value.toArray();
    // Entries are checked in order and appended as they pass, so on a refusal strings may already
    // hold the earlier ones. The callers then return the refusal and drop the list. Entry numbers
    // in the text count from 1, so a tab in the second line reads "entry 2".
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array[i].isString())
            return shape;
        const QString text = array[i].toString();
        for (QChar c : text) {
            if (isControl(c))
                return QStringLiteral("%1: \"%2\" entry %3 holds a control character")
                    .arg(commandName(command), field)
                    .arg(i + 1);
        }
        strings.append(text);
    }
    return std::nullopt;
}

struct UnitCommandName {
    const char* name;
    int commandMode;
};

// Each one-unit command name with its CommandMode value. Every entry gets its own handler, and all
// of them share unitCommand.
constexpr UnitCommandName kUnitCommands[] = {
    {"select-call", CommandMode::SelectCall}, {"interrogate", CommandMode::InterrogateStatus},
    {"horn", CommandMode::HornHonk},          {"poll-gps", CommandMode::PollGpsPosition},
    {"stun", CommandMode::StunTolvan},        {"enable", CommandMode::EnableTolvan},
};

// Only "unit" may appear besides "cmd". sendUnitCommand gives the final verdict on the unit ID,
// and its refusal is returned as it is.
Refusal unitCommand(Console& console, int commandMode, const QJsonObject& command) {
    QString unit;
    if (Refusal refusal = onlyFields(command, {kUnit}))
        return refusal;
    if (Refusal refusal = unitField(command, unit))
        return refusal;
    return console.sendUnitCommand(commandMode, unit);
}

// Shared by the two text commands, which differ only in the console call passed as send. The
// checks run as fields, then unit, then lines, so a command with both an unknown field and a bad
// unit reports the unknown field.
template <typename Send> Refusal textCommand(const QJsonObject& command, Send send) {
    QString unit;
    QStringList lines;
    if (Refusal refusal = onlyFields(command, {kUnit, kLines}))
        return refusal;
    if (Refusal refusal = unitField(command, unit))
        return refusal;
    if (Refusal refusal = stringArrayField(command, kLines, lines))
        return refusal;
    return send(unit, lines);
}

// Only the shape is checked here. Whether each box is hexadecimal, and how many boxes there are,
// is for sendRawFrame to judge.
Refusal rawCommand(Console& console, const QJsonObject& command) {
    QStringList boxes;
    if (Refusal refusal = onlyFields(command, {kBoxes}))
        return refusal;
    if (Refusal refusal = stringArrayField(command, kBoxes, boxes))
        return refusal;
    return console.sendRawFrame(boxes);
}

} // namespace

// Every handler keeps a reference to console, so the console must outlive the face's command
// table. mode is copied into each lambda, so each entry's handler keeps its own command mode.
void registerDispatchCommands(HeadlessFrontEnd& frontEnd, Console& console) {
    for (const UnitCommandName& entry : kUnitCommands) {
        const int mode = entry.commandMode;
        frontEnd.registerCommand(QLatin1String(entry.name),
                                 [&console, mode](const QJsonObject& command) {
                                     return unitCommand(console, mode, command);
                                 });
    }
    frontEnd.registerCommand(QStringLiteral("text-4410"), [&console](const QJsonObject& command) {
        return textCommand(command, [&console](const QString& unit, const QStringList& lines) {
            return console.sendText4410(unit, lines);
        });
    });
    frontEnd.registerCommand(QStringLiteral("text-5510"), [&console](const QJsonObject& command) {
        return textCommand(command, [&console](const QString& unit, const QStringList& lines) {
            return console.sendText5510(unit, lines);
        });
    });
    frontEnd.registerCommand(QStringLiteral("raw"), [&console](const QJsonObject& command) {
        return rawCommand(console, command);
    });
    // Once its fields pass, clear-board is always taken. The board-cleared event comes afterwards
    // from the console's own publishing.
    frontEnd.registerCommand(QStringLiteral("clear-board"),
                             [&console](const QJsonObject& command) -> Refusal {
                                 if (Refusal refusal = onlyFields(command, {}))
                                     return refusal;
                                 console.clearBoard();
                                 return std::nullopt;
                             });
}

} // namespace mapvale
