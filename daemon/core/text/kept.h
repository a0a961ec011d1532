#pragma once
// A kept text as its event shows it, what saving a text as a file gives and its default name;
// reading a text back and saving it are members of `Texts` (texts.h).
#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/core/records/text_content.h"
#include "daemon/core/text/store.h"

namespace marn::text {

records::TextContent text_content(const records::TransferInfo& transfer, const Kept& kept);

struct SavedText {
  std::filesystem::path path;
  std::string saved_as;
};
// "Text from {device}.txt", the device's name made safe as a file name first.
std::string default_text_name(std::string_view device_name);

}  // namespace marn::text
