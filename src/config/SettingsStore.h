#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace mapvale {

// The console's only persistent state: text values addressed by section and
// key under the application "Halvern_Quellor".
//
// Every value is a string. Reading an absent key gives the caller's default
// and never creates the key; writing creates section and key as needed and
// goes to the backing store at once, so a setting the operator changes
// survives a crash a moment later. Nothing here deletes a key. Section and key
// names keep their letter case, including the store's own spellings
// "PTTDealy" and "Buad1".
class SettingsStore {
public:
    // The operator's own store. On Windows the registry under
    // HKEY_CURRENT_USER\Software\VB and VBA Program Settings\Halvern_Quellor,
    // one subkey per section, so a store written by an earlier copy of the
    // console is read as it stands; elsewhere the per-user INI file of
    // organisation "Mapvale", application "Halvern_Quellor".
    static std::unique_ptr<SettingsStore> openDefault();
    // An INI file of the caller's choosing (the --settings option, operator
    // profiles, tests). The file is created on the first write.
    static std::unique_ptr<SettingsStore> openFile(const QString& path);

    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored text, or defaultValue when the key is absent.
    QString GetSetting(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // Stores value and writes it through; a failed write is logged.
    void SaveSetting(const QString& section, const QString& key, const QString& value);

    // The file path or registry path behind the store.
    QString location() const;

private:
    explicit SettingsStore(std::unique_ptr<QSettings> settings);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace mapvale
