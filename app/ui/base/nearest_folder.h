#pragma once
// The nearest folder that exists on the way up from a path, so that a folder chooser opens
// somewhere real after the folder it was meant for was moved or deleted.
#include <string>

namespace marn::ui::base {

// The path itself when it is a folder, else its nearest existing parent, at last "/".
std::string nearestExistingFolder(const std::string& path);

}  // namespace marn::ui::base
