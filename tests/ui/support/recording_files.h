#pragma once
// A file manager that notes what the windows asked it to open and reveal, in place of the
// desktop's (hand it to the context with `setFiles`).
#include <string>
#include <vector>

#include "app/ui/base/file_manager.h"

namespace marn::ui::test {

class RecordingFiles : public base::FileManager {
public:
  void open(const std::string& path) override { opened.push_back(path); }
  void reveal(const std::vector<std::string>& paths) override { revealed.push_back(paths); }

  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> revealed;
};

}  // namespace marn::ui::test
