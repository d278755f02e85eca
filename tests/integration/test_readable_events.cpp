// The headless events as readable lines (--readable, and --demo without a
// display): one line per event, the board's shown columns, no monitor rows.

#include "headless/ReadableEvents.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace mapvale;

namespace {

// Turns a literal into a JSON object. Text that does not parse as an object gives an empty one,
// which is why the loop asserts on emptiness: a broken case then fails before any line is
// compared.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The expected lines show the rules kept. Board columns that are blank or on/off flags are left
// out (`Status 2` then the position), and the notice's CRLF becomes " / ". A monitor row gives an
// empty line, and an unknown event gives its name followed by its own compact JSON.
TEST(ReadableEvents, OneLinePerEvent) {
    const struct {
        const char* event;
        const char* line;
    } cases[] = {
        {R"({"event":"board","unit":"1234","columns":["1234","14:05:09","03/14/26","Status 2",
            "On  ","Off ","On  ","Off ","Off ","N39*44.3520 : W104*59.4180","NE  23"]})",
         "board 1234  14:05:09  03/14/26  Status 2  N39*44.3520 : W104*59.4180  NE  23"},
        {R"({"event":"board","unit":"1234","columns":["1234","14:05:09","03/14/26",
            "** EMERGENCY **","","","","","","",""]})",
         "board 1234  14:05:09  03/14/26  ** EMERGENCY **"},
        {R"({"event":"board","unit":"105","columns":["105","14:05:09","03/14/26","",
            "","","","","","N39*44.3520 : W104*59.4180","N   0"]})",
         "board 105  14:05:09  03/14/26  N39*44.3520 : W104*59.4180  N   0"},
        {R"({"event":"alarm","kind":"emergency","unit":"1234","caption":"Emergency",
            "text":"1234 has an EMERGENCY"})",
         "alarm  Emergency: 1234 has an EMERGENCY"},
        {R"({"event":"notice","caption":"Mapvale",
            "text":"Negative Acknowledgment Received\r\n(or No GPS Fix) for 77"})",
         "notice  Mapvale: Negative Acknowledgment Received / (or No GPS Fix) for 77"},
        {R"({"event":"tx","hex":"01 18 12 34 40 00 00"})", "tx  01 18 12 34 40 00 00"},
        {R"({"event":"port","state":"open","port":"/dev/pts/3"})", "port  open /dev/pts/3"},
        {R"({"event":"line","state":"quiet","text":"No data received on /dev/pts/3 since 14:05:09"})",
         "line  No data received on /dev/pts/3 since 14:05:09"},
        {R"({"event":"line","state":"receiving"})", "line  data received again"},
        {R"({"event":"ack","unit":"1234"})", "ack  emergency of 1234 acknowledged"},
        {R"({"event":"message","text":"File: Console.hlp not found!"})",
         "message  File: Console.hlp not found!"},
        {R"({"event":"monitor","row":"8A 01 2C 50 00 40 "})", ""},
        {R"({"event":"board-cleared"})", "board cleared"},
        {R"({"event":"command","id":7,"unit":"101","kind":"horn","state":"sent","try":1,
            "tries":2})",
         "command 7  horn 101  sent (try 1 of 2)"},
        {R"({"event":"command","id":8,"unit":"101","kind":"horn","state":"answered","try":1,
            "tries":2,"type":5})",
         "command 8  horn 101  answered (try 1 of 2) by message type 5"},
        {R"({"event":"command","id":9,"unit":"x","kind":"stun","state":"refused","try":0,
            "tries":0,"text":"Vehicle ID Must Be A Number"})",
         "command 9  stun x  refused: Vehicle ID Must Be A Number"},
        {R"({"event":"surprise","x":1})", R"(surprise  {"event":"surprise","x":1})"},
    };
    for (const auto& c : cases) {
        // Tags any failure with the event's JSON text, so the failing case can be found among the
        // many in the table.
        SCOPED_TRACE(c.event);
        const QJsonObject event = json(c.event);
        ASSERT_FALSE(event.isEmpty());
        // Compares as std::string so that gtest prints both lines in full when they differ.
        EXPECT_EQ(readableEventLine(event).toStdString(), std::string(c.line));
    }
}

} // namespace
