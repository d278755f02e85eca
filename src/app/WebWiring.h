#pragma once

#include "web/WebServer.h"

#include <QString>

#include <memory>
#include <optional>

namespace mapvale {

class Clock;
class Console;
class HeadlessFrontEnd;
class HistorySource;
class SettingsStore;
class Store;
class TileSource;
struct CommandLine;

// Where and how the web view is served: the command line's --web,
// --web-cert, --web-key and --web-plain over the "Web" settings (Listen,
// Certificate, Key, PlainHttp). Not served when neither names an address.
struct WebPlan {
    bool enabled = false;
    WebOptions options;
    QString error; // set when the plan cannot be used
};
WebPlan planWeb(const SettingsStore& settings, const CommandLine& options);

// The web view of a radio console: the console's events as a headless face
// writes them (the face given: the one on standard output, or a silent one
// beside the windows, shared with the broker link), actions through that
// face's dispatch() as a remote console's requests are run, sign-in against
// the store's operators, history from the store and map tiles from the
// map's MBTiles file (read on a thread of its own).
class WebWiring {
public:
    // Null with the reason when the server cannot start.
    static std::unique_ptr<WebWiring> start(Console& console, HeadlessFrontEnd& face, Store& store,
                                            const SettingsStore& settings, Clock& clock,
                                            WebOptions options, QString* error);
    ~WebWiring();

    WebServer& server() { return *m_server; }

    // One action, as the web view carries it out: the role has been checked
    // by the server; the console checks it as a remote console's request.
    static std::optional<QString> act(Console& console, HeadlessFrontEnd& face,
                                      const WebAction& action, const Operator& op);

private:
    WebWiring() = default;
    std::unique_ptr<WebServer> m_server;
    std::unique_ptr<TileSource> m_tiles;
};

} // namespace mapvale
