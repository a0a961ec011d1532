/*
 * A payload is a shared document and a place in it, and both value() here and decode() in the
 * header read through element(), which settles what that place means.
 */
#include "app/kit/protocol/json_payload.h"

namespace marn::kit::protocol {

namespace {

const json::Document& nullDocument() {
  static const json::Document document = std::move(json::parse("null").value());
  return document;
}

// A value that cannot be written, such as one holding NaN, gives no document, so the payload then
// reads as null.
std::shared_ptr<const json::Document> reread(const JSONValue& value) {
  auto document = value.reread();
  if (!document) return nullptr;
  return std::make_shared<const json::Document>(std::move(document.value()));
}

}  // namespace

JSONPayload::JSONPayload() = default;

JSONPayload::JSONPayload(const JSONValue& value) : document_(reread(value)) {}

// Without an index the document is dropped too, because element() takes a document without an
// index to mean its root.
JSONPayload::JSONPayload(std::shared_ptr<const json::Document> document, std::optional<std::size_t> index)
    : document_(index ? std::move(document) : nullptr), index_(index) {}

JSONPayload::JSONPayload(std::shared_ptr<const json::Document> document, std::optional<std::size_t> index,
                         std::shared_ptr<const std::string> line)
    : JSONPayload(std::move(document), index) {
  if (document_) line_ = std::move(line);
}

json::Element JSONPayload::element() const {
  if (!document_) return nullDocument().root();
  if (!index_) return document_->root();
  return document_->root().at(*index_);
}

JSONValue JSONPayload::value() const { return JSONValue::from(element()); }

}  // namespace marn::kit::protocol
