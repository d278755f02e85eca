#pragma once

#include <QDialog>

namespace mapvale {

class Console;

// `frmAbout`: the product title, its version, what the console is for, and
// the support and legal lines; `cmdOK` (or Esc) closes it, `cmdSysInfo`
// starts the system-information program or says it is unavailable.
class AboutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(Console& console, QWidget* parent = nullptr);

private:
    Console& m_console;
};

// Opens frmAbout over parent, modal to that window only (the alarm windows
// stay usable) and without blocking;
// it deletes itself when closed.
AboutDialog* showAbout(Console& console, QWidget* parent);

} // namespace mapvale
