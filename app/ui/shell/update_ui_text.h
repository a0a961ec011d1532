#pragma once
// The few update texts that the catalogue does not hold: looked up in the "UpdateUI"
// translation context with the English text as the key ("%@" marks the inserted value),
// shown in English where no translation is installed.
#include <string>

namespace marn::ui::shell {

std::string updateUiText(const char* english, const std::string& inserted = {});

}  // namespace marn::ui::shell
