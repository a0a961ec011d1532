#pragma once
// A private temporary folder per test, removed with everything in it afterwards.
#include <cstdint>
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
  // Writes `size` bytes from a generator seeded with `seed` to any path, making its folders;
  // no two chunks of such a file are alike, so a chunk placed wrongly shows.
  static std::filesystem::path write_pseudo_random(const std::filesystem::path& file, std::uint64_t size,
                                                   std::uint64_t seed);

private:
  std::filesystem::path root_;
};

}  // namespace marn::test
