#include "daemon/platform/file_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/platform/fsx.h"

namespace marn::keystore {
namespace {

KeyStoreError failed(std::error_code ec) {
  auto kind = fsx::io_kind(ec) == fsx::IoKind::permission_denied ? KeyStoreErrorKind::unavailable
                                                                  : KeyStoreErrorKind::failed;
  return {kind, fsx::io_error_text(ec)};
}

}  // namespace

KeyLoad FileKeyStore::load() {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    auto ec = fsx::errno_code(errno);
    if (fsx::io_kind(ec) == fsx::IoKind::not_found) return {};
    return {failed(ec), std::nullopt};
  }
  SecretBytes key;
  std::uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto ec = fsx::errno_code(errno);
      ::close(fd);
      secure_zero(chunk, sizeof chunk);
      return {failed(ec), std::nullopt};
    }
    if (n == 0) break;
    key.append(std::span(chunk, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  secure_zero(chunk, sizeof chunk);
  return {std::nullopt, std::move(key)};
}

std::optional<KeyStoreError> FileKeyStore::store(std::span<const std::uint8_t> key) {
  std::string folder, name;
  if (auto ec = fsx::split_target(path_, folder, name)) {
    if (ec == fsx::IoErrc::no_parent) return KeyStoreError{KeyStoreErrorKind::failed,
                                                           "key file has no parent folder"};
    return KeyStoreError{KeyStoreErrorKind::failed, fsx::io_error_text(ec)};
  }
  // Only a folder made here becomes private: an existing one (the home folder, say) keeps
  // its mode. An empty folder (a bare file name) fails as the system's not-found error.
  bool created = false;
  if (auto ec = fsx::create_dir_all(folder, &created))
    return KeyStoreError{KeyStoreErrorKind::failed, fsx::io_error_text(ec)};
  if (created && ::chmod(folder.c_str(), 0700) != 0)
    return KeyStoreError{KeyStoreErrorKind::failed, fsx::io_error_text(fsx::errno_code(errno))};
  if (auto ec = fsx::write_atomic(path_, key, true))
    return KeyStoreError{KeyStoreErrorKind::failed, fsx::io_error_text(ec)};
  return std::nullopt;
}

std::optional<KeyStoreError> FileKeyStore::remove() {
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return KeyStoreError{KeyStoreErrorKind::failed, fsx::io_error_text(fsx::errno_code(errno))};
}

}  // namespace marn::keystore
