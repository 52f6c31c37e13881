#include "gui/qsettings_preference_store.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace aurelith {
namespace {

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

// Organisation and application "Aurelith" in the user's configuration folder. QSettings would name an INI
// file of its own choosing "Aurelith.ini", so the path is spelled out.
std::filesystem::path userSettingsFile() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(config.toStdString()) / "Aurelith" / "Aurelith.conf";
}

} // namespace

QSettingsPreferenceStore::QSettingsPreferenceStore() : QSettingsPreferenceStore(userSettingsFile()) {}

QSettingsPreferenceStore::QSettingsPreferenceStore(const std::filesystem::path& iniFile)
    : settings_(std::make_unique<QSettings>(toQString(iniFile.string()), QSettings::IniFormat)) {}

QSettingsPreferenceStore::~QSettingsPreferenceStore() = default;

bool QSettingsPreferenceStore::isOpen() const {
    std::lock_guard lock(mutex_);
    return settings_->status() == QSettings::NoError;
}

std::filesystem::path QSettingsPreferenceStore::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName().toStdString();
}

std::optional<PreferenceValue> QSettingsPreferenceStore::load(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const QVariant value = settings_->value(toQString(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    // The INI file does not record whether a value was a list: several items read back as a list, a single
    // item as a string, which the store also reads as a list of one.
    if (value.typeId() == QMetaType::QStringList) {
        std::vector<std::string> list;
        for (const QString& item : value.toStringList()) {
            list.push_back(item.toStdString());
        }
        return list;
    }
    return value.toString().toStdString();
}

void QSettingsPreferenceStore::save(const std::string& key, const PreferenceValue& value) {
    std::lock_guard lock(mutex_);
    if (const std::string* text = std::get_if<std::string>(&value)) {
        settings_->setValue(toQString(key), toQString(*text));
    } else {
        QStringList list;
        for (const std::string& item : std::get<std::vector<std::string>>(value)) {
            list.push_back(toQString(item));
        }
        settings_->setValue(toQString(key), list);
    }
    // Stored at once: there is no save step and nothing is written at termination.
    settings_->sync();
}

} // namespace aurelith
