#include "config/SettingsStore.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace mapvale {

namespace {

QString settingsKey(const QString& section, const QString& key) {
    return section + QLatin1Char('/') + key;
}

// Logs a store that could not be read or written; the console carries on
// with defaults and with what is in memory.
void warnOnError(const QSettings& settings, const QString& during) {
    const char* problem = nullptr;
    switch (settings.status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        problem = "cannot be read or written";
        break;
    case QSettings::FormatError:
        problem = "is not a readable settings file";
        break;
    }
    qWarning("Settings store %s %s (%s)", qUtf8Printable(settings.fileName()), problem,
             qUtf8Printable(during));
}

} // namespace

SettingsStore::SettingsStore(std::unique_ptr<QSettings> settings)
    : m_settings(std::move(settings)) {}

SettingsStore::~SettingsStore() = default;

std::unique_ptr<SettingsStore> SettingsStore::openDefault() {
#ifdef Q_OS_WIN
    auto settings = std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\Halvern_Quellor"),
        QSettings::NativeFormat);
#else
    auto settings =
        std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                    QStringLiteral("Mapvale"), QStringLiteral("Halvern_Quellor"));
    // Only the operator's own file: an absent key gives the reader's default,
    // never a value from a system-wide file.
    settings->setFallbacksEnabled(false);
#endif
    warnOnError(*settings, QStringLiteral("on opening"));
    return std::unique_ptr<SettingsStore>(new SettingsStore(std::move(settings)));
}

std::unique_ptr<SettingsStore> SettingsStore::openFile(const QString& path) {
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    warnOnError(*settings, QStringLiteral("on opening"));
    return std::unique_ptr<SettingsStore>(new SettingsStore(std::move(settings)));
}

QString SettingsStore::GetSetting(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    const QVariant value = m_settings->value(settingsKey(section, key));
    if (!value.isValid())
        return defaultValue;
    // Values written here are always single strings. A hand-edited INI line
    // with an unquoted comma ("9600,n,8,1") comes back from QSettings as a
    // list; put it back together rather than lose it.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void SettingsStore::SaveSetting(const QString& section, const QString& key, const QString& value) {
    m_settings->setValue(settingsKey(section, key), value);
    m_settings->sync();
    warnOnError(*m_settings, QStringLiteral("on saving ") + settingsKey(section, key));
}

QString SettingsStore::location() const {
    return m_settings->fileName();
}

} // namespace mapvale
