#include "app/ui/base/app_variant.h"

#include "app/ui/base/app_version.h"

namespace marn::ui::base {

std::string AppVariant::name() { return "Ondrix Marn"; }

std::string AppVariant::version() { return std::string(MARN_VERSION) + " (" + MARN_BUILD + ")"; }

std::string AppVariant::shortVersion() { return MARN_VERSION; }

std::string AppVariant::build() { return MARN_BUILD; }

std::string AppVariant::copyright() { return "© Ondrix Marn developers"; }

std::string AppVariant::desktopName() { return "ondrix-marn"; }

}  // namespace marn::ui::base
