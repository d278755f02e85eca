#include "map/TileSource.h"

#include "moc_TileSource.cpp"
