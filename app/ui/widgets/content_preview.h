#pragma once
// What is about to be sent, compactly: a text with its size, a link as it will arrive, or
// the first few files with their icons.
#include <QWidget>

#include "app/kit/strings/content.h"

namespace marn::ui::widgets {

// How many files are named before "and N more".
inline constexpr std::size_t kPreviewFiles = 4;

QWidget* makeContentPreview(const kit::strings::SendContent& content, QWidget* parent);
// The one web link a text consists of, written out; none when the text is no single link.
QWidget* makeLinkLine(std::string_view text, QWidget* parent);

}  // namespace marn::ui::widgets
