/*
 * Gives the platform layer's own errors a category with fixed texts, and sorts those and
 * operating-system errors into the few kinds that callers branch on.
 */
#include "daemon/platform/io_error.h"

#include <cerrno>

namespace marn::fsx {
namespace {

class IoCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "marn-io"; }
  std::string message(int value) const override {
    switch (static_cast<IoErrc>(value)) {
      case IoErrc::no_parent: return "path has no parent folder";
      case IoErrc::no_file_name: return "path has no file name";
      case IoErrc::write_zero: return "failed to write whole buffer";
      case IoErrc::nul_in_file_name: return "file name contained an unexpected NUL byte";
      case IoErrc::nul_in_data: return "data provided contains a nul byte";
      case IoErrc::already_exists: return "entity already exists";
      case IoErrc::not_regular_file: return "not a regular file";
      case IoErrc::file_too_large: return "file too large";
    }
    return "unknown error";
  }
};

}  // namespace

// One object serves the whole process, built on first use. Categories compare by address, so
// io_kind recognizes a code only when it points at this very object.
const std::error_category& io_category() {
  static const IoCategory category;
  return category;
}

std::error_code make_error_code(IoErrc e) { return {static_cast<int>(e), io_category()}; }

// A number means nothing without its category, so the category is checked first: value 1 is
// no_parent in io_category but EPERM, thus permission_denied, among system errors.
IoKind io_kind(std::error_code error) {
  if (error.category() == io_category()) {
    switch (static_cast<IoErrc>(error.value())) {
      case IoErrc::already_exists: return IoKind::already_exists;
      case IoErrc::write_zero: return IoKind::write_zero;
      case IoErrc::nul_in_file_name:
      case IoErrc::nul_in_data: return IoKind::invalid_input;
      default: return IoKind::other;
    }
  }
  // Both standard categories carry errno values here, so they share one switch; codes of other
  // libraries become `other`.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return IoKind::other;
  switch (error.value()) {
    case ENOENT: return IoKind::not_found;
    case EACCES:
    case EPERM: return IoKind::permission_denied;
    case EEXIST: return IoKind::already_exists;
    case ENOTEMPTY: return IoKind::directory_not_empty;
    case EINTR: return IoKind::interrupted;
    default: return IoKind::other;
  }
}

}  // namespace marn::fsx
