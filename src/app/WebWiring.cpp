/*
 * Builds the console's web view. planWeb turns the command line and the "Web" settings into server
 * options, and WebWiring::start creates the WebServer and connects it to the store, the headless
 * face, the alarm center and, when the map names a local file, an MBTiles tile source. Three
 * helper objects turn the asynchronous answers of the store, the history source and the tile
 * source back into the callbacks the server handed over, matching answers to askers through a hash
 * keyed by request id or tile. Actions from pages run through act(), which sets the acting
 * operator around each one.
 */
#include "app/WebWiring.h"

#include "app/CommandLine.h"
#include "app/StoreWiring.h"
#include "config/SettingsStore.h"
#include "console/Console.h"
#include "headless/HeadlessFrontEnd.h"
#include "map/MapSettings.h"
#include "map/MbTiles.h"
#include "rx/AlarmCenter.h"
#include "store/Store.h"

#include <QHash>

namespace mapvale {

namespace {

// Empty when the key is missing; surrounding spaces are dropped, so a value of only spaces counts
// as unset.
QString webSetting(const SettingsStore& settings, const char* key) {
    return settings.GetSetting(QStringLiteral("Web"), QLatin1String(key), QString()).trimmed();
}

// The store's sign-in answers, handed to whoever asked.
class WebSignIns final : public QObject {
public:
    explicit WebSignIns(Store& store, QObject* parent) : QObject(parent), m_store(store) {
        connect(&store, &Store::signInAnswered, this,
                [this](quint64 request, const SignInAnswer& answer) {
                    // take() removes the pending callback, so each request is answered once; an id
                    // this object never asked for yields an empty function and is ignored.
                    const WebServer::SignInAnswer asked = m_asked.take(request);
                    if (asked)
                        asked(answer.op, answer.refusal);
                });
    }
    void ask(const QString& login, const QString& password, WebServer::SignInAnswer answer) {
        // The id signIn() returns is the key that the later signInAnswered signal carries back.
        m_asked.insert(m_store.signIn(login, password), std::move(answer));
    }

private:
    Store& m_store;
    QHash<quint64, WebServer::SignInAnswer> m_asked;
};

// History pages read on the store's worker.
class WebHistory final : public QObject {
public:
    explicit WebHistory(HistorySource& source, QObject* parent)
        : QObject(parent), m_source(source) {
        connect(&source, &HistorySource::historyRead, this,
                [this](quint64 request, const QList<HistoryEvent>& events) {
                    // Same matching as the sign-ins: an unknown id is skipped, and a known one is
                    // answered once with its events converted by historyLine().
                    const WebServer::HistoryAnswer asked = m_asked.take(request);
                    if (!asked)
                        return;
                    QJsonArray lines;
                    for (const HistoryEvent& event : events)
                        lines.append(historyLine(event));
                    asked(lines);
                });
    }
    void ask(const QString& unit, const QDateTime& since, WebServer::HistoryAnswer answer) {
        HistoryFilter filter;
        filter.unit = unit;
        filter.from = since;
        filter.limit = kLimit;
        m_asked.insert(m_source.requestHistory(filter), std::move(answer));
    }
    // Each history page asks for at most this many events for the unit since the given time.
    static constexpr int kLimit = 2000;

private:
    HistorySource& m_source;
    QHash<quint64, WebServer::HistoryAnswer> m_asked;
};

// Tiles of the map's MBTiles file, read on its own thread.
class WebTiles final : public QObject {
public:
    WebTiles(TileSource& source, QObject* parent) : QObject(parent), m_source(source) {
        connect(&source, &TileSource::tileReady, this,
                [this](mercator::TileId tile, const QByteArray& bytes) { answer(tile, bytes); });
        connect(&source, &TileSource::tileFailed, this,
                [this](mercator::TileId tile) { answer(tile, QByteArray()); });
    }
    void ask(int z, int x, int y, WebServer::TileAnswer answer) {
        // Requests for a tile already pending share one read: the new callback joins the waiting
        // ones, and only the first asker triggers requestTile().
        const quint64 key = keyOf({z, x, y});
        const bool asked = m_asked.contains(key);
        m_asked.insert(key, std::move(answer));
        if (!asked)
            m_source.requestTile({z, x, y});
    }

private:
    static quint64 keyOf(const mercator::TileId& tile) {
        // Packs z into the top bits, x from bit 28 and y into the low bits; for z=3, x=5, y=2 the
        // key is (3<<56)|(5<<28)|2.
        return (quint64(tile.z) << 56) | (quint64(tile.x) << 28) | quint64(tile.y);
    }
    void answer(const mercator::TileId& tile, const QByteArray& bytes) {
        // Every waiter for the tile gets the same bytes, an empty array when the read failed; the
        // entry is then dropped, so a later request reads the tile again.
        for (const WebServer::TileAnswer& asked : m_asked.values(keyOf(tile)))
            asked(bytes);
        m_asked.remove(keyOf(tile));
    }
    TileSource& m_source;
    QMultiHash<quint64, WebServer::TileAnswer> m_asked;
};

} // namespace

WebPlan planWeb(const SettingsStore& settings, const CommandLine& options) {
    WebPlan plan;
    // The command line wins over the settings; when neither names an address, the plan stays
    // disabled and has no error.
    const QString listen = options.web.isEmpty() ? webSetting(settings, "Listen") : options.web;
    if (listen.isEmpty())
        return plan;
    plan.enabled = true;
    QString why;
    const std::optional<ListenAddress> address = parseListenAddress(listen, &why);
    // A plan with an error is still marked enabled, so the caller can tell a bad address apart
    // from none at all.
    if (!address) {
        plan.error = QStringLiteral("--web: %1").arg(why);
        return plan;
    }
    plan.options.listen = *address;
    plan.options.certificateFile =
        options.webCert.isEmpty() ? webSetting(settings, "Certificate") : options.webCert;
    plan.options.keyFile = options.webKey.isEmpty() ? webSetting(settings, "Key") : options.webKey;
    // Plain HTTP is on when --web-plain is given or PlainHttp reads "True" in any letter case.
    plan.options.plain =
        options.webPlain ||
        webSetting(settings, "PlainHttp").compare(u"True", Qt::CaseInsensitive) == 0;
    const MapSettings map = MapSettings::load(settings);
    // A URL tile source goes to the pages; a file source is served through start() instead.
    if (map.isUrl())
        plan.options.tileUrl = map.tileSource;
    // The options stay filled even when this check fails; only error tells the caller not to
    // start.
    if (const std::optional<QString> problem = webOptionsProblem(plan.options))
        plan.error = QStringLiteral("--web: %1").arg(*problem);
    return plan;
}

std::optional<QString> WebWiring::act(Console& console, HeadlessFrontEnd& face,
                                      const WebAction& action, const Operator& op) {
    const QString cmd = action.command.value(QStringLiteral("cmd")).toString();
    const QString unit = action.command.value(QStringLiteral("unit")).toString().trimmed();
    // Recorded with the operator's login; commands count against the web
    // view's share of the transmit queue, as a remote console's do.
    console.setActingOperator(op.login);
    std::optional<QString> refusal;
    // The three acknowledgements go straight to the alarm center and are refused with text when
    // nothing matching is open; every other command goes through the face's dispatch().
    if (cmd == QLatin1String("ack-emergency")) {
        if (!console.alarms().acknowledgeEmergency(unit))
            refusal = QStringLiteral("no open emergency for unit %1").arg(unit);
    } else if (cmd == QLatin1String("ack-antenna")) {
        if (!console.alarms().acknowledgeAntennaFault(unit))
            refusal = QStringLiteral("no antenna fault listed for unit %1").arg(unit);
    } else if (cmd == QLatin1String("ack-rule")) {
        // JSON numbers are doubles, so the id is read as one and cast to quint64.
        const auto id = static_cast<quint64>(action.command.value(QStringLiteral("id")).toDouble());
        if (!console.alarms().acknowledgeRuleAlarm(id))
            refusal = QStringLiteral("no rule alarm %1 is listed").arg(id);
    } else {
        // The owner is set only around the dispatch and cleared right after, so later commands
        // from other sources are not counted as the web view's.
        console.setCommandOwner(QStringLiteral("web"));
        refusal = face.dispatch(action.command);
        console.setCommandOwner(QString());
    }
    // Cleared on every path, refusals included, so the login is not recorded against later
    // actions.
    console.setActingOperator(QString());
    return refusal;
}

WebWiring::~WebWiring() = default;

std::unique_ptr<WebWiring> WebWiring::start(Console& console, HeadlessFrontEnd& face, Store& store,
                                            const SettingsStore& settings, Clock& clock,
                                            WebOptions options, QString* error) {
    std::unique_ptr<WebWiring> wiring(new WebWiring);
    // Created without a parent because the server that will own it does not exist yet; the sign-in
    // lambda captures this pointer, and setParent() below hands the object to the server.
    auto* signIns = new WebSignIns(store, nullptr);
    wiring->m_server = std::make_unique<WebServer>(
        clock, std::move(options),
        [signIns](const QString& login, const QString& password, WebServer::SignInAnswer answer) {
            signIns->ask(login, password, std::move(answer));
        },
        [&console, &face](const WebAction& action, const Operator& op) {
            // console and face are captured by reference, so both must outlive the server and
            // therefore the returned wiring.
            return act(console, face, action, op);
        });
    WebServer& server = *wiring->m_server;
    signIns->setParent(&server);
    auto* history = new WebHistory(store, &server);
    server.setHistoryReader(
        [history](const QString& unit, const QDateTime& since, WebServer::HistoryAnswer answer) {
            history->ask(unit, since, std::move(answer));
        });
    // The roster is read from the store synchronously on every call, unlike history, which is
    // answered later.
    server.setRosterReader([&store] {
        QJsonArray lines;
        for (const RosterEntry& entry : store.roster())
            lines.append(QJsonObject{{QStringLiteral("id"), entry.id},
                                     {QStringLiteral("name"), entry.name},
                                     {QStringLiteral("group"), entry.group},
                                     {QStringLiteral("type"), entry.type}});
        return lines;
    });
    const MapSettings map = MapSettings::load(settings);
    // Tiles are served only from a local MBTiles file; an empty source serves none, and a URL
    // source is loaded by the pages themselves.
    if (!map.tileSource.isEmpty() && !map.isUrl()) {
        wiring->m_tiles = std::make_unique<MbTilesSource>(map.tileSource);
        auto* tiles = new WebTiles(*wiring->m_tiles, &server);
        server.setTileReader([tiles](int z, int x, int y, WebServer::TileAnswer answer) {
            tiles->ask(z, x, y, std::move(answer));
        });
    }
    QObject::connect(&server, &WebServer::signedOut, &store,
                     [&store](const Operator& op) { store.signOut(op); });
    QObject::connect(&store, &Store::operatorsChanged, &server,
                     [&server](quint64, const QString& why, const QList<Operator>& operators) {
                         // Only a change with an empty why reaches the server as the new operator
                         // list.
                         if (why.isEmpty())
                             server.operatorsChanged(operators);
                     });
    // The face's events are the pages' events; an antenna fault that leaves
    // the list is told as its acknowledgement.
    QObject::connect(&face, &HeadlessFrontEnd::eventEmitted, &server, &WebServer::publish);
    QObject::connect(&console.alarms(), &AlarmCenter::antennaFaultCleared, &server,
                     [&server](const QString& unit) {
                         server.publish({{QStringLiteral("event"), QStringLiteral("ack")},
                                         {QStringLiteral("kind"), QStringLiteral("antenna")},
                                         {QStringLiteral("unit"), unit}});
                     });
    // On failure the wiring is dropped here, which destroys the server and the helpers parented to
    // it; error holds the server's reason.
    if (!server.start(error))
        return nullptr;
    return wiring;
}

} // namespace mapvale
