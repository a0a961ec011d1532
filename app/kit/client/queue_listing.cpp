#include "app/kit/client/queue_listing.h"

#include <cstddef>
#include <string_view>

#include "app/kit/client/one_member.h"

namespace marn::kit::client {

namespace {

// Where the jobs stand in the line: its parser keeps no offsets, so the text, already checked
// whole, is walked here for the bounds of the values on the way to the jobs.
class Bounds {
public:
  explicit Bounds(std::string_view text) : text_(text) {}

  std::size_t blank(std::size_t at) const {
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\r' || text_[at] == '\n')) ++at;
    return at;
  }

  // Past the value that starts at `at`.
  std::size_t skip(std::size_t at) const {
    int depth = 0;
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (c == '"') {
        for (++at; at < text_.size() && text_[at] != '"'; ++at) at += text_[at] == '\\' ? 1 : 0;
        if (depth == 0) return at + 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        // A number or a literal ends at its container's end.
        if (depth == 0) return at;
        if (--depth == 0) return at + 1;
      } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
        return at;
      }
    }
    return at;
  }

  // The value of the member `key` of the object at `at` (the last one of that key); the key
  // is compared as written.
  std::optional<std::size_t> member(std::size_t at, std::string_view key) const {
    if (at >= text_.size() || text_[at] != '{') return std::nullopt;
    std::optional<std::size_t> found;
    at = blank(at + 1);
    while (at < text_.size() && text_[at] == '"') {
      const std::size_t keyEnd = skip(at);
      const std::size_t value = blank(blank(keyEnd) + 1);
      const std::string_view written = text_.substr(at, keyEnd - at);
      // A key with an escape may spell the same name: left to the whole reading.
      if (written.find('\\') != std::string_view::npos) return std::nullopt;
      if (written == "\"" + std::string(key) + "\"") found = value;
      at = blank(skip(value));
      if (at < text_.size() && text_[at] == ',') at = blank(at + 1);
    }
    return found;
  }

  // The text of each element of the array at `at`.
  std::vector<std::string_view> elements(std::size_t at) const {
    std::vector<std::string_view> texts;
    if (at >= text_.size() || text_[at] != '[') return texts;
    at = blank(at + 1);
    while (at < text_.size() && text_[at] != ']') {
      const std::size_t end = skip(at);
      texts.push_back(text_.substr(at, end - at));
      at = blank(end);
      if (at < text_.size() && text_[at] == ',') at = blank(at + 1);
    }
    return texts;
  }

private:
  std::string_view text_;
};

}  // namespace

std::optional<std::vector<protocol::QueueJob>> QueueListing::readWhole(const protocol::JSONPayload& data) {
  last_.clear();
  auto decoded = data.decode<OneMember<"jobs", std::vector<protocol::QueueJob>>>();
  if (!decoded) return std::nullopt;
  return std::move(decoded->value);
}

std::optional<std::vector<protocol::QueueJob>> QueueListing::read(const protocol::JSONPayload& data) {
  const std::string* line = data.line();
  const json::Element root = data.element();
  // Exactly one member: a repeated or an unknown one is left to the whole reading's rules.
  if (!line || !root.is_object() || root.size() != 1 || root.key(0) != "jobs" || !root.at(0).is_array()) {
    return readWhole(data);
  }
  const json::Element jobs = root.at(0);
  const std::size_t count = jobs.size();
  // The line's "data" member is the payload: its one member is the list of jobs.
  const Bounds bounds(*line);
  const std::optional<std::size_t> listing = bounds.member(bounds.blank(0), "data");
  const std::optional<std::size_t> list = listing ? bounds.member(*listing, "jobs") : std::nullopt;
  const std::vector<std::string_view> texts = list ? bounds.elements(*list) : std::vector<std::string_view>{};
  if (texts.size() != count) return readWhole(data);
  std::vector<protocol::QueueJob> out(count);
  std::unordered_map<std::string, protocol::QueueJob> next;
  next.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string text(texts[i]);
    if (auto kept = last_.find(text); kept != last_.end()) {
      out[i] = kept->second;
      next.emplace(std::move(text), std::move(kept->second));
      last_.erase(kept);
      continue;
    }
    protocol::CodingPath path{std::string("jobs"), i};
    if (protocol::detail::read(jobs.at(i), path, out[i])) {
      last_.clear();
      return std::nullopt;
    }
    next.emplace(std::move(text), out[i]);
  }
  last_ = std::move(next);
  return out;
}

}  // namespace marn::kit::client
