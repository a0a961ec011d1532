#pragma once
// The application's own choices (not the daemon's settings): a store of texts and flags by
// key, and Preferences over it with one observable value per choice.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/kit/model/observable.h"

namespace marn::kit::model {

// Texts and flags by key. Registered defaults answer only while a key holds no stored value
// and are never written.
class PreferencesStore {
public:
  using Value = std::variant<std::string, bool>;
  virtual ~PreferencesStore() = default;
  virtual void registerDefaults(std::map<std::string, Value> defaults) = 0;
  // The stored value, else the registered default; a value of the other kind reads as none.
  virtual std::optional<std::string> text(const std::string& key) const = 0;
  virtual std::optional<bool> flag(const std::string& key) const = 0;
  virtual void write(const std::string& key, Value value) = 0;
};

// In memory; what tests use, and what `stored()` shows them.
class MemoryPreferencesStore : public PreferencesStore {
public:
  void registerDefaults(std::map<std::string, Value> defaults) override;
  std::optional<std::string> text(const std::string& key) const override;
  std::optional<bool> flag(const std::string& key) const override;
  void write(const std::string& key, Value value) override;

  const std::map<std::string, Value>& stored() const { return stored_; }

protected:
  std::map<std::string, Value> stored_;

private:
  std::map<std::string, Value> defaults_;
};

// A small JSON object in one file, replaced atomically on every write. A missing file reads
// as empty; an unreadable one too, and is replaced by the first write (members of other
// kinds than texts and flags are dropped with it).
class JsonFilePreferencesStore final : public MemoryPreferencesStore {
public:
  explicit JsonFilePreferencesStore(std::filesystem::path file);
  void write(const std::string& key, Value value) override;
  // Whether the last write reached the disk; the value is kept in memory either way.
  bool lastWriteFailed() const { return lastWriteFailed_; }

private:
  std::filesystem::path file_;
  bool lastWriteFailed_ = false;
};

class Preferences {
public:
  // The store's keys.
  struct Key {
    static constexpr const char* appearance = "appearance";
    static constexpr const char* showMenuBarIcon = "showMenuBarIcon";
    static constexpr const char* keepRunning = "keepRunningInMenuBar";
    static constexpr const char* notifyRequests = "notifyRequests";
    static constexpr const char* notifyCompleted = "notifyCompleted";
    static constexpr const char* notifyAttention = "notifyAttention";
    static constexpr const char* notifyNames = "notifyNames";
    static constexpr const char* askBeforeReceiving = "askBeforeReceiving";
    static constexpr const char* welcomeShown = "welcomeShown";
    static constexpr const char* serviceNoticeShown = "pairingServiceNoticeShown";
    static constexpr const char* preventSleep = "preventSleepWhileTransferring";
    static constexpr const char* askCollision = "askWhenNameTaken";
  };

  // Registers the defaults and reads the stored values; writes nothing, notifies nobody.
  explicit Preferences(std::shared_ptr<PreferencesStore> store);

  // Reading registers the reader; the setters write the key even when the value is equal
  // and notify only when it changed.
  const Observable<std::string>& appearance() const { return appearance_; }
  const Observable<bool>& showMenuBarIcon() const { return showMenuBarIcon_; }
  const Observable<bool>& keepRunning() const { return keepRunning_; }
  const Observable<bool>& notifyRequests() const { return notifyRequests_; }
  const Observable<bool>& notifyCompleted() const { return notifyCompleted_; }
  const Observable<bool>& notifyAttention() const { return notifyAttention_; }
  const Observable<bool>& notifyNames() const { return notifyNames_; }
  const Observable<bool>& askBeforeReceiving() const { return askBeforeReceiving_; }
  const Observable<bool>& welcomeShown() const { return welcomeShown_; }
  const Observable<bool>& serviceNoticeShown() const { return serviceNoticeShown_; }
  const Observable<bool>& preventSleep() const { return preventSleep_; }
  const Observable<bool>& askCollision() const { return askCollision_; }

  void setAppearance(std::string value);
  // Hiding the menu-bar icon also stops staying in the menu bar.
  void setShowMenuBarIcon(bool value);
  void setKeepRunning(bool value) { setFlag(keepRunning_, Key::keepRunning, value); }
  void setNotifyRequests(bool value) { setFlag(notifyRequests_, Key::notifyRequests, value); }
  void setNotifyCompleted(bool value) { setFlag(notifyCompleted_, Key::notifyCompleted, value); }
  void setNotifyAttention(bool value) { setFlag(notifyAttention_, Key::notifyAttention, value); }
  void setNotifyNames(bool value) { setFlag(notifyNames_, Key::notifyNames, value); }
  void setAskBeforeReceiving(bool value) { setFlag(askBeforeReceiving_, Key::askBeforeReceiving, value); }
  void setWelcomeShown(bool value) { setFlag(welcomeShown_, Key::welcomeShown, value); }
  void setServiceNoticeShown(bool value) { setFlag(serviceNoticeShown_, Key::serviceNoticeShown, value); }
  void setPreventSleep(bool value) { setFlag(preventSleep_, Key::preventSleep, value); }
  void setAskCollision(bool value) { setFlag(askCollision_, Key::askCollision, value); }

private:
  void setFlag(Observable<bool>& property, const char* key, bool value);
  bool readFlag(const char* key) const;

  std::shared_ptr<PreferencesStore> store_;
  Observable<std::string> appearance_;
  Observable<bool> showMenuBarIcon_;
  Observable<bool> keepRunning_;
  Observable<bool> notifyRequests_;
  Observable<bool> notifyCompleted_;
  Observable<bool> notifyAttention_;
  Observable<bool> notifyNames_;
  Observable<bool> askBeforeReceiving_;
  Observable<bool> welcomeShown_;
  Observable<bool> serviceNoticeShown_;
  Observable<bool> preventSleep_;
  Observable<bool> askCollision_;
};

}  // namespace marn::kit::model
