#pragma once
// The three update alerts: a newer build (Update, What's New, Later), up to date, and a
// check that failed.
#include <functional>
#include <optional>
#include <string>

#include "app/ui/base/alert.h"
#include "app/ui/shell/update_manifest.h"

namespace marn::ui::shell::UpdateAlerts {

// "What's New" is offered only for an https notes link; `open` receives that link.
base::Alert available(const UpdateManifest& entry, std::function<void()> update,
                std::function<void(const std::string& link)> open);
base::Alert upToDate();
// `siteName` is the web site's host, as the user knows it.
base::Alert checkFailed(const std::string& siteName);
// The update could not be installed: "Download" opens `fallback`, the feed's https link, when
// there is one.
base::Alert installFailed(const std::optional<std::string>& fallback, std::function<void(const std::string& link)> open);

}  // namespace marn::ui::shell::UpdateAlerts
