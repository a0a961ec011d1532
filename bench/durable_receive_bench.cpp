// Receives 10,000 files (or the count given as the first argument) of 16 KiB (or the size
// given as the second) into a staging folder inside the folder given as the third argument
// (default: the current folder), places them into a receiving folder there, and makes them
// durable in one of three ways, printing the time of each:
//   fsync-per-file   fsync of every file as it is closed, then of the folders
//   syncfs           one syncfs of the receiving file system after placing
//   batch-fdatasync  writeback started for every file, then fdatasync of each, then the folders
// "none" writes and places without forcing anything, for comparison. A fourth argument leaves
// that many MiB of another program's data unwritten on the same file system before each way,
// as a download or a copy running beside the receiver would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/platform/dir_handle.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Way { none, fsync_per_file, syncfs, batch_fdatasync };

void must(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

void fsync_path(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  must(fd >= 0, "open for fsync");
  must(::fsync(fd) == 0, "fsync");
  ::close(fd);
}

// `mib` MiB written to `file` and left to the kernel's write-back.
void leave_unwritten(const fs::path& file, std::size_t mib) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  must(fd >= 0, "create the other program's file");
  const std::string block(1 << 20, 'o');
  for (std::size_t i = 0; i < mib; ++i)
    must(::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()), "write");
  ::close(fd);
}

double run(Way way, const fs::path& root, int count, std::size_t size, std::size_t other_mib) {
  const fs::path staging = root / "staging";
  const fs::path target = root / "received";
  fs::remove_all(root);
  fs::create_directories(staging);
  fs::create_directories(target);
  ::sync();  // start every way from a clean file system
  if (other_mib > 0) leave_unwritten(root / "other", other_mib);
  const std::string data(size, 'x');

  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const fs::path file = staging / ("f" + std::to_string(i));
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    must(fd >= 0, "create");
    must(::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()), "write");
    if (way == Way::fsync_per_file) must(::fsync(fd) == 0, "fsync");
    if (way == Way::batch_fdatasync) must(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0, "sync_file_range");
    ::close(fd);
  }
  if (way == Way::batch_fdatasync) {
    for (int i = 0; i < count; ++i) {
      int fd = ::open((staging / ("f" + std::to_string(i))).c_str(), O_RDONLY | O_CLOEXEC);
      must(fd >= 0, "open");
      must(::fdatasync(fd) == 0, "fdatasync");
      ::close(fd);
    }
  }
  must(::rename(staging.c_str(), (target / "folder").c_str()) == 0, "rename");
  if (way == Way::fsync_per_file || way == Way::batch_fdatasync) {
    fsync_path(target / "folder");
    fsync_path(target);
    fsync_path(root);
  }
  if (way == Way::syncfs) {
    auto dir = marn::fsx::DirHandle::open(target);
    must(static_cast<bool>(dir), "open folder");
    must(static_cast<bool>(dir->sync_filesystem()), "syncfs");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove_all(root);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const std::size_t size = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 16 * 1024;
  const fs::path root = fs::path(argc > 3 ? argv[3] : ".") / "marn-durable-bench";
  const std::size_t other_mib = argc > 4 ? static_cast<std::size_t>(std::atoll(argv[4])) : 0;
  if (count <= 0 || count > 1'000'000 || other_mib > 65'536) return 2;
  const std::pair<Way, const char*> ways[] = {{Way::none, "none"},
                                              {Way::fsync_per_file, "fsync-per-file"},
                                              {Way::syncfs, "syncfs"},
                                              {Way::batch_fdatasync, "batch-fdatasync"}};
  for (const auto& [way, name] : ways) {
    const double seconds = run(way, root, count, size, other_mib);
    std::printf("%-16s %d files of %zu bytes: %.3f s, %.0f files/s\n", name, count, size, seconds, count / seconds);
  }
  return 0;
}
