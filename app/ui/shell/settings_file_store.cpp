/*
 * Keeps preferences in memory and in an INI file together. The constructor loads all keys into the
 * inherited map, and write() then updates the file before the map.
 */
#include "app/ui/shell/settings_file_store.h"

#include <QSettings>

namespace marn::ui {

namespace {
// Flags are written as these, so that a text "true" stays a text.
constexpr const char* flagOn = "flag:true";
constexpr const char* flagOff = "flag:false";
}  // namespace

SettingsFileStore::SettingsFileStore(const std::string& file)
    : file_(std::make_unique<QSettings>(QString::fromStdString(file), QSettings::IniFormat)) {
  for (const QString& key : file_->allKeys()) {
    const std::string value = file_->value(key).toString().toStdString();
    if (value == flagOn || value == flagOff) {
      // The comparison yields a bool, so "flag:false" is loaded as the flag false and other values
      // as text.
      stored_[key.toStdString()] = value == flagOn;
    } else {
      stored_[key.toStdString()] = value;
    }
  }
}

SettingsFileStore::~SettingsFileStore() = default;

void SettingsFileStore::write(const std::string& key, Value value) {
  const QString stored = std::holds_alternative<bool>(value)
                             ? QString::fromLatin1(std::get<bool>(value) ? flagOn : flagOff)
                             : QString::fromStdString(std::get<std::string>(value));
  // The text is made from the value before the last line moves it away; sync() writes it out
  // without waiting for the event loop.
  file_->setValue(QString::fromStdString(key), stored);
  file_->sync();
  kit::MemoryPreferencesStore::write(key, std::move(value));
}

}  // namespace marn::ui
