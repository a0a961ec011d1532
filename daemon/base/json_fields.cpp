/*
 * Builds the fault texts shared by the JSON codecs and holds the parts of reading that need no
 * template: integer ranges, enumeration names and a union's tag. The codec templates call in with
 * plain arguments such as name arrays, counts and limits, so this code does not depend on the
 * record type. Faults end in fault_at, which keeps or drops the position as the ReadContext says.
 * Nothing is kept between calls.
 */
#include "daemon/base/json_fields.h"

namespace marn::json {
namespace detail {

Error fault_at(const ReadContext& ctx, Position at, std::string message) {
  return Error{std::move(message), ctx.positions ? std::optional<Position>(at) : std::nullopt};
}

Error fault(const ReadContext& ctx, const Element& at, std::string message) {
  // Finding a position means counting lines: only when the fault carries one.
  if (!ctx.positions) return Error{std::move(message), std::nullopt};
  return fault_at(ctx, at.position(), std::move(message));
}

std::string invalid_type(const Element& found, std::string_view expected) {
  return "invalid type: " + found.describe() + ", expected " + std::string(expected);
}

std::string invalid_value(const Element& found, std::string_view expected) {
  return "invalid value: " + found.describe() + ", expected " + std::string(expected);
}

// Gives the limit and not the real length, because chars_up_to stops counting once the limit is
// passed.
std::string too_long_text(std::size_t max, std::string_view unit) {
  return "invalid length: more than " + std::to_string(max) + " " + std::string(unit);
}

// A result of max + 1 means "too long", not the full count. With max 2, "aéb" gives 3: the second
// byte of é, 0xA9, masks to 0x80 and is not counted.
std::size_t chars_up_to(std::string_view text, std::size_t max) {
  std::size_t chars = 0;
  for (const char c : text) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > max) return chars;
  }
  return chars;
}

// The size is in bytes: 2 gives "u16" or "i16".
std::string integer_name(bool is_signed, std::size_t bytes) {
  return (is_signed ? "i" : "u") + std::to_string(bytes * 8);
}

// Codec<I>::read dereferences as_i64 or as_u64 without a test of its own, so success here must
// mean that the value exists and fits. For an i8, 200 exceeds max 127 and is an invalid value,
// while a string is an invalid type.
Outcome check_integer(const Element& e, const ReadContext& ctx, bool is_signed, std::int64_t min, std::uint64_t max,
                      std::string_view expecting) {
  if (!e.is_integer()) return fault(ctx, e, invalid_type(e, expecting));
  bool fits = false;
  if (is_signed) {
    const auto v = e.as_i64();
    // The cast loses nothing: for a signed type max is at most the largest int64.
    fits = v && *v >= min && *v <= static_cast<std::int64_t>(max);
  } else {
    const auto v = e.as_u64();
    fits = v && *v <= max;
  }
  if (!fits) return fault(ctx, e, invalid_value(e, expecting));
  return {};
}

// The index is the position in names, which EnumCodec casts to the enumerator, so the order of
// names matters. In the object form it is set before the value is checked, so callers must ignore
// it on a fault.
Outcome read_enum(const Element& e, const ReadContext& ctx, const std::string_view* names, std::size_t count,
                  std::size_t& index) {
  // The position is looked up only for a fault: finding it means counting lines.
  auto lookup = [&](std::string_view name, auto position) -> Outcome {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) {
        index = i;
        return {};
      }
    }
    return fault_at(ctx, position(),
                    "unknown variant `" + std::string(name) + "`, expected " + name_list(names, count));
  };
  if (e.is_string()) return lookup(e.as_string(), [&] { return e.position(); });
  if (e.is_object()) {
    if (e.size() != 1) return fault(ctx, e, "invalid value: map, expected map with a single key");
    // The key is checked first, so an unknown name is reported even when its value is wrong too.
    if (auto f = lookup(e.key(0), [&] { return e.key_position(0); }); !f) return f;
    const Element value = e.at(0);
    if (value.is_null() || (ctx.enum_empty_object && value.is_object() && value.size() == 0)) return {};
    return fault(ctx, value, invalid_type(value, "unit variant"));
  }
  return fault(ctx, e, invalid_type(e, "string or map"));
}

// With no short_length, expecting "struct Entry" and 4 fields give "struct Entry with 4 elements".
std::string short_length_text(const TableOptions& options, std::size_t fields) {
  if (!options.short_length.empty()) return std::string(options.short_length);
  const std::string name = options.expecting.empty() ? std::string("a map") : std::string(options.expecting);
  return name + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

// A missing member has no position, so the fault points at the record that lacks it.
Error missing_field(const ReadContext& ctx, const Element& at, std::string_view name) {
  return fault(ctx, at, "missing field `" + std::string(name) + "`");
}

Outcome unknown_field(const ReadContext& ctx, Position at, std::string_view key, const std::string_view* names,
                      std::size_t count) {
  std::string text = "unknown field `" + std::string(key) + "`, ";
  text += count == 0 ? std::string("there are no fields") : "expected " + name_list(names, count);
  return fault_at(ctx, at, std::move(text));
}

Error duplicate_field(const ReadContext& ctx, Position at, std::string_view name) {
  return fault_at(ctx, at, "duplicate field `" + std::string(name) + "`");
}

// read_members calls this after the known elements have read, so a fault in one of them is
// reported first. Here found excludes the envelope's leading elements.
Error too_long(const ReadContext& ctx, const Element& at, std::size_t found, std::size_t fields) {
  return fault(ctx, at,
               "invalid length " + std::to_string(found) + ", expected " + std::to_string(fields) +
                   (fields == 1 ? " element in sequence" : " elements in sequence"));
}

Error too_short(const ReadContext& ctx, const Element& at, std::size_t found, const TableOptions& options,
                std::size_t fields) {
  return fault(ctx, at, "invalid length " + std::to_string(found) + ", expected " + short_length_text(options, fields));
}

}  // namespace detail

Parsed<std::size_t> read_tag(const Element& root, std::string_view tag_key, const std::string_view* names,
                             std::size_t count, std::string_view union_expecting) {
  const ReadContext ctx{};
  const std::string missing = "missing field `" + std::string(tag_key) + "`";
  std::optional<Element> tag;
  if (root.is_object()) {
    for (std::size_t m = 0; m < root.size(); ++m) {
      if (root.key(m) != tag_key) continue;
      // The scan goes on after the first tag so that a second one is caught here.
      if (tag) return detail::duplicate_field(ctx, root.key_position(m), tag_key);
      tag = root.at(m);
      // The tag is read as soon as it is met, before any later member.
      if (!tag->is_string()) return detail::fault(ctx, *tag, detail::invalid_type(*tag, "variant identifier"));
      // This index is dropped: the lookup only makes an unknown name fail before a later duplicate
      // tag can. The lookup after the branches gives the result.
      std::size_t index = 0;
      if (auto f = detail::read_enum(*tag, ctx, names, count, index); !f) return std::move(f).error();
    }
    if (!tag) return detail::fault(ctx, root, missing);
  } else if (root.is_array()) {
    // The array form has no keys, so the tag is element 0 and a missing tag can only mean an empty
    // array.
    if (root.size() == 0) return detail::fault(ctx, root, missing);
    tag = root.at(0);
    if (!tag->is_string()) return detail::fault(ctx, *tag, detail::invalid_type(*tag, "variant identifier"));
  } else {
    return detail::fault(ctx, root, detail::invalid_type(root, union_expecting));
  }
  // Both forms meet here. An object's tag has already passed this lookup, but an array's name is
  // checked here for the first time.
  std::size_t index = 0;
  if (auto f = detail::read_enum(*tag, ctx, names, count, index); !f) return std::move(f).error();
  return index;
}

}  // namespace marn::json
