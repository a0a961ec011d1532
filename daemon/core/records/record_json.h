#pragma once
// Member codecs shared by the records written for the application (events and control
// results). Every one writes valid UTF-8 whatever it is given, so that one odd file name or
// message never costs a whole event or list. Include only from record .cpp files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/json_fields.h"
#include "daemon/base/utf8.h"
#include "daemon/common/addr_port.h"
#include "daemon/common/error.h"
#include "daemon/common/error_json.h"
#include "daemon/common/ids.h"
#include "daemon/common/ids_json.h"
#include "daemon/core/identity/trust_store_json.h"

namespace marn::records::form {

// Replaces, in place, invalid UTF-8 in every string of a value built by another subsystem.
void make_valid(json::Value& value);

// Write-only codecs, for json::field_as (inside json::Optional or json::List where the
// member is one).
struct Text {
  static json::Outcome write(const std::string& v, const json::WriteContext&, json::Value& out) {
    out = utf8::replace_invalid(v);
    return {};
  }
};

// A path's bytes as text. Linux names need not be UTF-8: those are written with U+FFFD in
// place of the bad bytes rather than dropping the record that holds them.
struct Path {
  static json::Outcome write(const std::filesystem::path& v, const json::WriteContext&, json::Value& out) {
    out = utf8::replace_invalid(v.native());
    return {};
  }
};

// A socket address as the application is shown it (AddrPort::to_shown_string).
struct ShownAddress {
  static json::Outcome write(const AddrPort& v, const json::WriteContext&, json::Value& out) {
    out = v.to_shown_string();
    return {};
  }
};

// The error's own form ({"code", "message", "path"}, "path" left out when there is none),
// with its texts made valid.
struct Error {
  static json::Outcome write(const MarnError& v, const json::WriteContext& ctx, json::Value& out);
};

}  // namespace marn::records::form
