#pragma once
// The device key in a file of its own (mode 0600), for tests and headless machines.
#include <filesystem>

#include "daemon/platform/key_store.h"

namespace marn::keystore {

class FileKeyStore final : public KeyStore {
public:
  static constexpr std::string_view kBackend = "file";

  explicit FileKeyStore(std::filesystem::path path) : path_(std::move(path)) {}

  std::string_view backend() const override { return kBackend; }
  KeyResult<std::optional<SecretBytes>> load() override;
  KeyResult<> store(std::span<const std::uint8_t> key) override;
  KeyResult<> remove() override;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

}  // namespace marn::keystore
