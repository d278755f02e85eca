#include "board/VehicleCsv.h"

#include "board/VehicleId.h"

#include <QBuffer>
#include <QIODevice>
#include <QSet>
#include <QStringDecoder>

#include <functional>
#include <utility>

namespace mapvale {

using namespace vehicle_csv;

namespace {

struct Field {
    QString text;
    bool quoted = false; // it was written in double quotes
};

struct Record {
    int line = 0; // where the record starts, from 1
    QList<Field> fields;
    bool openQuote = false;
};

// Splits text, fed in pieces of any size, into records of fields; a line
// end inside quotes is part of the field. Every record is handed on as soon
// as it ends, so nothing but the record being read is held.
class RecordParser {
public:
    explicit RecordParser(std::function<void(Record&&)> sink) : m_sink(std::move(sink)) {
        m_record.line = 1;
    }

    // The line being read, from 1 (CR, LF and CR LF each end one).
    int line() const { return m_line; }

    void feed(QStringView text) {
        for (const QChar c : text) {
            if (m_closing) {
                // A quote inside quotes: doubled, or the end of the quotes.
                m_closing = false;
                if (c == u'"') {
                    m_field.append(c);
                    continue;
                }
                m_quoted = false;
            } else if (m_quoted) {
                if (c == u'"') {
                    m_closing = true;
                } else {
                    if (c == u'\n')
                        ++m_line;
                    m_field.append(c);
                }
                continue;
            }
            const bool afterCr = m_afterCr;
            m_afterCr = false;
            if (c == u'\n' && afterCr)
                continue; // the LF of a CR LF
            if (c == u'"' && !m_fieldStarted) {
                m_quoted = true;
                m_fieldQuoted = true;
                m_fieldStarted = true;
            } else if (c == u',') {
                endField();
            } else if (c == u'\n' || c == u'\r') {
                m_afterCr = c == u'\r';
                ++m_line;
                endRecord();
            } else {
                m_field.append(c);
                m_fieldStarted = true;
            }
        }
    }

    void finish() {
        if (m_closing) {
            m_closing = false;
            m_quoted = false;
        }
        if (m_quoted)
            m_record.openQuote = true;
        if (m_quoted || m_fieldStarted || !m_field.isEmpty() || m_fieldCount > 0)
            endRecord();
    }

private:
    void endField() {
        if (m_fieldCount < kMaxColumns)
            m_record.fields.append({m_field, m_fieldQuoted});
        ++m_fieldCount;
        m_field.clear();
        m_fieldStarted = false;
        m_fieldQuoted = false;
    }

    void endRecord() {
        const bool empty = m_fieldCount == 0 && m_field.isEmpty() && !m_fieldStarted;
        endField();
        if (!empty)
            m_sink(std::move(m_record));
        m_record = Record{};
        m_record.line = m_line;
        m_fieldCount = 0;
    }

    std::function<void(Record&&)> m_sink;
    Record m_record;
    QString m_field;
    int m_fieldCount = 0;
    int m_line = 1;
    bool m_quoted = false;      // inside quotes
    bool m_closing = false;     // a quote seen inside quotes, not yet known doubled
    bool m_fieldQuoted = false; // the field being read opened with a quote
    bool m_fieldStarted = false;
    bool m_afterCr = false;
};

// A spreadsheet runs a field starting with one of these as a formula.
bool startsFormula(QStringView value) {
    qsizetype i = 0;
    while (i < value.size() && value.at(i) == u'\'')
        ++i;
    if (i >= value.size())
        return false;
    const QChar c = value.at(i);
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

enum Column { Id, Name, Terminal, Group, Notes, ColumnCount };

// Turns records into rows, the first record being the header.
class RowReader {
public:
    void take(Record&& record) {
        if (m_result.refused)
            return;
        if (!m_haveHeader) {
            readHeader(record);
            return;
        }
        const QString prefix = QStringLiteral("Line %1: ").arg(record.line);
        if (record.openQuote) {
            problem(prefix + QStringLiteral("a quote is not closed"));
            return;
        }
        const VehicleCsvRow row{value(record, Id), value(record, Name), value(record, Terminal),
                                value(record, Group), value(record, Notes)};
        if (const QString wrong = vehicleIdProblem(row.id); !wrong.isEmpty()) {
            problem(prefix + wrong);
            return;
        }
        if (!isRosterTerminal(row.terminal)) {
            problem(prefix + QStringLiteral("the terminal \"%1\" is not 4410, 5510 or empty")
                                 .arg(row.terminal.left(kMaxNameLength)));
            return;
        }
        const struct {
            const QString& text;
            const char* what;
            qsizetype limit;
        } lengths[] = {{row.name, "name", kMaxNameLength},
                       {row.group, "group", kMaxGroupLength},
                       {row.notes, "notes field", kMaxNotesLength}};
        for (const auto& length : lengths) {
            if (length.text.size() > length.limit) {
                problem(prefix + QStringLiteral("the %1 has %2 characters; at most %3 fit")
                                     .arg(QLatin1String(length.what))
                                     .arg(length.text.size())
                                     .arg(length.limit));
                return;
            }
        }
        if (m_seen.contains(row.id)) {
            problem(prefix + QStringLiteral("the ID %1 is already on an earlier line").arg(row.id));
            return;
        }
        m_seen.insert(row.id);
        m_result.rows.append(row);
    }

    void refuse(const QString& why) {
        if (m_result.refused)
            return;
        m_result.rows.clear();
        m_result.problems = QStringList{why};
        m_result.refused = true;
    }

    VehicleCsvResult finish() {
        if (!m_haveHeader)
            refuse(QStringLiteral("Line 1: the file is empty; it needs a header row"));
        if (m_moreProblems > 0 && !m_result.refused)
            m_result.problems
                << QStringLiteral("... and %1 more rows left out").arg(m_moreProblems);
        return std::move(m_result);
    }

private:
    void readHeader(const Record& header) {
        m_haveHeader = true;
        const QStringList names{QStringLiteral("id"), QStringLiteral("name"),
                                QStringLiteral("terminal"), QStringLiteral("group"),
                                QStringLiteral("notes")};
        for (qsizetype i = 0; i < header.fields.size(); ++i) {
            const qsizetype which = names.indexOf(header.fields.at(i).text.trimmed().toLower());
            if (which >= 0 && m_column[which] < 0)
                m_column[which] = i;
        }
        if (m_column[Id] < 0)
            refuse(QStringLiteral("Line %1: the header row has no ID column").arg(header.line));
    }

    QString value(const Record& record, int which) const {
        const qsizetype at = m_column[which];
        if (at < 0 || at >= record.fields.size())
            return QString();
        const Field& field = record.fields.at(at);
        // Spaces inside quotes are part of the value; codes never have any.
        QString text =
            field.quoted && which != Id && which != Terminal ? field.text : field.text.trimmed();
        // The mark spreadsheetSafeCsvField put in front of a formula.
        if (text.startsWith(u'\'') && startsFormula(text))
            text.remove(0, 1);
        return text;
    }

    void problem(const QString& text) {
        if (m_result.problems.size() < kMaxProblems)
            m_result.problems << text;
        else
            ++m_moreProblems;
    }

    VehicleCsvResult m_result;
    bool m_haveHeader = false;
    qsizetype m_column[ColumnCount] = {-1, -1, -1, -1, -1};
    QSet<QString> m_seen;
    int m_moreProblems = 0;
};

QString tooLarge() {
    return QStringLiteral("the file is larger than %1 MB, more than any roster needs; nothing "
                          "was read")
        .arg(kMaxFileBytes / (1024 * 1024));
}

} // namespace

VehicleCsvResult readVehicleCsv(QIODevice& device) {
    RowReader rows;
    if (!device.isSequential() && device.size() - device.pos() > kMaxFileBytes) {
        rows.refuse(QStringLiteral("Line 1: ") + tooLarge());
        return rows.finish();
    }
    RecordParser parser([&rows](Record&& record) { rows.take(std::move(record)); });
    // Stateful: a character split between two reads is decoded whole. An
    // initial byte order mark is skipped.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const auto notUtf8 = [&rows](int line) {
        rows.refuse(QStringLiteral("Line %1: the file is not UTF-8 text; save it as UTF-8 (a "
                                   "spreadsheet calls it \"CSV UTF-8\") and import it again")
                        .arg(line));
    };
    // One buffer for every read: a fresh 64 KiB for each line would have
    // the allocator give memory back and take it again, line after line.
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray buffer(kPiece + 1, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 size = device.readLine(buffer.data(), buffer.size());
        if (size <= 0)
            break;
        total += size;
        if (total > kMaxFileBytes) {
            rows.refuse(QStringLiteral("Line %1: ").arg(parser.line()) + tooLarge());
            return rows.finish();
        }
        const int line = parser.line();
        const QString text = decoder(QByteArrayView(buffer.constData(), size));
        if (decoder.hasError()) {
            notUtf8(line);
            return rows.finish();
        }
        parser.feed(text);
    }
    // A character cut short at the very end shows as an error before a
    // line end that is not read as part of the file.
    const QString afterEnd = decoder(QByteArrayView("\n"));
    if (decoder.hasError() || afterEnd != u"\n") {
        notUtf8(parser.line());
        return rows.finish();
    }
    parser.finish();
    return rows.finish();
}

VehicleCsvResult readVehicleCsv(const QByteArray& text) {
    QByteArray copy = text; // QBuffer reads a QByteArray it may point at; shared, not copied
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return readVehicleCsv(buffer);
}

bool isRosterTerminal(const QString& terminal) {
    return terminal.isEmpty() || terminal == u"4410" || terminal == u"5510";
}

QString spreadsheetSafeCsvField(const QString& value) {
    const QString text = startsFormula(value) ? u'\'' + value : value;
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r') && text.trimmed() == text)
        return text;
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray writeVehicleCsv(const QList<VehicleCsvRow>& rows) {
    QString text = QStringLiteral("ID,Name,Terminal,Group,Notes\r\n");
    for (const VehicleCsvRow& row : rows) {
        text += QStringList{spreadsheetSafeCsvField(row.id), spreadsheetSafeCsvField(row.name),
                            spreadsheetSafeCsvField(row.terminal),
                            spreadsheetSafeCsvField(row.group), spreadsheetSafeCsvField(row.notes)}
                    .join(u',') +
                QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

} // namespace mapvale
