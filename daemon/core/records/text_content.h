#pragma once
// A received (or queued) text with its transfer record ("get_text" and "text_received"), and
// what the application is shown of a text before it is sent ("preview_text").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/base/json_codec.h"
#include "daemon/core/records/transfer.h"

namespace marn::records {

struct TextContent {
  TransferInfo transfer;
  std::string text;
  std::uint64_t characters = 0;
  std::uint64_t lines = 0;
  std::string content;  // "link" or "text"
  std::optional<std::string> sender_hint;
  std::vector<std::string> urls;
  bool auto_accepted = false;

  bool operator==(const TextContent&) const = default;
};

struct TextPreview {
  std::uint64_t bytes = 0;
  std::uint64_t characters = 0;
  std::uint64_t lines = 0;
  std::string content;  // "link" or "text"
  std::vector<std::string> urls;
  std::uint64_t limit_bytes = 0;
  bool too_large = false;
  std::uint32_t removed_control_characters = 0;

  bool operator==(const TextPreview&) const = default;
};

}  // namespace marn::records

namespace marn::json {

// Written only, in the form the application reads; never fails (every text is made valid).
template <>
struct Codec<records::TextContent> {
  static Outcome write(const records::TextContent& v, const WriteContext& ctx, Value& out);
};

template <>
struct Codec<records::TextPreview> {
  static Outcome write(const records::TextPreview& v, const WriteContext& ctx, Value& out);
};

}  // namespace marn::json
