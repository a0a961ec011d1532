/*
 * Picks the builder for a section's page and hands it the context and parent unchanged.
 */
#include "app/ui/settings/settings_pages.h"

namespace marn::ui::settings {

QWidget* makeSettingsSectionPage(base::Context& context, base::SettingsSection section, QWidget* parent) {
  switch (section) {
    case base::SettingsSection::general: return makeGeneralPage(context, parent);
    case base::SettingsSection::network: return makeNetworkPage(context, parent);
    case base::SettingsSection::transfers: return makeTransfersPage(context, parent);
    case base::SettingsSection::privacy: return makePrivacyPage(context, parent);
    case base::SettingsSection::about: return makeAboutPage(context, parent);
  }
  // Reached only by a value that matches no case; without a default label a compiler can warn
  // about a section left out above.
  return nullptr;
}

}  // namespace marn::ui::settings
