/*
 * Answers texts and flags from a map of stored values backed by a map of defaults, mirrors the
 * stored map into one JSON file, and copies the values into observables for the windows. The
 * constructor of Preferences registers the defaults and then loads each observable; afterwards a
 * read goes to the observable, while a setter changes the observable first and the store second.
 * With the JSON store, that second step rewrites the whole file before the setter returns.
 */
#include "app/kit/model/preferences.h"

#include "app/kit/protocol/json_value.h"
#include "daemon/platform/fsx.h"

namespace marn::kit::model {

namespace {

// Far more than twelve short members need; a larger file is not ours to read.
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

template <typename T>
std::optional<T> pick(const std::map<std::string, PreferencesStore::Value>& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  if (const T* value = std::get_if<T>(&it->second)) return *value;
  return std::nullopt;
}

// A stored value hides the default even when it is of the other kind: with the text "yes" stored
// under a flag key whose default is true, pick finds no bool and the answer is none, not true.
template <typename T>
std::optional<T> lookUp(const std::map<std::string, PreferencesStore::Value>& stored,
                        const std::map<std::string, PreferencesStore::Value>& defaults, const std::string& key) {
  if (stored.contains(key)) return pick<T>(stored, key);
  return pick<T>(defaults, key);
}

}  // namespace

void MemoryPreferencesStore::registerDefaults(std::map<std::string, Value> defaults) {
  for (auto& [key, value] : defaults) defaults_.insert_or_assign(key, std::move(value));
}

std::optional<std::string> MemoryPreferencesStore::text(const std::string& key) const {
  return lookUp<std::string>(stored_, defaults_, key);
}

std::optional<bool> MemoryPreferencesStore::flag(const std::string& key) const {
  return lookUp<bool>(stored_, defaults_, key);
}

void MemoryPreferencesStore::write(const std::string& key, Value value) {
  stored_.insert_or_assign(key, std::move(value));
}

// Fills stored_ directly, since going through write would rewrite the file once per member while
// loading. Each early return leaves stored_ empty, so the defaults answer.
JsonFilePreferencesStore::JsonFilePreferencesStore(std::filesystem::path file) : file_(std::move(file)) {
  auto bytes = fsx::read_file(file_, kMaxFileBytes);
  if (!bytes.ok()) return;
  auto parsed = protocol::JSONValue::parse(bytes.value());
  if (!parsed.ok()) return;
  const protocol::JSONValue::Object* members = parsed.value().object();
  if (members == nullptr) return;
  for (const auto& [key, value] : *members) {
    if (const std::string* text = value.string()) {
      stored_.insert_or_assign(key, *text);
    } else if (std::optional<bool> flag = value.boolValue()) {
      stored_.insert_or_assign(key, *flag);
    }
  }
}

void JsonFilePreferencesStore::write(const std::string& key, Value value) {
  // Memory takes the value first, so that the members built from stored_ below include it.
  MemoryPreferencesStore::write(key, std::move(value));
  protocol::JSONValue::Object members;
  for (const auto& [name, stored] : stored_) {
    members.insert_or_assign(name, std::visit([](const auto& v) { return protocol::JSONValue(v); }, stored));
  }
  auto text = protocol::JSONValue(std::move(members)).write();
  // If no text could be made, || stops before write_atomic and the file stays as it was. A later
  // write that succeeds clears the flag.
  lastWriteFailed_ = !text.ok() || !fsx::write_atomic(file_, text.value(), true).ok();
}

Preferences::Preferences(std::shared_ptr<PreferencesStore> store) : store_(std::move(store)) {
  using Value = PreferencesStore::Value;
  // The defaults must be registered before the reads below; otherwise an empty store would give
  // false for keepRunning. serviceNoticeShown has no entry here and gets its false from readFlag.
  store_->registerDefaults({
      {Key::appearance, Value(std::string("system"))},
      {Key::showMenuBarIcon, Value(true)},
      {Key::keepRunning, Value(true)},
      {Key::notifyRequests, Value(true)},
      {Key::notifyCompleted, Value(true)},
      {Key::notifyAttention, Value(true)},
      {Key::notifyNames, Value(false)},
      {Key::askBeforeReceiving, Value(true)},
      {Key::welcomeShown, Value(false)},
      {Key::preventSleep, Value(true)},
      {Key::askCollision, Value(false)},
  });
  // The fallback covers a flag stored under this key, which hides the registered text.
  appearance_.set(store_->text(Key::appearance).value_or("system"));
  showMenuBarIcon_.set(readFlag(Key::showMenuBarIcon));
  keepRunning_.set(readFlag(Key::keepRunning));
  notifyRequests_.set(readFlag(Key::notifyRequests));
  notifyCompleted_.set(readFlag(Key::notifyCompleted));
  notifyAttention_.set(readFlag(Key::notifyAttention));
  notifyNames_.set(readFlag(Key::notifyNames));
  askBeforeReceiving_.set(readFlag(Key::askBeforeReceiving));
  welcomeShown_.set(readFlag(Key::welcomeShown));
  serviceNoticeShown_.set(readFlag(Key::serviceNoticeShown));
  preventSleep_.set(readFlag(Key::preventSleep));
  askCollision_.set(readFlag(Key::askCollision));
}

bool Preferences::readFlag(const char* key) const { return store_->flag(key).value_or(false); }

// Outside a NotifyBatch the listeners run inside set, before the key is written, so one that asks
// the store still finds the former value.
void Preferences::setFlag(Observable<bool>& property, const char* key, bool value) {
  property.set(value);
  store_->write(key, value);
}

void Preferences::setAppearance(std::string value) {
  appearance_.set(value);
  store_->write(Key::appearance, std::move(value));
}

void Preferences::setShowMenuBarIcon(bool value) {
  setFlag(showMenuBarIcon_, Key::showMenuBarIcon, value);
  // With both on, passing false turns both off and writes two keys; passing true later leaves
  // keepRunning off.
  if (!value && keepRunning_.get()) setKeepRunning(false);
}

}  // namespace marn::kit::model
