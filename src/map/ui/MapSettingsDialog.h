#pragma once

#include "map/MapSettings.h"

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace mapvale {

// The map's settings: the tile source (a tile server URL template or an
// MBTiles file), its attribution, the tile cache size, the trail's hours and
// whether a new emergency brings its vehicle into view.
class MapSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    MapSettingsDialog(const MapSettings& settings, QWidget* parent = nullptr);
    MapSettings settings() const;

private:
    void browse();

    QLineEdit* m_source = nullptr;
    QLineEdit* m_attribution = nullptr;
    QSpinBox* m_cacheMB = nullptr;
    QDoubleSpinBox* m_trailHours = nullptr;
    QCheckBox* m_followEmergency = nullptr;
};

} // namespace mapvale
