// Texts: sending one through the queue, previewing, reading back and saving as a file.
#include <nlohmann/json.hpp>

#include "daemon/base/json_fields.h"
#include "daemon/core/records/text_content.h"
#include "daemon/core/text/text.h"
#include "daemon/core/text/texts.h"
#include "daemon/cored/methods.h"
#include "daemon/cored/params.h"

namespace marn::control::methods {

boost::asio::awaitable<Result<json::Value>> send_text(node::Node node, const json::Element& params) {
  auto devices = devices_param(params);
  if (!devices) co_return std::move(devices).error();
  std::optional<std::string> hint;
  // A null hint is the same as none. Any other value has to be one of the two exact words, so
  // "Link" or a number is refused before anything is sent.
  if (auto given = member(params, "hint"); given && !given->is_null()) {
    if (!given->is_string() || (given->as_string() != "text" && given->as_string() != "link")) {
      co_return invalid("\"hint\" must be \"text\" or \"link\"");
    }
    hint = std::string(given->as_string());
  }
  auto text = str_param(params, "text");
  if (!text) co_return std::move(text).error();
  auto clipboard = origin_param(params);
  if (!clipboard) co_return std::move(clipboard).error();
  // Only content from the clipboard is marked with an origin. For other text it stays empty, so no
  // origin is passed instead of a made-up one.
  std::optional<records::Origin> origin;
  if (*clipboard) origin = records::Origin::clipboard;
  // Named: a temporary with a destructor made inside a co_await expression is destroyed twice by GCC 12.
  std::string body(*text);
  auto sent = co_await text::texts(node).send_text(std::move(*devices), std::move(body), hint, origin);
  if (!sent) co_return std::move(sent).error();
  // Takes the ids as the call returned them: with several devices "transfer_id" is only the first,
  // and the full list stands beside it.
  co_return send_result(sent->job_id, sent->transfer_ids);
}

Result<json::Value> get_text(const node::Node& node, const json::Element& params) {
  auto id = str_param(params, "transfer_id");
  if (!id) return std::move(id).error();
  auto content = text::texts(node).read_text(*id);
  // The error for an unknown or unreadable text is the one read_text gives; the method adds none
  // of its own.
  if (!content) return std::move(content).error();
  return json::to_value(*content).value();
}

Result<json::Value> save_text(const node::Node& node, const json::Element& params) {
  auto destination = text_or_null(params, "destination", "\"destination\" must be text");
  if (!destination) return std::move(destination).error();
  auto name = text_or_null(params, "name", "\"name\" must be text");
  if (!name) return std::move(name).error();
  auto id = str_param(params, "transfer_id");
  if (!id) return std::move(id).error();
  std::optional<std::filesystem::path> folder;
  // There are two layers to open, the Result and then the optional. Without a destination the
  // folder stays empty and save_text gets no folder, which is not the same as an empty path.
  if (*destination) folder = std::filesystem::path(**destination);
  auto saved = text::texts(node).save_text(*id, std::move(folder), std::move(*name));
  if (!saved) return std::move(saved).error();
  // Both values come from the finished save and not from the request, so they show the file as it
  // was really written.
  return json::Value{{"path", saved->path.native()}, {"saved_as", saved->saved_as}};
}

// The node is not used: the preview is made from the text in the request alone, so no transfer is
// needed for it.
Result<json::Value> preview_text(const node::Node&, const json::Element& params) {
  auto text = str_param(params, "text");
  if (!text) return std::move(text).error();
  return json::to_value(text::preview(*text)).value();
}

}  // namespace marn::control::methods
