/*
 * Gives a test a folder to fill and byte patterns to fill it with. The folder is made first and
 * its path kept for the object's life; the writers create missing parent folders, check the stream
 * once at the end and return the file's path. A failed write throws, while cleanup collects its
 * errors in a code and goes on.
 */
#include "tests/support/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace marn::test {

Sandbox::Sandbox() {
  // mkdtemp fills in the six X's in place, so templ holds the real name only after the call.
  std::string templ = (std::filesystem::temp_directory_path() / "marn-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Sandbox::write(std::string_view name, std::string_view bytes) const {
  auto file = root_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::string Sandbox::read(const std::filesystem::path& file) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::filesystem::path Sandbox::write_pseudo_random(const std::filesystem::path& file, std::uint64_t size,
                                                   std::uint64_t seed) {
  std::filesystem::create_directories(file.parent_path());
  std::mt19937_64 rng(seed);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& word : block) word = rng();
    // The last block is cut to size: 600,000 bytes go out as 524,288 and then 75,712.
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

}  // namespace marn::test
