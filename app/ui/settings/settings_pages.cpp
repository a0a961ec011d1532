#include "app/ui/settings/settings_pages.h"

namespace marn::ui {

QWidget* makeSettingsSectionPage(Context& context, SettingsSection section, QWidget* parent) {
  switch (section) {
    case SettingsSection::general: return makeGeneralPage(context, parent);
    case SettingsSection::network: return makeNetworkPage(context, parent);
    case SettingsSection::transfers: return makeTransfersPage(context, parent);
    case SettingsSection::privacy: return makePrivacyPage(context, parent);
    case SettingsSection::about: return makeAboutPage(context, parent);
  }
  return nullptr;
}

}  // namespace marn::ui
