#pragma once
// A private temporary folder per test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace marn::test {

class Sandbox {
public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(std::string_view name) const { return root_ / name; }

  // Writes bytes to a file below the sandbox, creating its folders.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;
  static std::string read(const std::filesystem::path& file);

private:
  std::filesystem::path root_;
};

}  // namespace marn::test
