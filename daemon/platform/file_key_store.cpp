/*
 * Keeps a key as the raw bytes of one file. load gathers it in small chunks into a SecretBytes and
 * wipes the stack buffer before returning once reading has begun. store makes the parent folder if
 * needed and replaces the file through fsx::write_atomic, so a failed write leaves the old key in
 * place. A missing file is not an error: load returns an empty optional and remove succeeds.
 */
#include "daemon/platform/file_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/base/system_error.h"
#include "daemon/platform/fsx.h"

namespace marn::keystore {
namespace {

// Only a refused permission counts as unavailable; other errors are reported as failed.
KeyStoreError failed(std::error_code ec) {
  auto kind =
      fsx::io_kind(ec) == fsx::IoKind::permission_denied ? KeyStoreErrorKind::unavailable : KeyStoreErrorKind::failed;
  return {kind, system_error_text(ec)};
}

constexpr std::uint64_t kMaxFileBytes = 64 << 10;  // a key and its encoding take a few dozen bytes

fsx::IoResult<fsx::UniqueFd> open_key(const std::filesystem::path& path, FileKeyStore::Origin origin) {
  if (origin == FileKeyStore::Origin::data_folder) return fsx::open_bounded(path, kMaxFileBytes, fsx::Links::refuse);
  // Without O_NONBLOCK, opening a FIFO waits for a writer, and the reads below wait until that
  // writer closes it.
  fsx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fsx::last_error();
  return fd;
}

}  // namespace

KeyResult<std::optional<SecretBytes>> FileKeyStore::load() {
  auto opened = open_key(path_, origin_);
  if (!opened) {
    if (fsx::io_kind(opened.error()) == fsx::IoKind::not_found) return std::optional<SecretBytes>();
    return failed(opened.error());
  }
  fsx::UniqueFd owned = std::move(*opened);
  const int fd = owned.get();
  SecretBytes key;
  std::uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before the buffer is wiped.
      auto ec = fsx::errno_code(errno);
      secure_zero(chunk, sizeof chunk);
      return failed(ec);
    }
    if (n == 0) break;
    key.append(std::span(chunk, static_cast<std::size_t>(n)));
    // Bounds the running total as well, because a FIFO has no size to check at the open and a file
    // may grow while it is read.
    if (key.size() > kMaxFileBytes) {
      secure_zero(chunk, sizeof chunk);
      return failed(fsx::make_error_code(fsx::IoErrc::file_too_large));
    }
  }
  secure_zero(chunk, sizeof chunk);
  return std::optional<SecretBytes>(std::move(key));
}

KeyResult<> FileKeyStore::store(std::span<const std::uint8_t> key) {
  auto fail = [](std::string message) { return KeyStoreError{KeyStoreErrorKind::failed, std::move(message)}; };
  auto target = fsx::split_target(path_);
  if (!target) {
    if (target.error() == fsx::IoErrc::no_parent) return fail("key file has no parent folder");
    return fail(system_error_text(target.error()));
  }
  // Only a folder made here becomes private: an existing one (the home folder, say) keeps
  // its mode. An empty folder (a bare file name) fails as the system's not-found error.
  const std::string& folder = target->folder;
  auto created = fsx::create_dir_all(folder);
  if (!created) return fail(system_error_text(created.error()));
  // mkdir applies the umask to 0777, so the folder is narrowed before the key is written into it.
  if (*created && ::chmod(folder.c_str(), 0700) != 0) return fail(system_error_text(fsx::errno_code(errno)));
  if (auto written = fsx::write_atomic(path_, key, true); !written) return fail(system_error_text(written.error()));
  return {};
}

KeyResult<> FileKeyStore::remove() {
  // A missing file is the wanted end state, so removing twice succeeds.
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return {};
  return KeyStoreError{KeyStoreErrorKind::failed, system_error_text(fsx::errno_code(errno))};
}

}  // namespace marn::keystore
