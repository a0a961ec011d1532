#pragma once
// I/O errors of the platform layer: operating-system error numbers (system category) or a
// few errors raised here with fixed texts (io_category). Callers look at the kind.
#include <cerrno>
#include <system_error>

#include "daemon/base/expected.h"

namespace marn::fsx {

enum class IoErrc {
  no_parent = 1,     // "path has no parent folder"
  no_file_name,      // "path has no file name"
  write_zero,        // "failed to write whole buffer"
  nul_in_file_name,  // "file name contained an unexpected NUL byte"
  nul_in_data,       // "data provided contains a nul byte"
  already_exists,    // "entity already exists"
  not_regular_file,  // "not a regular file"
  file_too_large,    // "file too large"
};

const std::error_category& io_category();
std::error_code make_error_code(IoErrc e);

enum class IoKind {
  not_found,
  permission_denied,
  already_exists,
  directory_not_empty,
  interrupted,
  invalid_input,
  write_zero,
  other,
};

IoKind io_kind(std::error_code error);

inline std::error_code errno_code(int value) { return {value, std::system_category()}; }

// The error of the system call that just failed.
inline std::error_code last_error() { return errno_code(errno); }

// The result of a file operation; system_error_text gives its message.
template <typename T = void>
using IoResult = Expected<T, std::error_code>;

}  // namespace marn::fsx

template <>
struct std::is_error_code_enum<marn::fsx::IoErrc> : std::true_type {};
