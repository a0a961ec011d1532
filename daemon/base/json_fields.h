#pragma once
// Records declared as field tables, read from and written to JSON by one reusable reader and
// writer. Include only from the files that declare or read records: it pulls in nlohmann.
//
//   struct Entry { std::string path; EntryKind kind{}; std::uint64_t size = 0;
//                  std::optional<std::int64_t> mtime_ms; };
//   inline constexpr auto kEntryTable = json::table<Entry>(
//       {.expecting = "struct Entry", .short_length = "struct Entry"},
//       json::field("path", &Entry::path), json::field("kind", &Entry::kind),
//       json::field("size", &Entry::size),
//       json::field("mtime_ms", &Entry::mtime_ms, json::Presence::optional));
//   template <> struct json::Codec<Entry> : json::RecordCodec<kEntryTable> {};
//
// Tables must be `inline constexpr` (or `inline const`) so every file sees one object.
// Enumerations: template <> struct json::Codec<EntryKind> : json::EnumCodec<EntryKind, kNames> {};
// with kNames an `inline constexpr std::array<std::string_view, N>` in enumerator order.
// A member with a form of its own: json::field_as<C>; an optional or list one through it:
// json::field_as<json::Optional<C>> and json::field_as<json::List<C>>.
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/base/json_codec.h"
#include "daemon/base/json_read.h"
#include "daemon/base/json_write.h"

namespace marn::json {

// Fault texts shared by the codecs (json_fields.cpp).
namespace detail {
Error fault(const ReadContext& ctx, const Element& at, std::string message);
Error fault_at(const ReadContext& ctx, Position at, std::string message);
std::string invalid_type(const Element& found, std::string_view expected);
std::string invalid_value(const Element& found, std::string_view expected);
Outcome read_enum(const Element& e, const ReadContext& ctx, const std::string_view* names, std::size_t count,
                  std::size_t& index);
Outcome check_integer(const Element& e, const ReadContext& ctx, bool is_signed, std::int64_t min, std::uint64_t max,
                      std::string_view expecting);
std::string integer_name(bool is_signed, std::size_t bytes);
}  // namespace detail

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static Outcome read(const Element& e, const ReadContext& ctx, bool& out) {
    if (!e.is_bool()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    out = e.as_bool();
    return {};
  }
  static Outcome write(const bool& v, const WriteContext&, Value& out) {
    out = v;
    return {};
  }
};

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static Outcome read(const Element& e, const ReadContext& ctx, std::string& out) {
    if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    out = std::string(e.as_string());
    return {};
  }
  static Outcome write(const std::string& v, const WriteContext&, Value& out) {
    out = v;
    return {};
  }
};

// Integers of every width: a JSON integer within the type's range; a fraction or exponent
// is a type fault, a value outside the range an "invalid value".
template <typename I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expecting() { return detail::integer_name(std::is_signed_v<I>, sizeof(I)); }
  static Outcome read(const Element& e, const ReadContext& ctx, I& out) {
    if (auto f =
            detail::check_integer(e, ctx, std::is_signed_v<I>, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
                                  static_cast<std::uint64_t>(std::numeric_limits<I>::max()), expecting());
        !f) {
      return f;
    }
    if constexpr (std::is_signed_v<I>) {
      out = static_cast<I>(*e.as_i64());
    } else {
      out = static_cast<I>(*e.as_u64());
    }
    return {};
  }
  static Outcome write(const I& v, const WriteContext&, Value& out) {
    out = v;
    return {};
  }
};

template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static Outcome read(const Element& e, const ReadContext& ctx, double& out) {
    if (!e.is_number()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    out = e.as_double();
    return {};
  }
  static Outcome write(const double& v, const WriteContext&, Value& out) {
    out = v;
    return {};
  }
};

// Any JSON value, kept as it came (an echoed request id, parameters passed on unread).
template <>
struct Codec<Value> {
  static std::string expecting() { return "any value"; }
  static Outcome read(const Element& e, const ReadContext&, Value& out) {
    out = e.to_value();
    return {};
  }
  static Outcome write(const Value& v, const WriteContext&, Value& out) {
    out = v;
    return {};
  }
};

// An optional value through the codec C of its inner type: null reads as no value, no value
// writes null (a record's table may leave the member out instead). Codec<std::optional<T>>
// is Optional<Codec<T>>; name another C for a member whose inner value has a form of its own.
template <typename C>
struct Optional {
  static std::string expecting() { return C::expecting(); }
  template <typename T>
  static Outcome read(const Element& e, const ReadContext& ctx, std::optional<T>& out) {
    if (e.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto r = C::read(e, ctx, value); !r) return r;
    out = std::move(value);
    return {};
  }
  template <typename T>
  static Outcome write(const std::optional<T>& v, const WriteContext& ctx, Value& out) {
    if (!v) {
      out = nullptr;
      return {};
    }
    return C::write(*v, ctx, out);
  }
};

// A list through the codec C of its items: every item must read, the first failing one
// fails the list; an empty list writes []. Codec<std::vector<T>> is List<Codec<T>>. Only the
// first Keep items are kept, so that a peer's count of tiny items cannot grow what is kept.
template <typename C, std::size_t Keep = std::numeric_limits<std::size_t>::max()>
struct List {
  static std::string expecting() { return "a sequence"; }
  template <typename T>
  static Outcome read(const Element& e, const ReadContext& ctx, std::vector<T>& out) {
    if (!e.is_array()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    out.clear();
    // Grows as items read: a peer's count of tiny items must not size a list of large ones.
    for (std::size_t i = 0; i < e.size(); ++i) {
      T item{};
      if (auto r = C::read(e.at(i), ctx, item); !r) return r;
      if (out.size() < Keep) out.push_back(std::move(item));
    }
    return {};
  }
  template <typename T>
  static Outcome write(const std::vector<T>& v, const WriteContext& ctx, Value& out) {
    out = Value::array();
    for (const auto& item : v) {
      Value element;
      if (auto r = C::write(item, ctx, element); !r) return r;
      out.push_back(std::move(element));
    }
    return {};
  }
};

// A list of at most Max items, refused before any item is read when it holds more.
template <typename C, std::size_t Max>
struct AtMost {
  static std::string expecting() { return "a sequence of at most " + std::to_string(Max) + " items"; }
  template <typename T>
  static Outcome read(const Element& e, const ReadContext& ctx, std::vector<T>& out) {
    if (e.is_array() && e.size() > Max) {
      return detail::fault(ctx, e, "invalid length " + std::to_string(e.size()) + ", expected " + expecting());
    }
    return List<C>::read(e, ctx, out);
  }
  template <typename T>
  static Outcome write(const std::vector<T>& v, const WriteContext& ctx, Value& out) {
    return List<C>::write(v, ctx, out);
  }
};

namespace detail {
std::string too_long_text(std::size_t max, std::string_view unit);
// Unicode scalar values in valid UTF-8, counted up to one past `max`.
std::size_t chars_up_to(std::string_view text, std::size_t max);
template <typename T>
std::size_t text_bytes(const T& v) {
  if constexpr (requires { v.native(); }) {
    return v.native().size();
  } else {
    return v.size();
  }
}
}  // namespace detail

// A text of at most Max bytes, read through the codec C of its type (a std::string by
// default, a std::filesystem::path, or a form of its own): a member of a data file longer
// than its record allows is a fault, so the file or the line is set aside as damaged, and a
// text written plainly is refused before it is copied.
template <std::size_t Max, typename C = Codec<std::string>>
struct TextOfAtMost {
  static std::string expecting() { return C::expecting() + " of at most " + std::to_string(Max) + " bytes"; }
  template <typename T>
  static Outcome read(const Element& e, const ReadContext& ctx, T& out) {
    if (e.is_string() && e.as_string().size() > Max) {
      return detail::fault(ctx, e, detail::too_long_text(Max, "bytes"));
    }
    T value{};
    if (auto r = C::read(e, ctx, value); !r) return r;
    if (detail::text_bytes(value) > Max) {
      return detail::fault(ctx, e, detail::too_long_text(Max, "bytes"));
    }
    out = std::move(value);
    return {};
  }
  template <typename T>
  static Outcome write(const T& v, const WriteContext& ctx, Value& out) {
    return C::write(v, ctx, out);
  }
};

// A string of at most Max characters (Unicode scalar values), as names are kept.
template <std::size_t Max>
struct NameOfAtMost {
  static std::string expecting() { return "a string of at most " + std::to_string(Max) + " characters"; }
  static Outcome read(const Element& e, const ReadContext& ctx, std::string& out) {
    if (!e.is_string()) return detail::fault(ctx, e, detail::invalid_type(e, expecting()));
    const std::string_view text = e.as_string();
    if (detail::chars_up_to(text, Max) > Max) {
      return detail::fault(ctx, e, detail::too_long_text(Max, "characters"));
    }
    out = std::string(text);
    return {};
  }
  static Outcome write(const std::string& v, const WriteContext& ctx, Value& out) {
    return Codec<std::string>::write(v, ctx, out);
  }
};

template <typename T>
struct Codec<std::optional<T>> : Optional<Codec<T>> {};

template <typename T>
struct Codec<std::vector<T>> : List<Codec<T>> {};

// An enumeration written as its snake_case name. Reads the exact name (case counts), or an
// object whose one member has a name as key and null as value ({} too in peer messages).
// Names: an array of std::string_view in enumerator order, with static storage.
template <typename E, const auto& Names>
struct EnumCodec {
  static std::string expecting() { return "string or map"; }
  static Outcome read(const Element& e, const ReadContext& ctx, E& out) {
    std::size_t index = 0;
    if (auto f = detail::read_enum(e, ctx, std::data(Names), std::size(Names), index); !f) return f;
    out = static_cast<E>(index);
    return {};
  }
  static Outcome write(const E& v, const WriteContext&, Value& out) {
    out = std::string(name(v));
    return {};
  }
  static std::string_view name(E v) { return std::data(Names)[static_cast<std::size_t>(v)]; }
};

enum class Presence {
  required,  // missing: "missing field `x`" (a std::optional member still takes null)
  optional,  // missing: the member keeps its value (the record's default); null only for std::optional
};

enum class WriteRule {
  normal,       // an absent std::optional follows WriteContext::absent
  omit_absent,  // an absent std::optional is always left out (a MarnError's "path")
  null_absent,  // an absent std::optional is always null
};

namespace detail {
// Whether an absent optional value is left out of the written form.
template <typename T>
bool omit_absent(const T& v, WriteRule rule, const WriteContext& ctx) {
  if constexpr (requires { v.has_value(); }) {
    if (!v.has_value()) {
      return rule == WriteRule::omit_absent || (rule != WriteRule::null_absent && ctx.absent == Absent::omit);
    }
  }
  return false;
}
}  // namespace detail

// A member reached through a member pointer. Every field type offers name, presence,
// read(element, ctx, record) and write(record, ctx, value, omit).
template <typename R, typename T, typename C, bool SkipDefault = false>
struct Field {
  using record_type = R;
  using value_type = T;
  using codec = C;
  std::string_view name;
  T R::*member;
  Presence presence = Presence::required;
  WriteRule rule = WriteRule::normal;

  Outcome read(const Element& e, const ReadContext& ctx, R& out) const { return C::read(e, ctx, out.*member); }
  Outcome write(const R& record, const WriteContext& ctx, Value& out, bool& omit) const {
    const T& v = record.*member;
    if constexpr (SkipDefault) {
      // Left out while equal to the default-constructed record's value.
      static const R defaults{};
      if (v == defaults.*member) {
        omit = true;
        return {};
      }
    }
    omit = detail::omit_absent(v, rule, ctx);
    if (omit) return {};
    return C::write(v, ctx, out);
  }
};

// A member reached through a getter and a setter (records with invariants of their own).
template <typename R, typename T, typename C = Codec<T>>
struct Accessor {
  using record_type = R;
  using value_type = T;
  using codec = C;
  std::string_view name;
  T (*get)(const R&);
  void (*set)(R&, T);
  Presence presence = Presence::required;
  WriteRule rule = WriteRule::normal;

  Outcome read(const Element& e, const ReadContext& ctx, R& out) const {
    T v{};
    if (auto f = C::read(e, ctx, v); !f) return f;
    set(out, std::move(v));
    return {};
  }
  Outcome write(const R& record, const WriteContext& ctx, Value& out, bool& omit) const {
    const T v = get(record);
    omit = detail::omit_absent(v, rule, ctx);
    if (omit) return {};
    return C::write(v, ctx, out);
  }
};

// A member read and written by Codec<T>.
template <typename R, typename T>
constexpr Field<R, T, Codec<T>> field(std::string_view name, T R::*member, Presence presence = Presence::required,
                                      WriteRule rule = WriteRule::normal) {
  return {name, member, presence, rule};
}

// A member left out of the written form while it holds the record's default value
// ("complete" written only when true). Needs T's == and a default-constructible record.
template <typename R, typename T>
constexpr Field<R, T, Codec<T>, true> field_unless_default(std::string_view name, T R::*member,
                                                           Presence presence = Presence::optional) {
  return {name, member, presence, WriteRule::normal};
}

// A member with a codec of its own choosing (for example bytes written as hex).
template <typename C, typename R, typename T>
constexpr Field<R, T, C> field_as(std::string_view name, T R::*member, Presence presence = Presence::required,
                                  WriteRule rule = WriteRule::normal) {
  return {name, member, presence, rule};
}

// A member through a getter and a setter: accessor<R, T>("name", get, set).
template <typename R, typename T, typename C = Codec<T>>
constexpr Accessor<R, T, C> accessor(std::string_view name, T (*get)(const R&), void (*set)(R&, T),
                                     Presence presence = Presence::required, WriteRule rule = WriteRule::normal) {
  return {name, get, set, presence, rule};
}

// Every option concerns reading: a table only ever written takes {}.
struct TableOptions {
  // The type words of "invalid type: {}, expected {}" when the value is no object or array:
  // "struct Entry".
  std::string_view expecting{};
  // After "expected " when the array form is too short; empty: "<expecting> with N elements".
  std::string_view short_length{};
  // Refuse members with other names ("unknown field ..."); by default they are skipped.
  bool deny_unknown = false;
  // Refuse a skipped member given twice as well ("duplicate field"); by default only the
  // table's own members must be unique, as in peer messages.
  bool unique_keys = false;
  // Also read the array form (values in member order, optional ones may be left off at the end).
  bool accept_array = true;
};

template <typename R, typename... Fs>
struct Table {
  using record_type = R;
  TableOptions options;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

template <typename R, typename... Fs>
constexpr Table<R, Fs...> table(TableOptions options, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::record_type, R> && ...), "fields of another record");
  return {options, std::tuple<Fs...>(fields...)};
}

// How the members of a record sit in the value: a tagged union keeps its tag among them.
struct MemberLayout {
  std::string_view skip_key{};   // a key that belongs to the envelope (the tag), skipped
  std::size_t array_offset = 0;  // leading array elements that belong to the envelope
};

namespace detail {
std::string short_length_text(const TableOptions& options, std::size_t fields);
Error missing_field(const ReadContext& ctx, const Element& at, std::string_view name);

template <typename Tbl, std::size_t... I>
std::array<std::string_view, Tbl::size> names_of(const Tbl& t, std::index_sequence<I...>) {
  return {std::get<I>(t.fields).name...};
}

template <typename Tbl, std::size_t... I>
std::array<bool, Tbl::size> required_of(const Tbl& t, std::index_sequence<I...>) {
  return {(std::get<I>(t.fields).presence == Presence::required)...};
}

// Calls fn(field) for field index i.
template <typename Tbl, typename Fn, std::size_t... I>
Outcome visit_field(const Tbl& t, std::size_t i, Fn&& fn, std::index_sequence<I...>) {
  Outcome result;
  ((i == I ? (void)(result = fn(std::get<I>(t.fields))) : (void)0), ...);
  return result;
}

Outcome unknown_field(const ReadContext& ctx, Position at, std::string_view key, const std::string_view* names,
                      std::size_t count);
Error duplicate_field(const ReadContext& ctx, Position at, std::string_view name);
Error too_long(const ReadContext& ctx, const Element& at, std::size_t found, std::size_t fields);
Error too_short(const ReadContext& ctx, const Element& at, std::size_t found, const TableOptions& options,
                std::size_t fields);
}  // namespace detail

// Reads the members of a record from an object (or the array form) into out, which holds
// the defaults beforehand. On a fault, out is partly changed; read into a scratch value.
template <const auto& Tbl>
Outcome read_members(const Element& e, const ReadContext& ctx, typename std::decay_t<decltype(Tbl)>::record_type& out,
                     MemberLayout layout = {}) {
  using T = std::decay_t<decltype(Tbl)>;
  constexpr std::size_t n = T::size;
  const auto seq = std::make_index_sequence<n>{};
  const auto names = detail::names_of(Tbl, seq);
  const auto required = detail::required_of(Tbl, seq);
  auto read_one = [&](std::size_t i, const Element& value) {
    return detail::visit_field(
        Tbl, i, [&](const auto& f) { return f.read(value, ctx, out); }, seq);
  };

  if (e.is_object()) {
    std::array<bool, n> seen{};
    for (std::size_t m = 0; m < e.size(); ++m) {
      const std::string_view key = e.key(m);
      if (!layout.skip_key.empty() && key == layout.skip_key) continue;
      std::size_t i = 0;
      while (i < n && names[i] != key) ++i;
      if (i == n) {
        if (Tbl.options.deny_unknown) return detail::unknown_field(ctx, e.key_position(m), key, names.data(), n);
        if (Tbl.options.unique_keys) {
          for (std::size_t earlier = 0; earlier < m; ++earlier) {
            if (e.key(earlier) == key) return detail::duplicate_field(ctx, e.key_position(m), key);
          }
        }
        continue;
      }
      if (seen[i]) return detail::duplicate_field(ctx, e.key_position(m), key);
      seen[i] = true;
      if (auto f = read_one(i, e.at(m)); !f) return f;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && required[i]) return detail::missing_field(ctx, e, names[i]);
    }
    return {};
  }
  if (e.is_array() && Tbl.options.accept_array) {
    const std::size_t found = e.size() > layout.array_offset ? e.size() - layout.array_offset : 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= found) {
        if (required[i]) return detail::too_short(ctx, e, found, Tbl.options, n);
        continue;
      }
      if (auto f = read_one(i, e.at(layout.array_offset + i)); !f) return f;
    }
    if (found > n) return detail::too_long(ctx, e, found, n);
    return {};
  }
  const std::string_view expecting = Tbl.options.expecting.empty() ? "a map" : Tbl.options.expecting;
  return detail::fault(ctx, e, detail::invalid_type(e, expecting));
}

// Appends the members of a record, in table order, to the object out.
template <const auto& Tbl>
Outcome write_members(const typename std::decay_t<decltype(Tbl)>::record_type& record, const WriteContext& ctx,
                      Value& out) {
  if (!out.is_object()) out = Value::object();
  Outcome result;
  std::apply(
      [&](const auto&... fields) {
        auto one = [&](const auto& f) {
          if (!result) return;
          Value member;
          bool omit = false;
          result = f.write(record, ctx, member, omit);
          if (result && !omit) out[std::string(f.name)] = std::move(member);
        };
        (one(fields), ...);
        (void)one;  // a record without members
      },
      Tbl.fields);
  return result;
}

// The codec of a record declared by a table.
template <const auto& Tbl>
struct RecordCodec {
  using R = typename std::decay_t<decltype(Tbl)>::record_type;
  static std::string expecting() {
    return Tbl.options.expecting.empty() ? std::string("a map") : std::string(Tbl.options.expecting);
  }
  static Outcome read(const Element& e, const ReadContext& ctx, R& out) { return read_members<Tbl>(e, ctx, out); }
  static Outcome write(const R& v, const WriteContext& ctx, Value& out) {
    out = Value::object();
    return write_members<Tbl>(v, ctx, out);
  }
};

// Reads the tag of an internally tagged union: the member tag_key of an object, or the first
// element of an array. Every fault carries its position:
//   not an object or array: "invalid type: {}, expected <union_expecting>"
//   no tag (also an empty array): "missing field `t`"; tag twice: "duplicate field `t`"
//   tag not a string: "invalid type: {}, expected variant identifier"
//   unknown name: "unknown variant `x`, expected <the names in list form>"
// Gives the index of the name.
Parsed<std::size_t> read_tag(const Element& root, std::string_view tag_key, const std::string_view* names,
                             std::size_t count, std::string_view union_expecting);

// Reads any codec's type from an element.
template <typename T>
Outcome read(const Element& e, T& out, const ReadContext& ctx = {}) {
  return Codec<T>::read(e, ctx, out);
}

namespace detail {
template <typename T>
Parsed<T> read_document(Parsed<Document> doc, T initial) {
  if (!doc) return std::move(doc).error();
  if (auto f = Codec<T>::read(doc->root(), ReadContext{}, initial); !f) return std::move(f).error();
  return initial;
}
}  // namespace detail

// Parses a whole text and reads it as T, starting from initial (the defaults); every fault
// carries its position (stored files).
template <typename T>
Parsed<T> read_text(std::string_view text, T initial = T{}, ReadLimits limits = {}) {
  return detail::read_document(parse(text, limits), std::move(initial));
}

// The same for a text the caller gives up (a large file, held once).
template <typename T>
Parsed<T> read_owned_text(std::string text, T initial = T{}, ReadLimits limits = {}) {
  return detail::read_document(parse_owned(std::move(text), limits), std::move(initial));
}

// The JSON value of any codec's type.
template <typename T>
Parsed<Value> to_value(const T& v, const WriteContext& ctx = {}) {
  Value out;
  if (auto f = Codec<T>::write(v, ctx, out); !f) return std::move(f).error();
  return out;
}

}  // namespace marn::json
