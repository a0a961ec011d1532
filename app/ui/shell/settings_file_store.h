#pragma once
// The application's preferences in an INI file of the user's configuration folder.
#include <memory>
#include <string>

#include "app/kit/model/preferences.h"

class QSettings;

namespace marn::ui {

class SettingsFileStore final : public kit::MemoryPreferencesStore {
public:
  explicit SettingsFileStore(const std::string& file);
  ~SettingsFileStore() override;

  void write(const std::string& key, Value value) override;

private:
  std::unique_ptr<QSettings> file_;
};

}  // namespace marn::ui
