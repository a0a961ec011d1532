/*
 * Turns daemon values into the Privacy page's texts and sends a new retention choice, through a
 * question first where kept history would be lost.
 */
#include "app/ui/settings/privacy_rules.h"

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"

namespace marn::ui::settings {

using kit::strings::L10n;

std::string retentionText(const std::string& value) {
  if (value == "off") return L10n::settingsPrivacyHistoryOff();
  if (value == "forever") return L10n::settingsPrivacyHistoryForever();
  // stoi() reads the leading digits and stops at the letter: "7d" gives 7. A value that does not
  // start with a number would throw.
  return L10n::settingsPrivacyHistoryDays(std::stoi(value));
}

std::string shownRetention(const std::optional<kit::protocol::Settings>& settings) {
  return settings && settings->historyRetention ? *settings->historyRetention : "30d";
}

std::string keyStoreText(const std::optional<kit::protocol::Status>& status) {
  if (!status) return "";
  // The system's store by either name a daemon gives it.
  if (status->keyStore == "secret_service" || status->keyStore == "macos_keychain") return L10n::keystoreMac();
  return status->keyStore;
}

void setHistoryRetention(base::Context& context, const std::string& value) {
  kit::model::AppModel& model = context.model();
  const bool off = value == "off";
  // The value is copied, because the alert can run this after the caller's reference is gone.
  const auto send = [&model, value, off] { model.run(model.setHistoryRetention(value, off)); };
  // "7d" goes out at once with false, "off" with a count of 0 at once with true; "off" with a
  // count of 3 asks first.
  if (!off || model.historyCount() <= 0) return send();
  if (!context.window()) return;
  base::showAlert(context.window(), {L10n::settingsPrivacyHistoryOffTitle(), L10n::settingsPrivacyHistoryOffText(),
                               {{L10n::settingsPrivacyHistoryOffConfirm(), QMessageBox::AcceptRole, send},
                                {L10n::commonCancel(), QMessageBox::RejectRole, {}}}})
      ->setObjectName("historyOffConfirmation");
}

}  // namespace marn::ui::settings
