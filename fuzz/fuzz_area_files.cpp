// Fuzz target: any bytes as an areas file (GeoJSON or KML) a dispatcher
// imports. Reading must never crash, keep within its limits, and every area
// it takes must be a real one; what it writes must read back the same.

#include "rules/AreaFiles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using namespace mapvale;
    for (const AreaFile& file : {AreaFiles::readGeoJson(bytes), AreaFiles::readKml(bytes)}) {
        if (file.areas.size() > AreaFiles::kMaxAreas)
            std::abort();
        for (const Area& area : file.areas)
            if (!area.isValid() || area.ring.size() > AreaFiles::kMaxCorners)
                std::abort();
        // What is written reads back as as many areas.
        if (AreaFiles::readGeoJson(AreaFiles::writeGeoJson(file.areas)).areas.size() !=
                file.areas.size() ||
            AreaFiles::readKml(AreaFiles::writeKml(file.areas)).areas.size() != file.areas.size())
            std::abort();
    }
    return 0;
}
