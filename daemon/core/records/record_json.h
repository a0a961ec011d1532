#pragma once
// Member forms shared by the records written for the application (events and control
// results). Every form writes valid UTF-8 whatever it is given, so that one odd file name or
// message never costs a whole event or list. Include only from record .cpp files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/json_fields.h"
#include "daemon/base/utf8.h"
#include "daemon/core/common/addr_port.h"
#include "daemon/core/common/error.h"
#include "daemon/core/common/error_json.h"
#include "daemon/core/common/ids.h"
#include "daemon/core/common/ids_json.h"

namespace marn::records::form {

// Replaces, in place, invalid UTF-8 in every string of a value built by another subsystem.
void make_valid(json::Value& value);

// Write-only codecs, for json::field_as.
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

struct Id {
  static json::Outcome write(const DeviceId& v, const json::WriteContext& ctx, json::Value& out) {
    return json::Codec<DeviceId>::write(v, ctx, out);
  }
};

struct Address {
  static json::Outcome write(const AddrPort& v, const json::WriteContext&, json::Value& out) {
    out = v.to_string();
    return {};
  }
};

// The error's own form ({"code", "message", "path"}, "path" left out when there is none),
// with its texts made valid.
struct Error {
  static json::Outcome write(const MarnError& v, const json::WriteContext& ctx, json::Value& out);
};

// An optional member through form F: null when absent.
template <typename F>
struct Optional {
  template <typename T>
  static json::Outcome write(const std::optional<T>& v, const json::WriteContext& ctx, json::Value& out) {
    if (!v) {
      out = nullptr;
      return {};
    }
    return F::write(*v, ctx, out);
  }
};

// A list through form F; [] when empty.
template <typename F>
struct List {
  template <typename T>
  static json::Outcome write(const std::vector<T>& v, const json::WriteContext& ctx, json::Value& out) {
    out = json::Value::array();
    for (const auto& item : v) {
      json::Value element;
      if (auto f = F::write(item, ctx, element); !f) return f;
      out.push_back(std::move(element));
    }
    return {};
  }
};

// Any type with a json::Codec, for nesting inside the forms above.
template <typename T>
struct Via {
  static json::Outcome write(const T& v, const json::WriteContext& ctx, json::Value& out) {
    return json::Codec<T>::write(v, ctx, out);
  }
};

// A record with a to_json of its own (found by argument-dependent lookup).
template <typename T>
struct ToJson {
  static json::Outcome write(const T& v, const json::WriteContext&, json::Value& out) {
    out = to_json(v);
    return {};
  }
};

// A member of a record for the application: always written, null when absent.
template <typename C, typename R, typename T>
constexpr json::Field<R, T, C> member(std::string_view name, T R::*m) {
  return {name, m, json::Presence::required, json::WriteRule::null_absent};
}
template <typename R, typename T>
constexpr json::Field<R, T, json::Codec<T>> member(std::string_view name, T R::*m) {
  return {name, m, json::Presence::required, json::WriteRule::null_absent};
}

// Writes a record by its table into a fresh object.
template <const auto& Tbl>
json::Outcome write_record(const typename std::decay_t<decltype(Tbl)>::record_type& v, const json::WriteContext& ctx,
                         json::Value& out) {
  out = json::Value::object();
  return json::write_members<Tbl>(v, ctx, out);
}

}  // namespace marn::records::form
