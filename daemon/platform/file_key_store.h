#pragma once
// The device key in a file of its own (mode 0600), for tests and headless machines.
#include <filesystem>

#include "daemon/platform/key_store.h"

namespace marn::keystore {

class FileKeyStore final : public KeyStore {
public:
  static constexpr std::string_view kBackend = "file";

  // A key file of the data folder must be a regular file there; one the user names may be a
  // link or a FIFO that the user feeds (the load then waits for it). Either is read up to a
  // bound.
  enum class Origin { data_folder, named };

  explicit FileKeyStore(std::filesystem::path path, Origin origin = Origin::named)
      : path_(std::move(path)), origin_(origin) {}

  std::string_view backend() const override { return kBackend; }
  KeyResult<std::optional<SecretBytes>> load() override;
  KeyResult<> store(std::span<const std::uint8_t> key) override;
  KeyResult<> remove() override;

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  Origin origin_;
};

}  // namespace marn::keystore
