#include "daemon/platform/secret_service_store.h"

#include <libsecret/secret.h>

#include "daemon/platform/late_library.h"

namespace marn::keystore {
namespace {

// The keyring's client library, opened when the key is first read or written there: a run
// that keeps its key in a file never loads it, nor the D-Bus and GLib it brings.
struct Secret {
  decltype(&::secret_password_lookup_binary_sync) lookup = nullptr;
  decltype(&::secret_password_store_binary_sync) store = nullptr;
  decltype(&::secret_password_clear_sync) clear = nullptr;
  decltype(&::secret_value_new) value_new = nullptr;
  decltype(&::secret_value_get) value_get = nullptr;
  decltype(&::secret_value_unref) value_unref = nullptr;
  decltype(&::secret_error_get_quark) secret_error = nullptr;
  decltype(&::g_io_error_quark) io_error = nullptr;
  decltype(&::g_dbus_error_quark) dbus_error = nullptr;
  decltype(&::g_dbus_error_is_remote_error) is_remote_error = nullptr;
  decltype(&::g_dbus_error_strip_remote_error) strip_remote_error = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
};

const late::Table<Secret>& libsecret_loaded() {
  return late::table<Secret>("libsecret-1.so.0", [](late::Library& library, Secret& f) {
    return library.bind(f.lookup, "secret_password_lookup_binary_sync") &&
           library.bind(f.store, "secret_password_store_binary_sync") &&
           library.bind(f.clear, "secret_password_clear_sync") && library.bind(f.value_new, "secret_value_new") &&
           library.bind(f.value_get, "secret_value_get") && library.bind(f.value_unref, "secret_value_unref") &&
           library.bind(f.secret_error, "secret_error_get_quark") && library.bind(f.io_error, "g_io_error_quark") &&
           library.bind(f.dbus_error, "g_dbus_error_quark") &&
           library.bind(f.is_remote_error, "g_dbus_error_is_remote_error") &&
           library.bind(f.strip_remote_error, "g_dbus_error_strip_remote_error") &&
           library.bind(f.error_free, "g_error_free");
  });
}

// Only once `missing` found every function there.
const Secret& libsecret() { return libsecret_loaded().functions; }

// Without the library the keyring cannot be used on this computer now, as without its service.
std::optional<KeyStoreError> missing() {
  const std::string& error = libsecret_loaded().error;
  if (error.empty()) return std::nullopt;
  return KeyStoreError{KeyStoreErrorKind::unavailable, "the Secret Service library is not available: " + error};
}

// Items match on their attributes only, so an item made by other tools (secret-tool) with
// the same service and account is the same key.
const SecretSchema* schema() {
  static const SecretSchema s = {
      .name = "com.ondrix.Marn.DeviceKey",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return &s;
}

constexpr const char* kLabel = "Ondrix Marn device key";

// Locked, refused, or no keyring service reachable: the store exists but cannot be used now.
bool is_unavailable(const GError* error) {
  if (error->domain == libsecret().secret_error()) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == libsecret().io_error())
    return error->code != G_IO_ERROR_INVALID_DATA && error->code != G_IO_ERROR_INVALID_ARGUMENT;
  if (error->domain == libsecret().dbus_error()) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED: return true;
      default: return false;
    }
  }
  return false;
}

KeyStoreError take_error(GError* error) {
  if (!error) return {KeyStoreErrorKind::failed, "the Secret Service gave no answer"};
  if (libsecret().is_remote_error(error)) libsecret().strip_remote_error(error);
  KeyStoreError out{is_unavailable(error) ? KeyStoreErrorKind::unavailable : KeyStoreErrorKind::failed,
                    error->message ? error->message : "unknown error"};
  libsecret().error_free(error);
  return out;
}

}  // namespace

KeyResult<std::optional<SecretBytes>> SecretServiceStore::load() {
  if (auto unusable = missing()) return *unusable;
  GError* error = nullptr;
  SecretValue* value = libsecret().lookup(schema(), nullptr, &error, "service", service_.c_str(),
                                                          "account", kAccount.data(), nullptr);
  if (error) {
    if (value) libsecret().value_unref(value);
    return take_error(error);
  }
  if (!value) return std::optional<SecretBytes>();
  gsize length = 0;
  const gchar* data = libsecret().value_get(value, &length);
  SecretBytes key(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
  libsecret().value_unref(value);  // libsecret keeps secrets in memory that it wipes itself
  return std::optional<SecretBytes>(std::move(key));
}

KeyResult<> SecretServiceStore::store(std::span<const std::uint8_t> key) {
  if (auto unusable = missing()) return *unusable;
  SecretValue* value = libsecret().value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                                        "application/octet-stream");
  GError* error = nullptr;
  // The service replaces an item with the same attributes: one item stays.
  gboolean ok = libsecret().store(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &error,
                                                  "service", service_.c_str(), "account", kAccount.data(), nullptr);
  libsecret().value_unref(value);
  if (!ok || error) return take_error(error);
  return {};
}

KeyResult<> SecretServiceStore::remove() {
  if (auto unusable = missing()) return *unusable;
  GError* error = nullptr;
  libsecret().clear(schema(), nullptr, &error, "service", service_.c_str(), "account", kAccount.data(),
                             nullptr);
  if (error) return take_error(error);
  return {};
}

}  // namespace marn::keystore
