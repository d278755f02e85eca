#pragma once

#include "map/MapSettings.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mapvale {

class MbTilesSource;

// The map's settings: the tile source (a tile server URL template or an
// MBTiles file), its attribution, the tile cache size, the trail's hours,
// whether a new emergency brings its vehicle into view, and the home view
// (set from the map's current view).
//
// An MBTiles file is looked at before the dialog closes: a path that is no
// readable MBTiles file keeps the dialog open and says why under the path.
// The look is in two steps that never hold the window up: the first 16
// bytes of the file here, then the file opened on the reader's own thread,
// the dialog waiting for its answer with OK disabled.
class MapSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    MapSettingsDialog(const MapSettings& settings, QWidget* parent = nullptr);
    ~MapSettingsDialog() override;
    MapSettings settings() const;
    // The map's view now, which "Set Home to Current View" takes.
    void setCurrentView(const MapSettings::View& view);
    // What is wrong with the tile source named, or that it is being looked
    // at; empty when nothing is said.
    QString sourceProblem() const;

public slots:
    void accept() override;

private:
    void browse();
    void showHome();
    void sayProblem(const QString& text);
    void onChecked();
    void stopChecking();

    QLineEdit* m_source = nullptr;
    QLabel* m_sourceProblem = nullptr;
    QLineEdit* m_attribution = nullptr;
    QSpinBox* m_cacheMB = nullptr;
    QDoubleSpinBox* m_trailHours = nullptr;
    QCheckBox* m_followEmergency = nullptr;
    QLabel* m_homeText = nullptr;
    QPushButton* m_setHome = nullptr;
    QPushButton* m_clearHome = nullptr;
    QPushButton* m_ok = nullptr;
    std::optional<MapSettings::View> m_home;
    std::optional<MapSettings::View> m_current;
    std::unique_ptr<MbTilesSource, void (*)(MbTilesSource*)> m_checking;
};

} // namespace mapvale
