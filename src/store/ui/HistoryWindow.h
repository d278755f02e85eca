#pragma once

#include "store/Store.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace mapvale {

// "History" (Configure menu): the events of the history, newest first, a
// page at a time, filtered by vehicle, kind and time range. Pages are
// fetched by key (the last event shown), so paging stays quick over
// millions of rows. Export writes what is shown to a CSV file.
class HistoryWindow final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;

    HistoryWindow(Store& store, QWidget* parent = nullptr);

    // The first page of the filter as set.
    void search();
    void olderPage();
    void newerPage();
    bool exportFile(const QString& path) const;
    HistoryFilter filter() const;
    const QList<HistoryEvent>& shown() const { return m_shown; }

    QLineEdit* unitEdit() const { return m_unit; }
    QComboBox* kindBox() const { return m_kind; }
    QCheckBox* fromCheck() const { return m_useFrom; }
    QCheckBox* toCheck() const { return m_useTo; }
    QDateTimeEdit* fromEdit() const { return m_from; }
    QDateTimeEdit* toEdit() const { return m_to; }

private:
    void showEvents(const QList<HistoryEvent>& events);

    Store& m_store;
    QLineEdit* m_unit;
    QComboBox* m_kind;
    QCheckBox* m_useFrom;
    QCheckBox* m_useTo;
    QDateTimeEdit* m_from;
    QDateTimeEdit* m_to;
    QTableWidget* m_grid;
    QLabel* m_pageLabel;
    QPushButton* m_newer;
    QPushButton* m_older;
    QList<HistoryEvent> m_shown;
    // The key each page shown so far started after (none for the first).
    std::vector<std::optional<HistoryEvent>> m_pageStarts;
};

} // namespace mapvale
