#pragma once
// Reading a text back (a kept received one, or a queued one from its outbox file) and saving
// it as a file through a staging folder in the receiving folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/common/result.h"
#include "daemon/core/node/node.h"
#include "daemon/core/records/text_content.h"
#include "daemon/core/text/store.h"

namespace marn::text {

// Drops the kept texts whose transfer row is gone.
void texts_follow_rows(const node::Node& node);

records::TextContent text_content(const records::TransferInfo& transfer, const Kept& kept);
// A received text kept for its transfer row; an id kept already keeps its place.
void keep_text(const node::Node& node, const std::string& transfer_id, Kept kept);
bool is_text_kept(const node::Node& node, const std::string& transfer_id);
// The received text of the transfer as its event shows it, while it is kept.
std::optional<records::TextContent> kept_content(const node::Node& node, const records::TransferInfo& transfer);

// not_found "this text is not kept any more" for anything that is not a readable text.
Result<records::TextContent> read_text(const node::Node& node, std::string_view transfer_id);

// The kept text of a transfer, for the history's excerpts.
std::optional<records::TextContent> kept_text(const node::Node& node, const std::string& transfer_id);

struct SavedText {
  std::filesystem::path path;
  std::string saved_as;
};
// Blocking: for the blocking pool or a request thread.
Result<SavedText> save_text(const node::Node& node, std::string_view transfer_id,
                            std::optional<std::filesystem::path> destination, std::optional<std::string> name);

// "Text from {device}.txt", the device's name made safe as a file name first.
std::string default_text_name(std::string_view device_name);

}  // namespace marn::text
