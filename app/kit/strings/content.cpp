/*
 * Judges whether there is anything to send: at least one path, or a text SafeText accepts.
 */
#include "app/kit/strings/content.h"

#include "app/kit/strings/safe_text.h"

namespace marn::kit::strings {

bool SendContent::isEmpty() const {
  if (const auto* files = std::get_if<Files>(&value)) return files->paths.empty();
  return !SafeText::canSend(std::get<Text>(value).text);
}

}  // namespace marn::kit::strings
