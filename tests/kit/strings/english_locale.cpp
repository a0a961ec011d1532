/*
 * Registers the locale environment before main runs; GoogleTest then owns it.
 */
#include "tests/kit/strings/english_locale.h"

namespace marn::kit::strings {
namespace {

const auto* const kEnglish = testing::AddGlobalTestEnvironment(new EnglishLocale);

}  // namespace
}  // namespace marn::kit::strings
