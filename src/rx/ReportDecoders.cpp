/*
 * Turns a decoded report header and its fields into a status-board row and a Report, for message
 * classes 8, 9 and 10. decode first runs a per-class stage that picks the status text and may
 * raise an alarm or beep. A second stage then handles answers to the unit's pending command: it
 * dequeues the command and, for acknowledgements in classes 8 and 9, swaps in the vehicle's
 * previous status. When no position text came, location and inputs are taken from the vehicle
 * table. After the board update the table is written back, and DecodeReport11 does nothing.
 */
#include "rx/ReportDecoders.h"

#include "board/VehicleTable.h"
#include "config/AppSettings.h"
#include "events/ReportSinks.h"

namespace mapvale {

namespace {

// Five input bits, each shown in its own board column; class 8 fills these columns with empty
// strings.
constexpr int kInputCount = 5;

enum class ReportClass { Class8, Class9, Class10 };

QString emergencyText() {
    return QStringLiteral("** EMERGENCY **");
}

void showNegativeAck(const QString& vehicleId, const ReportContext& context) {
    // An empty caption: the notice carries its default caption.
    context.alarms.ShowOperatorMessage(
        QStringLiteral("Negative Acknowledgment Received\r\n(or No GPS Fix) for ") + vehicleId,
        QString());
}

// A status report that neither answers anything nor carries a position is
// worth a beep.
QString plainStatus(const HeaderValues& header, const ReportFields& fields,
                    const ReportContext& context) {
    if (!fields.textFlag)
        context.alarms.Beep();
    return QStringLiteral("Status ") + header.typeDigit;
}

QString firstStage8(const HeaderValues& header, const ReportFields& fields,
                    const ReportContext& context) {
    const QString id = header.vehicleId();
    switch (header.messageType) {
    case 1:
        context.alarms.EmergencyAlarm(id);
        return emergencyText();
    case 3:
        showNegativeAck(id, context);
        return header.typeDigit; // replaced by the second stage
    case 9:
        return QStringLiteral("Mileage = ") + QString::number(header.reportValue);
    default:
        return plainStatus(header, fields, context);
    }
}

QString firstStage9(const HeaderValues& header, const ReportFields& fields,
                    const ReportContext& context) {
    const QString id = header.vehicleId();
    switch (header.messageType) {
    case 1:
        context.alarms.EmergencyAlarm(id);
        return emergencyText();
    case 3:
        showNegativeAck(id, context);
        return header.typeDigit; // replaced by the second stage
    case 6:
        context.alarms.AntennaAlarm(id);
        return QStringLiteral("** ANTENNA ALERT **");
    case 8:
        return QStringLiteral("Credit Card");
    case 9:
        return QString::number(header.reportValue);
    case 10:
        // Type digits 1 to 3 get names; any other digit is shown as it stands.
        if (header.typeDigit == u"1")
            return QStringLiteral("Clock In");
        if (header.typeDigit == u"2")
            return QStringLiteral("Clock Out");
        if (header.typeDigit == u"3")
            return QStringLiteral("Student ID Card");
        return header.typeDigit;
    default:
        return plainStatus(header, fields, context);
    }
}

QString firstStage10(const HeaderValues& header, const ReportContext& context) {
    const QString id = header.vehicleId();
    switch (header.messageType) {
    case 1:
        context.alarms.EmergencyAlarm(id);
        return emergencyText();
    case 3:
        showNegativeAck(id, context);
        // This text stays on the board, because the second stage replaces the status only for
        // classes 8 and 9.
        return QStringLiteral("Negative ACK");
    default:
        // Other class 10 types give an empty status; types 2 and 5 still dequeue the pending
        // command in the second stage.
        return {};
    }
}

// Message types 2, 3 and 5 answer the unit's pending command. For classes 8
// and 9 an acknowledgement (2, 3) shows the vehicle's previous status.
QString secondStage(ReportClass reportClass, const HeaderValues& header, QString status,
                    const ReportContext& context) {
    const int type = header.messageType;
    if (type != 2 && type != 3 && type != 5)
        return status;
    const QString id = header.vehicleId();
    // The command is dequeued for every class before the status is chosen. For example, class 9
    // type 2 gets "Status 2" from plainStatus, then the vehicle's last status replaces it; type 5
    // keeps its first-stage text.
    context.queue.QueueRemoveUnit(id, type);
    if (reportClass != ReportClass::Class10 && type != 5)
        status = context.vehicles.GetLastStatusText(id);
    return status;
}

Report makeReport(const HeaderValues& header, const ReportFields& fields, const QString& status,
                  bool hasInputs, const QString& inputs) {
    Report report;
    report.unit = header.unitNumber;
    report.receivedAt = fields.receivedAt;
    // Without a valid fix time, the report is dated by when it was received.
    report.at = fields.utcFix.isValid() ? fields.utcFix : fields.receivedAt;
    report.messageClass = header.messageClass;
    report.messageType = header.messageType;
    report.status = status;
    report.position = fields.point;
    report.speedMph = fields.speedMph;
    report.heading = fields.heading;
    report.hasPositionText = fields.textFlag;
    report.raw = fields.raw;
    if (hasInputs) {
        bool ok = false;
        // A mask that does not parse as a number leaves report.inputs at its default.
        const int mask = inputs.toInt(&ok);
        if (ok)
            report.inputs = mask;
    }
    return report;
}

void decode(ReportClass reportClass, const HeaderValues& header, const ReportFields& fields,
            const ReportContext& context) {
    const QString id = header.vehicleId();
    QString status;
    switch (reportClass) {
    case ReportClass::Class8:
        status = firstStage8(header, fields, context);
        break;
    case ReportClass::Class9:
        status = firstStage9(header, fields, context);
        break;
    case ReportClass::Class10:
        status = firstStage10(header, context);
        break;
    }
    status = secondStage(reportClass, header, status, context);

    const bool hasInputs = reportClass != ReportClass::Class8;
    QString location = fields.location;
    QString inputs = fields.inputs;
    QString speedPart;
    // Without position text speedPart stays empty, so the last column is the heading and a single
    // space.
    if (fields.textFlag) {
        speedPart = QString::number(fields.speed);
    } else {
        location = context.vehicles.GetLastLocation(id);
        if (hasInputs)
            inputs = context.vehicles.GetLastInputs(id).value_or(QString());
    }
    // An empty mask becomes "0", so the labels show every input off and "0" is what gets stored as
    // the last inputs.
    if (inputs.isEmpty())
        inputs = QStringLiteral("0");

    // Column order: unit, time, date, status, five input labels, location, then heading and speed.
    QStringList row{id, fields.time, fields.date, status};
    row += hasInputs ? inputLabels(inputs, context.settings) : QStringList(kInputCount, QString());
    row << location << fields.heading + u' ' + speedPart;
    context.board.UpdateStatusBoard(makeReport(header, fields, status, hasInputs, inputs), row);

    // When no text came, this writes back the location just read from the table, leaving it
    // unchanged.
    context.vehicles.SetLastLocation(location, id);
    // A class 8 report carries no inputs; what the router passes in their
    // place is the type digit, which must not become the vehicle's last mask.
    if (hasInputs)
        context.vehicles.SetLastInputs(inputs, id);
    context.vehicles.SetLastStatusText(id, status);
}

} // namespace

QStringList inputLabels(const QString& inputs, const AppSettings& settings) {
    bool ok = true;
    // An empty text counts as mask 0; a non-numeric one yields five empty labels. Bit n-1 gives
    // input n: "5" turns on inputs 1 and 3 and leaves 2, 4 and 5 off.
    const qint64 mask = inputs.isEmpty() ? 0 : inputs.toLongLong(&ok);
    if (!ok)
        return QStringList(kInputCount, QString());
    QStringList labels;
    for (int n = 1; n <= kInputCount; ++n)
        labels << settings.inputLabel(n, (mask >> (n - 1)) & 1);
    return labels;
}

void DecodeReport8(const HeaderValues& header, const ReportFields& fields,
                   const ReportContext& context) {
    decode(ReportClass::Class8, header, fields, context);
}

void DecodeReport9(const HeaderValues& header, const ReportFields& fields,
                   const ReportContext& context) {
    decode(ReportClass::Class9, header, fields, context);
}

void DecodeReport10(const HeaderValues& header, const ReportFields& fields,
                    const ReportContext& context) {
    decode(ReportClass::Class10, header, fields, context);
}

// Class 11 reports are taken and ignored, with no board row, alarm or queue change.
void DecodeReport11(const HeaderValues&, const ReportFields&, const ReportContext&) {}

} // namespace mapvale
