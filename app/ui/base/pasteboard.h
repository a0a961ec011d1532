#pragma once
// What the clipboard holds, read as one thing to send: files first, then a link or a text,
// then a picture, else nothing. A picture travels by path, so it is written as a PNG into
// the application's own clipboard folder, which only this user can enter.
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/strings/content.h"

namespace marn::ui::base {

// The folder's last component: the model knows clipboard copies by the folder they lie in.
inline constexpr std::string_view kClipboardFolderName = "Ondrix Marn Clipboard";

// In the user's runtime folder, or in the cache folder where there is none. Both are the
// user's own: the shared temporary folder would let another user plant the folder or a link
// in it first.
std::string clipboardFolderPath();

// Makes the folder (0700) when it is missing and opens it: a link, a folder of another user
// or one that others may enter is refused. The descriptor is the caller's to close; -1 when
// refused.
int openPrivateFolder(const std::string& folder);

// Writes `data` as a new file of the folder named `stem` + `extension`, " 2", " 3"... after
// the stem when the name is taken. Written in full under a hidden name first and then linked
// in, so the name never shows a half-written file and nothing follows a link. The path, or
// none when it failed.
std::optional<std::string> writeNewFile(const std::string& folder, const std::string& stem,
                                        const std::string& extension, std::string_view data);

// Synchronous; writes one picture file when the clipboard holds a picture; never fails
// louder than an empty content.
kit::strings::ClipboardContent readPasteboard(const std::string& folder);

}  // namespace marn::ui::base
