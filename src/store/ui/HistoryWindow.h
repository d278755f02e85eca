#pragma once

#include "store/Store.h"

#include <QDialog>

#include <functional>

#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace mapvale {

// "History" (Configure menu): the events of the history as a log book,
// newest first, a page at a time, filtered by vehicle, kind and time range.
// Each row is a sentence (store/HistoryText.h); the selected event's
// recorded details and raw frame are shown in the pane under the list.
//
// The vehicle filter takes a vehicle number, part of a vehicle's name or a
// group's name (case ignored), matched against the roster. Pages are
// fetched by key (the last event shown), so paging stays quick over
// millions of rows; the store's worker reads them and the page is shown
// when it arrives (pageShown()). Export writes every event the filter
// matches, not only the page shown, to a CSV file: the store's worker
// writes it a page at a time, the window shows how far it got, Cancel stops
// it, and the end says where the file is or, in a message box, why it could
// not be written. Export Track writes the track of the one vehicle the
// filter names, over the filter's span, as GPX, KML or GeoJSON (the file
// chooser's type), the same way; it is disabled, saying why, unless the
// vehicle field names exactly one vehicle.
class HistoryWindow final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;

    HistoryWindow(HistorySource& store, QWidget* parent = nullptr);

    // Asks for the first page of the filter as set.
    void search();
    void olderPage();
    void newerPage();
    // The filter as set; none when the vehicle typed matches no vehicle
    // (filterProblem() says so).
    std::optional<HistoryFilter> filter() const;
    QString filterProblem() const;
    const QList<HistoryEvent>& shown() const { return m_shown; }
    // True while a page is awaited.
    bool isReading() const { return m_request != 0; }

    // Exports every event of the filter as set to path (the button's work
    // without the file chooser); exportEnded() when done.
    void startExport(const QString& path);
    void cancelExport();
    bool isExporting() const { return m_export != 0 || m_trackExport != 0; }
    // The vehicle whose track Export Track writes: the filter's one
    // vehicle; none (trackProblem() says why) otherwise.
    std::optional<QString> trackVehicle() const;
    QString trackProblem() const;
    // Exports the track of trackVehicle() over the filter's span to path
    // (the button's work without the file chooser); exportEnded() when done.
    void startTrackExport(const QString& path, TrackFormat format);

    QLineEdit* unitEdit() const { return m_unit; }
    QComboBox* kindBox() const { return m_kind; }
    QCheckBox* fromCheck() const { return m_useFrom; }
    QCheckBox* toCheck() const { return m_useTo; }
    QDateTimeEdit* fromEdit() const { return m_from; }
    QDateTimeEdit* toEdit() const { return m_to; }

    // An item of the rows' right-click menu, handed the row's event.
    void addRowAction(const QString& objectName, const QString& caption,
                      std::function<void(const HistoryEvent& event)> act);

signals:
    // A page asked for is shown.
    void pageShown();
    // An export ended (written, canceled or failed; the window says which).
    void exportEnded();

private:
    enum class Paging { First, Older, Newer };
    void ask(const HistoryFilter& filter, Paging paging);
    void onHistory(quint64 request, const QList<HistoryEvent>& events);
    void showEvents(const QList<HistoryEvent>& events);
    void showDetails();
    void onExportFinished(quint64 job, qint64 written, bool canceled, const QString& error);
    void onTrackExportFinished(quint64 job, qint64 points, bool canceled, const QString& error);
    void chooseTrackFile();
    void updateExportButtons();
    void showExportFailure(const QString& title, const QString& what, const QString& error);

    HistorySource& m_store;
    QLineEdit* m_unit;
    QComboBox* m_kind;
    QCheckBox* m_useFrom;
    QCheckBox* m_useTo;
    QDateTimeEdit* m_from;
    QDateTimeEdit* m_to;
    QLabel* m_filterNote;
    QString m_readProblem; // why the page awaited could not be read
    QTableWidget* m_grid;
    QPlainTextEdit* m_details;
    QLabel* m_pageLabel;
    QPushButton* m_newer;
    QPushButton* m_older;
    QLabel* m_exportNote;
    QPushButton* m_exportButton;
    QPushButton* m_cancelExport;
    QPushButton* m_trackButton;
    QList<HistoryEvent> m_shown;
    // The key each page shown so far started after (none for the first).
    std::vector<std::optional<HistoryEvent>> m_pageStarts;
    // The page awaited (0: none), how it was asked and the key it starts after.
    quint64 m_request = 0;
    Paging m_paging = Paging::First;
    std::optional<HistoryEvent> m_askedAfter;
    // The export under way (0: none) and its file.
    quint64 m_export = 0;
    QString m_exportPath;
    struct RowAction {
        QString objectName;
        QString caption;
        std::function<void(const HistoryEvent&)> act;
    };
    QList<RowAction> m_rowActions;
    // The track export under way (0: none), and whose track it is.
    quint64 m_trackExport = 0;
    QString m_trackUnit;
};

} // namespace mapvale
