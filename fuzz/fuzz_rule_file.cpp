// Fuzz target: any bytes as the file of areas and rules a console that runs
// unattended is given in its settings. Reading must never crash; every rule
// it takes must be sound and unique by name, and what it writes must read
// back as the same rules.

#include "rules/RuleFile.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void quietRuleMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietRuleMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    using namespace mapvale;
    const RuleFileContent read = RuleFile::read(bytes);
    if (read.rules.size() > RuleFile::kMaxRules)
        std::abort();
    QSet<QString> names;
    for (const Rule& rule : read.rules) {
        if (!rule.problem().isEmpty() || names.contains(rule.name))
            std::abort();
        names.insert(rule.name);
    }
    for (const Area& area : read.areas)
        if (!area.isValid())
            std::abort();
    const RuleFileContent again = RuleFile::read(RuleFile::write(read.areas, read.rules));
    if (again.rules != read.rules || again.areas.size() != read.areas.size())
        std::abort();
    return 0;
}
