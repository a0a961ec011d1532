/*
 * Turns an nlohmann value tree into JSON text, in compact, pretty or key-sorted form. Writer walks
 * the tree recursively and appends to a single buffer; a failure stores its message in error_ and
 * passes false up through the callers, and write() then returns the error and drops the partial
 * text. Strings are checked for valid UTF-8 on the way out, keys included. format_double gives
 * floating numbers their text, here and in the reader's fault descriptions.
 */
#include "daemon/base/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/base/utf8.h"

namespace marn::json {
namespace {

// compact and sorted write no white space; sorted also orders the members of objects by key at
// every level. pretty keeps the members' order and indents by two spaces per level.
enum class Form { compact, pretty, sorted };

class Writer {
public:
  explicit Writer(Form form) : form_(form) {}

  // depth serves the indentation and sets no limit, so the recursion goes as deep as the tree.
  bool value(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded: out_ += "null"; return true;
      case Value::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return true;
      case Value::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); return true;
      case Value::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); return true;
      case Value::value_t::number_float: {
        const double d = v.get<double>();
        // JSON has no form for infinities and NaN, and format_double expects a finite number.
        out_ += std::isfinite(d) ? format_double(d) : "null";
        return true;
      }
      case Value::value_t::string: return string(v.get_ref<const std::string&>());
      case Value::value_t::array: return array(v, depth);
      case Value::value_t::object: return object(v, depth);
      case Value::value_t::binary: error_ = "binary values have no JSON form"; return false;
    }
    return false;
  }

  std::string out_;
  std::string error_;

private:
  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  bool array(const Value& v, int depth) {
    out_ += '[';
    // An empty container stays on one line as [] in the pretty form too.
    if (v.empty()) {
      out_ += ']';
      return true;
    }
    bool first = true;
    for (const auto& item : v) {
      if (!first) out_ += ',';
      first = false;
      if (form_ == Form::pretty) newline(depth + 1);
      if (!value(item, depth + 1)) return false;
    }
    if (form_ == Form::pretty) newline(depth);
    out_ += ']';
    return true;
  }

  bool object(const Value& v, int depth) {
    out_ += '{';
    if (v.empty()) {
      out_ += '}';
      return true;
    }
    // Pointers are sorted, not members, so no value is copied and v keeps its own order.
    std::vector<std::pair<const std::string*, const Value*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (form_ == Form::sorted) {
      // std::string compares bytes as unsigned char: the byte order the application relies on.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    bool first = true;
    for (const auto& [key, val] : members) {
      if (!first) out_ += ',';
      first = false;
      if (form_ == Form::pretty) newline(depth + 1);
      // A key can fail as well, on invalid UTF-8.
      if (!string(*key)) return false;
      out_ += form_ == Form::pretty ? ": " : ":";
      if (!value(*val, depth + 1)) return false;
    }
    if (form_ == Form::pretty) newline(depth);
    out_ += '}';
    return true;
  }

  bool string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        // A multi-byte sequence is checked as a whole and copied unescaped. i moves on by its
        // length, so the ++i at the end of the loop must be skipped.
        const utf8::Decoded d = utf8::decode_at(s, i);
        if (!d.valid) {
          error_ = "string contains invalid UTF-8";
          return false;
        }
        out_.append(s.substr(i, d.length));
        i += d.length;
        continue;
      }
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0xF];
          } else {
            out_ += static_cast<char>(c);
          }
      }
      ++i;
    }
    out_ += '"';
    return true;
  }

  Form form_;
};

Parsed<std::string> write(const Value& value, Form form) {
  Writer w(form);
  if (!w.value(value, 0)) return Error{w.error_, std::nullopt};
  return std::move(w.out_);
}

}  // namespace

Parsed<std::string> write_compact(const Value& value) { return write(value, Form::compact); }
Parsed<std::string> write_pretty(const Value& value) { return write(value, Form::pretty); }
Parsed<std::string> write_sorted(const Value& value) { return write(value, Form::sorted); }

// Takes the shortest digits that read back as the same double and sets the decimal point itself.
// value must be finite, since the steps below look for an 'e' in the text.
std::string format_double(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars accepts a minus sign but no plus sign, and to_chars writes "1e+02".
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // place of the decimal point counted from the first digit
  const int k = kk - n;         // power of ten of the last digit
  // Whole numbers of up to 16 digits: 100 arrives as digits "1" with kk 3 and k 2 and gives
  // "100.0". The ".0" makes the reader take it as floating again, not as an integer.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    // Zero takes this way too, as digits "0" with kk 1, and gives "0.0".
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    // The point falls inside the digits: 1.5 has digits "15" and kk 1.
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // Small fractions down to 0.00001, where kk is -4 and four zeros go in before the 1. At
    // 0.000001 kk is -5 and the exponent form takes over.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // The exponent is written without a plus sign or padding: 1e16 and 1e-6, where to_chars gives
    // e+16 and e-06.
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace marn::json
