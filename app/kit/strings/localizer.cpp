/*
 * Looks each key up in the current bundle and falls back to the caller's English text when the
 * bundle has none; format and plural then fill whichever text was chosen with the same arguments.
 * The bundle sits in one process-wide atomic pointer, so it can be replaced while other threads
 * look texts up.
 */
#include "app/kit/strings/localizer.h"

#include <atomic>
#include <optional>

namespace marn::kit::strings {
namespace {

class MainBundle final : public Bundle {
public:
  std::string localizedString(std::string_view, std::string_view absent) const override { return std::string(absent); }
};

std::atomic<std::shared_ptr<const Bundle>>& current() {
  // Built on first use, so a lookup made while other statics are still being constructed already
  // finds a bundle.
  static std::atomic<std::shared_ptr<const Bundle>> bundle{std::make_shared<const MainBundle>()};
  return bundle;
}

std::optional<std::string> lookUp(std::string_view key) {
  // The temporary shared pointer keeps this bundle alive until the call returns, even if setBundle
  // replaces it meanwhile.
  auto found = Localizer::bundle()->localizedString(key, Localizer::missingMarker);
  if (found == Localizer::missingMarker) return std::nullopt;
  return found;
}

}  // namespace

std::shared_ptr<const Bundle> Localizer::bundle() { return current().load(); }

void Localizer::setBundle(std::shared_ptr<const Bundle> replacement) { current().store(std::move(replacement)); }

std::string Localizer::text(std::string_view key, std::string_view english) {
  auto found = lookUp(key);
  return found ? std::move(*found) : std::string(english);
}

std::string Localizer::format(std::string_view key, std::string_view english,
                              std::span<const FormatArgument> arguments) {
  auto found = lookUp(key);
  return fillFormat(found ? std::string_view(*found) : english, arguments);
}

std::string Localizer::plural(std::string_view key, std::string_view one, std::string_view other, std::int64_t count,
                              std::span<const FormatArgument> arguments) {
  // The count is not filled in by itself: a text that shows it needs it among `arguments` too.
  auto found = lookUp(key);
  if (found) return fillFormat(*found, arguments);
  return fillFormat(count == 1 ? one : other, arguments);
}

}  // namespace marn::kit::strings
