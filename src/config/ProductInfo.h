#pragma once

#include <QString>

namespace mapvale {

// "Mapvale Dispatch Console": the main window's caption, the title of
// message boxes, the splash and the About window.
const QString& productTitle();

// "Version " and the build's major, minor and revision numbers joined by
// ".", each in decimal without padding ("Version 0.1.0").
QString versionText();
// The same for a version string of the form "1.2.3" (missing parts are 0).
QString versionText(const QString& version);

} // namespace mapvale
