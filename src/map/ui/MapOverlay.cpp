/*
 * An overlay destroyed before its view removes itself from it.
 */
#include "map/ui/MapOverlay.h"

#include "map/ui/MapView.h"

namespace mapvale {

MapOverlay::~MapOverlay() {
    if (m_view)
        m_view->removeOverlay(this);
}

} // namespace mapvale
