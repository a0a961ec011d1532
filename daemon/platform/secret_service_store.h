#pragma once
// The device key as an item of the user's keyring, reached through the Secret Service
// (D-Bus, libsecret): attributes service = the service name, account = "device-key".
#include <string>

#include "daemon/platform/key_store.h"

namespace marn::keystore {

class SecretServiceStore final : public KeyStore {
public:
  static constexpr std::string_view kBackend = "secret_service";
  static constexpr std::string_view kDefaultService = "Ondrix Marn";
  static constexpr std::string_view kAccount = "device-key";

  explicit SecretServiceStore(std::string service = std::string(kDefaultService)) : service_(std::move(service)) {}

  std::string_view backend() const override { return kBackend; }
  KeyResult<std::optional<SecretBytes>> load() override;
  KeyResult<> store(std::span<const std::uint8_t> key) override;
  KeyResult<> remove() override;

  const std::string& service() const { return service_; }

private:
  std::string service_;
};

}  // namespace marn::keystore
