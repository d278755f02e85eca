#pragma once

#include "console/SupportLauncher.h"

class QInputDialog;
class QWidget;

namespace mapvale {

class Console;

// "Technical Support": asks "Enter Password" in a "Password Required" box
// (typed characters hidden) over parent without blocking, then starts the
// remote-help program or tells the operator the password was wrong. Cancel
// counts as a wrong password. Returns the password box, which deletes
// itself when closed; starter replaces the real process start in tests.
QInputDialog*
showTechnicalSupport(Console& console, QWidget* parent,
                     SupportLauncher::Starter starter = &SupportLauncher::startDetached);

} // namespace mapvale
