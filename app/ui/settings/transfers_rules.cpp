/*
 * Works out which collision rule to show, applies a chosen one to the preference or the daemon,
 * and shortens paths under the home folder.
 */
#include "app/ui/settings/transfers_rules.h"

#include "app/kit/strings/l10n.h"
#include "app/ui/base/alert.h"

namespace marn::ui::settings {

using kit::strings::L10n;

std::string shownCollision(bool askCollision, const std::optional<kit::protocol::Settings>& settings) {
  if (askCollision) return "ask";
  return settings ? settings->collisionRule : "rename";
}

void setCollision(base::Context& context, const std::string& rule) {
  kit::model::AppModel& model = context.model();
  model.preferences().setAskCollision(rule == "ask");
  if (rule == "ask") return;
  // Holds rule by value because the alert may run this after the function has returned.
  const auto send = [&model, rule] {
    kit::protocol::SettingsChange change;
    change.collisionRule = rule;
    model.run(model.update(change));
  };
  if (rule != "overwrite") return send();
  if (!context.window()) return;
  QMessageBox* box = base::showAlert(context.window(), {L10n::macCollisionReplaceTitle(), L10n::macCollisionReplaceText(),
                                                  {{L10n::commonCancel(), QMessageBox::RejectRole, {}},
                                                   {L10n::settingsTransfersCollisionReplace(), QMessageBox::AcceptRole, send}}});
  box->setObjectName("replaceConfirmation");
}

std::string homeAbbreviated(const std::string& path, std::string_view home) {
  // Without the first two checks an empty home would turn /srv into ~/srv, and a home of / would
  // turn / into ~.
  if (home.empty() || home == "/" || !path.starts_with(home)) return path;
  const std::string_view rest = std::string_view(path).substr(home.size());
  // With the home /home/u, /home/u/Files becomes ~/Files, while /home/user stays as it is because
  // the match ends inside a folder name.
  if (!rest.empty() && rest.front() != '/') return path;
  return "~" + std::string(rest);
}

}  // namespace marn::ui::settings
