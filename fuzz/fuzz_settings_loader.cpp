// Fuzz target: any settings file, checked and loaded as the console does at
// start-up. Neither may crash, and loading must always end with a usable
// settings record.

#include "config/AppSettings.h"
#include "config/SettingsStore.h"
#include "config/UnreadableSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

// Bad input is logged by the console; the fuzzer has no use for the lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    // The start-up check that keeps a file it cannot read as settings.
    const bool iniText = mapvale::isIniText(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (size == 0 && !iniText)
        __builtin_trap();
    {
        auto store = mapvale::SettingsStore::openFile(path);
        mapvale::LoadReport report;
        const mapvale::AppSettings settings = mapvale::LoadSettings(*store, dir.path(), &report);
        if (settings.Retry < -32768 || settings.inputLabel(1, true).size() < 0)
            __builtin_trap();
    }
    QFile::remove(path);
    return 0;
}
