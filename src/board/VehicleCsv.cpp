#include "board/VehicleCsv.h"

#include <QSet>

namespace mapvale {

namespace {

struct Record {
    int line = 0; // where the record starts, from 1
    QStringList fields;
    bool openQuote = false;
};

// Splits the text into records of fields; a line end inside quotes is part
// of the field.
QList<Record> parseRecords(const QString& text) {
    QList<Record> records;
    Record current;
    current.line = 1;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    int line = 1;
    auto endRecord = [&](int nextLine) {
        current.fields.append(field);
        const bool empty =
            current.fields.size() == 1 && current.fields.first().isEmpty() && !fieldStarted;
        if (!empty)
            records.append(current);
        current = Record{};
        current.line = nextLine;
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++line;
                field.append(c);
            }
            continue;
        }
        if (c == u'"' && !fieldStarted) {
            quoted = true;
            fieldStarted = true;
        } else if (c == u',') {
            current.fields.append(field);
            field.clear();
            fieldStarted = false;
        } else if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            continue; // the \n ends the record
        } else if (c == u'\n' || c == u'\r') {
            ++line;
            endRecord(line);
        } else {
            field.append(c);
            fieldStarted = true;
        }
    }
    if (quoted)
        current.openQuote = true;
    if (quoted || fieldStarted || !field.isEmpty() || !current.fields.isEmpty())
        endRecord(line);
    return records;
}

QString csvField(const QString& value) {
    if (!value.contains(u',') && !value.contains(u'"') && !value.contains(u'\n') &&
        !value.contains(u'\r') && value.trimmed() == value)
        return value;
    QString quoted = value;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

bool isUnitNumber(const QString& id) {
    if (id.isEmpty() || id.size() > 5)
        return false;
    for (const QChar c : id)
        if (c < u'0' || c > u'9')
            return false;
    return id.toInt() <= 65535;
}

} // namespace

VehicleCsvResult readVehicleCsv(const QByteArray& bytes) {
    VehicleCsvResult result;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QList<Record> records = parseRecords(text);
    if (records.isEmpty()) {
        result.problems << QStringLiteral("Line 1: the file is empty; it needs a header row");
        return result;
    }
    const Record& header = records.first();
    const QStringList names{QStringLiteral("id"), QStringLiteral("name"),
                            QStringLiteral("terminal"), QStringLiteral("group"),
                            QStringLiteral("notes")};
    qsizetype column[5] = {-1, -1, -1, -1, -1};
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        const qsizetype which = names.indexOf(header.fields.at(i).trimmed().toLower());
        if (which >= 0 && column[which] < 0)
            column[which] = i;
    }
    if (column[0] < 0) {
        result.problems
            << QStringLiteral("Line %1: the header row has no ID column").arg(header.line);
        return result;
    }
    QSet<QString> seen;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record& record = records.at(r);
        auto value = [&record, &column](int which) {
            return column[which] < 0 ? QString() : record.fields.value(column[which]).trimmed();
        };
        const QString prefix = QStringLiteral("Line %1: ").arg(record.line);
        if (record.openQuote) {
            result.problems << prefix + QStringLiteral("a quote is not closed");
            continue;
        }
        VehicleCsvRow row{value(0), value(1), value(2), value(3), value(4)};
        if (row.id.isEmpty()) {
            result.problems << prefix + QStringLiteral("the ID is empty");
            continue;
        }
        if (!isUnitNumber(row.id)) {
            result.problems << prefix + QStringLiteral("the ID \"%1\" is not a unit number from 0 "
                                                       "to 65535")
                                            .arg(row.id);
            continue;
        }
        if (!row.terminal.isEmpty() && row.terminal != u"4410" && row.terminal != u"5510") {
            result.problems << prefix + QStringLiteral("the terminal \"%1\" is not 4410, 5510 or "
                                                       "empty")
                                            .arg(row.terminal);
            continue;
        }
        if (seen.contains(row.id)) {
            result.problems
                << prefix + QStringLiteral("the ID %1 is already on an earlier line").arg(row.id);
            continue;
        }
        seen.insert(row.id);
        result.rows.append(row);
    }
    return result;
}

QByteArray writeVehicleCsv(const QList<VehicleCsvRow>& rows) {
    QString text = QStringLiteral("ID,Name,Terminal,Group,Notes\r\n");
    for (const VehicleCsvRow& row : rows) {
        text += QStringList{csvField(row.id), csvField(row.name), csvField(row.terminal),
                            csvField(row.group), csvField(row.notes)}
                    .join(u',') +
                QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

} // namespace mapvale
