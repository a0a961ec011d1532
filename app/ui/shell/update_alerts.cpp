/*
 * Builds the texts, buttons and icon of the update alerts as plain values and shows none of them
 * itself. What a button does comes from the caller, whose functions are moved into the buttons.
 */
#include "app/ui/shell/update_alerts.h"

#include "app/kit/strings/l10n.h"
#include "app/ui/base/app_variant.h"
#include "app/ui/shell/update_ui_text.h"

namespace marn::ui::shell::UpdateAlerts {

// A critical entry changes the title and the icon only. Buttons come in the order Update, What's
// New, Later, and Later carries no action.
base::Alert available(const UpdateManifest& entry, std::function<void()> update,
                std::function<void(const std::string& link)> open) {
  base::Alert alert{entry.critical ? updateUiText("Ondrix Marn %@ fixes an important problem", entry.version)
                             : kit::strings::L10n::updateTitle(entry.version),
              kit::strings::L10n::updateText(base::AppVariant::version()),
              {{kit::strings::L10n::updateInstall(), QMessageBox::AcceptRole, std::move(update)}},
              {},
              entry.critical ? QMessageBox::Critical : QMessageBox::Information};
  // The link is copied into the button's function, since `entry` may be gone when it runs. Notes
  // at an http address leave just Update and Later.
  if (const auto notes = httpsLink(entry.notes))
    alert.buttons.push_back(
        {kit::strings::L10n::aboutWhatsNew(), QMessageBox::ActionRole, [open = std::move(open), link = *notes] { open(link); }});
  alert.buttons.push_back({kit::strings::L10n::updateLater(), QMessageBox::RejectRole});
  return alert;
}

base::Alert upToDate() {
  return {updateUiText("Ondrix Marn is up to date"),
          kit::strings::L10n::updateText(base::AppVariant::version()),
          {},
          {},
          QMessageBox::Information};
}

base::Alert checkFailed(const std::string& siteName) {
  return {kit::strings::L10n::updateFailedCheck(),
          updateUiText("%@ could not be reached. Check the internet connection and try again.", siteName),
          {},
          {},
          QMessageBox::Warning};
}

// The link itself is the alert's text, or nothing when there is none. It is used as given, so the
// caller passes one that has already been through httpsLink.
base::Alert installFailed(const std::optional<std::string>& fallback, std::function<void(const std::string& link)> open) {
  base::Alert alert{kit::strings::L10n::updateFailedInstall(), fallback.value_or(""), {}, {}, QMessageBox::Warning};
  if (fallback)
    alert.buttons.push_back({updateUiText("Download"), QMessageBox::AcceptRole,
                             [open = std::move(open), link = *fallback] { open(link); }});
  // Added with or without a link, so this alert has at least one button.
  alert.buttons.push_back({kit::strings::L10n::commonCancel(), QMessageBox::RejectRole});
  return alert;
}

}  // namespace marn::ui::shell::UpdateAlerts
