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
// millions of rows; the store's worker reads them and the page is shown
// when it arrives (pageShown()). Export writes what is shown to a CSV file,
// fields that a spreadsheet would run as formulas marked as text.
class HistoryWindow final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;

    HistoryWindow(Store& store, QWidget* parent = nullptr);

    // Asks for the first page of the filter as set.
    void search();
    void olderPage();
    void newerPage();
    bool exportFile(const QString& path) const;
    HistoryFilter filter() const;
    const QList<HistoryEvent>& shown() const { return m_shown; }
    // True while a page is awaited.
    bool isReading() const { return m_request != 0; }

    QLineEdit* unitEdit() const { return m_unit; }
    QComboBox* kindBox() const { return m_kind; }
    QCheckBox* fromCheck() const { return m_useFrom; }
    QCheckBox* toCheck() const { return m_useTo; }
    QDateTimeEdit* fromEdit() const { return m_from; }
    QDateTimeEdit* toEdit() const { return m_to; }

signals:
    // A page asked for is shown.
    void pageShown();

private:
    enum class Paging { First, Older, Newer };
    void ask(const HistoryFilter& filter, Paging paging);
    void onHistory(quint64 request, const QList<HistoryEvent>& events);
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
    // The page awaited (0: none), how it was asked and the key it starts after.
    quint64 m_request = 0;
    Paging m_paging = Paging::First;
    std::optional<HistoryEvent> m_askedAfter;
};

} // namespace mapvale
