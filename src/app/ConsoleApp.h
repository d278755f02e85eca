#pragma once

#include "app/CommandLine.h"

#include <memory>

class QCoreApplication;

namespace mapvale {

// The console put together: one object owns every part of a running
// console (settings, lock, clock, serial line or broker, the console, its
// store, its faces, the broker link) and builds them in one order for every
// face and role: windows or headless, a radio console (real port or the
// demo's fleet, with or without a broker) or a remote console. The parts
// are members of one record, so they are destroyed in the reverse order of
// their building, and nothing keeps a pointer to a part already gone (the
// console lets go of its operator and sound first).
//
// Start-up, in order, for a radio console: settings (an unreadable file
// set aside first) and the single-instance lock; signals; the clock; the
// demo's fleet; the serial link and the console; the store and its
// recorder; the face; the broker link; the store's problems and the
// settings' problems shown; the last run's board and open emergencies put
// back; the port opened and the interface unit configured. A remote
// console: settings, the broker client, the remote console, its face.
class ConsoleApp {
public:
    enum class Face { Windows, Headless };

    ConsoleApp(QCoreApplication& app, CommandLine options, Face face);
    ~ConsoleApp();
    ConsoleApp(const ConsoleApp&) = delete;
    ConsoleApp& operator=(const ConsoleApp&) = delete;

    // Builds and starts the console and runs the event loop: the program's
    // exit status.
    int run();

private:
    struct Parts;
    int runRadio();
    int runRemote();
    int startHeadless();
    int startWindows();
    bool linkBroker();
    bool startWeb();

    QCoreApplication& m_app;
    const CommandLine m_options;
    const Face m_face;
    std::unique_ptr<Parts> m_parts;
};

} // namespace mapvale
