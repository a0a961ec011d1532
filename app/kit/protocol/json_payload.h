#pragma once
// A JSON value kept as the checked text it came in: records are read straight from that text,
// and the value tree is built only when asked for. The daemon's event payloads travel so: one
// listing of a long queue is megabytes, and a tree, its copies and a text written again from
// it cost many times the reading of the text itself.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

class JSONPayload {
public:
  // null.
  JSONPayload();
  // A value made in the application: written and read back once.
  explicit JSONPayload(const JSONValue& value);
  // Member `index` of the document's top object (its value); null when there is none.
  JSONPayload(std::shared_ptr<const json::Document> document, std::optional<std::size_t> index);
  // The same, with the one-line text the document was read from, for a reader that compares
  // parts of it with an earlier payload's.
  JSONPayload(std::shared_ptr<const json::Document> document, std::optional<std::size_t> index,
              std::shared_ptr<const std::string> line);

  // The value as a tree, built anew on every call.
  JSONValue value() const;
  template <typename T>
  Expected<T, JSONError> decode() const;

  json::Element element() const;
  // The document's text where it was kept (one line: a value's column is its place in it).
  const std::string* line() const { return line_.get(); }

  friend bool operator==(const JSONPayload& a, const JSONPayload& b) { return a.value() == b.value(); }

private:

  std::shared_ptr<const json::Document> document_;
  // By place rather than by key: a key is found only past every member, and the member
  // before it may be megabytes. Nothing for the document's top value.
  std::optional<std::size_t> index_;
  std::shared_ptr<const std::string> line_;
};

template <typename T>
Expected<T, JSONError> JSONPayload::decode() const {
  T out{};
  CodingPath path;
  if (auto fault = detail::read(element(), path, out)) return std::move(*fault);
  return out;
}

}  // namespace marn::kit::protocol
