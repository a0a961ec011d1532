#include "daemon/platform/secret_service_store.h"

#include <libsecret/secret.h>

namespace marn::keystore {
namespace {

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
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_IO_ERROR)
    return error->code != G_IO_ERROR_INVALID_DATA && error->code != G_IO_ERROR_INVALID_ARGUMENT;
  if (error->domain == G_DBUS_ERROR) {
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
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  KeyStoreError out{is_unavailable(error) ? KeyStoreErrorKind::unavailable : KeyStoreErrorKind::failed,
                    error->message ? error->message : "unknown error"};
  g_error_free(error);
  return out;
}

}  // namespace

KeyResult<std::optional<SecretBytes>> SecretServiceStore::load() {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                          "account", kAccount.data(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return take_error(error);
  }
  if (!value) return std::optional<SecretBytes>();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  SecretBytes key(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
  secret_value_unref(value);  // libsecret keeps secrets in memory that it wipes itself
  return std::optional<SecretBytes>(std::move(key));
}

KeyResult<> SecretServiceStore::store(std::span<const std::uint8_t> key) {
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                                        "application/octet-stream");
  GError* error = nullptr;
  // The service replaces an item with the same attributes: one item stays.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &error,
                                                  "service", service_.c_str(), "account", kAccount.data(), nullptr);
  secret_value_unref(value);
  if (!ok || error) return take_error(error);
  return {};
}

KeyResult<> SecretServiceStore::remove() {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", kAccount.data(),
                             nullptr);
  if (error) return take_error(error);
  return {};
}

}  // namespace marn::keystore
