#pragma once

#include "rules/Area.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace mapvale {

class AreaOverlay;
class MapView;
class RuleBook;

// The Areas window (`frmAreas`): the book's areas in a list (`lstAreas`:
// shown or hidden, name (edited in place), shape, colour), drawing new
// ones on the map (`cmdNewPolygon`, `cmdNewCircle`), a colour chosen for
// one (`cmdAreaColour`), one deleted after asking (`cmdDeleteArea`), the
// map centred on one (`cmdZoomToArea`), and areas read from and written to
// GeoJSON and KML files (`cmdImportAreas`, `cmdExportAreas`). Files are
// read and written on a worker thread; what a file held that is not an area
// is said in the window (`lblAreasNote`) and in a message. Selecting an
// area in the list selects it on the map, and the other way round.
class AreasWindow final : public QWidget {
    Q_OBJECT
public:
    enum class FileFormat { GeoJson, Kml };
    static constexpr int kColumnShown = 0;
    static constexpr int kColumnName = 1;
    static constexpr int kColumnShape = 2;
    static constexpr int kColumnColour = 3;

    // The overlay and the map may be null (no drawing, no zooming to one).
    AreasWindow(RuleBook& book, AreaOverlay* overlay, MapView* map, QWidget* parent = nullptr);
    ~AreasWindow() override;

    // The id of the area selected in the list; empty for none.
    QString selectedArea() const;
    void selectArea(const QString& id);

    // Reads a file on a worker thread and adds its areas (an id another
    // area has is replaced by a new one); importEnded tells how many and
    // what was wrong. False when a file is being read or written already.
    bool importFile(const QString& path);
    // Writes every area to a file on a worker thread; exportEnded says how
    // it went.
    bool exportFile(const QString& path, FileFormat format);
    bool busy() const { return m_busy; }
    // The format a chosen file is written in: by its name filter, else by
    // its ending (".kml" or ".geojson"/".json").
    static FileFormat formatFor(const QString& path, const QString& nameFilter);

    void zoomToSelected();
    // Asks, then deletes the selected area.
    void deleteSelected();

signals:
    void importEnded(int added, const QStringList& problems);
    void exportEnded(const QString& error);

private:
    void fill();
    void onItemChanged(QTableWidgetItem* item);
    void onSelectionChanged();
    void onDrawingEnded(const QString& id);
    void startDrawing(bool polygon);
    void chooseColour();
    void chooseImport();
    void chooseExport();
    void setBusy(bool busy);
    void updateButtons();
    void showProblems(const QString& title, const QStringList& problems);

    RuleBook& m_book;
    QPointer<AreaOverlay> m_overlay;
    QPointer<MapView> m_map;
    QTableWidget* m_list = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_newPolygon = nullptr;
    QPushButton* m_newCircle = nullptr;
    QPushButton* m_colour = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_zoomTo = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_export = nullptr;
    bool m_filling = false;
    bool m_busy = false;
};

} // namespace mapvale
