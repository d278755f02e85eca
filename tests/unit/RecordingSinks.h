#pragma once

#include "events/ReportSinks.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace mapvale::test {

// Alarm, queue and board sinks that write every call, in order, into one
// log ("emergency 300", "queue 300", ...), so a test can compare what a
// report set off with one expected list. Board rows are kept apart.
class RecordingSinks final : public AlarmSink, public QueueAnswerSink, public StatusBoardSink {
public:
    void EmergencyAlarm(const QString& vehicleId) override {
        calls << QStringLiteral("emergency ") + vehicleId;
    }
    void AntennaAlarm(const QString& vehicleId) override {
        calls << QStringLiteral("antenna ") + vehicleId;
    }
    void ShowOperatorMessage(const QString& text, const QString& caption) override {
        calls << QStringLiteral("notice [") + caption + QStringLiteral("] ") + text;
    }
    void Beep() override { calls << QStringLiteral("beep"); }
    void QueueRemoveUnit(const QString& unit, int) override {
        calls << QStringLiteral("queue ") + unit;
    }
    void UpdateStatusBoard(const Report& report, const QStringList& columns) override {
        boardIds << report.unitId();
        rows << columns.join(u'\n');
        reports.push_back(report);
    }

    void clear() {
        calls.clear();
        boardIds.clear();
        rows.clear();
        reports.clear();
    }

    // The columns of the last row put on the board.
    QStringList lastRow() const {
        return rows.isEmpty() ? QStringList() : rows.last().split(u'\n');
    }

    QStringList calls;
    QStringList boardIds;
    QStringList rows;
    std::vector<Report> reports;
};

} // namespace mapvale::test
