#pragma once
// What the benchmarks that send between two marn-cored processes share with each other: a
// private sshd for scp and rsync over ssh on the same data, local copies that show the disk's
// own pace for the same bytes, a timed run of each copy, and the CPU the processes involved
// spent.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/trusted_pair.h"

namespace marn::bench {

// Where a send's time went, seen from outside the daemons: from the request to the first byte
// in a file below the receiver's folder, the data up to the receiver counting every byte, and
// from there to its "completed" (the writes made durable and the files put in place).
struct Phases {
  double before_first_byte = 0;
  double data = 0;
  double after_last_byte = 0;
};

struct Sample {
  double seconds = 0;
  double cpu_seconds = 0;          // both sides
  double sending_cpu_seconds = 0;  // of which the sending side's
  std::optional<Phases> phases;    // a marn send's only
  double load = 0;                 // the one-minute load average as the run ended
};

// The load averages over one, five and fifteen minutes.
struct LoadAverage {
  double one = 0;
  double five = 0;
  double fifteen = 0;
};
LoadAverage load_average();
// More runnable work than half the cores: copies over ssh slow down more than the daemons do
// then, which flatters the daemons in a side-by-side figure.
bool busy(const LoadAverage& load);

struct Case {
  std::string name;
  std::filesystem::path source;  // a file or a folder
  std::uint64_t bytes = 0;
};

// Where each side of a copy runs: its cores (none: any) and its network namespace (none: this
// one). The sending side is the daemon, scp or rsync that sends; the receiving side the
// receiving daemon and sshd with its sessions.
struct Sides {
  std::vector<int> sending_cores;
  std::vector<int> receiving_cores;
  std::string sending_netns;
  std::string receiving_netns;
};

// What the arguments both benchmarks take narrow a run to: "a" or "b" picks one case, "marn"
// leaves out scp and rsync, a number sets the runs.
struct Narrowing {
  std::string only_case;
  bool marn_only = false;
  int runs = 3;
};
// Takes `arg` into `n` when it is one of those arguments; false when it is not.
bool narrow(const std::string& arg, Narrowing& n);

// "4" or "4+5": the cores of one side.
std::vector<int> parse_cores(const std::string& text);
// Every thread of `pid` to run on `cores` only; threads it starts later inherit them.
void pin(pid_t pid, const std::vector<int>& cores);
double median(std::vector<double> v);
// The CPU seconds the threads of `pid` have spent so far (user and system).
double process_cpu_seconds(pid_t pid);
// Removes what a run left in `folder`, keeping the folders directly below it, and forces the
// removal to disk, so that the next run's flush carries only its own writes.
void empty_folder(const std::filesystem::path& folder);
// Forces the file system that holds `folder` to disk, as `sync -f` does; the seconds it took.
double sync_seconds(const std::filesystem::path& folder);
// `s` with the time of forcing `folder`'s file system to disk added: a copy that does not
// flush (scp, rsync), made durable as a receiver's "completed" is.
Sample synced(Sample s, const std::filesystem::path& folder);

// Local copies of `c` into `into` on the receiving side's cores, timed with their CPU: `cp`
// (`cp -r` for a folder) followed by `sync -f`, and for a file `dd` in 1 MiB direct writes with
// a final fdatasync. They are what the disk alone does with the same bytes, the reference a
// durable receive is measured against.
std::optional<Sample> cp_synced(const Case& c, const std::filesystem::path& into, const Sides& sides);
std::optional<Sample> dd_direct(const Case& c, const std::filesystem::path& into, const Sides& sides);

// A private sshd on the receiving side, at `address`, that lets this user in with a throw-away
// key, stopped with the object.
class LocalSshd {
public:
  LocalSshd(const std::filesystem::path& dir, const Sides& sides, const std::string& address = "127.0.0.1");
  ~LocalSshd();
  LocalSshd(const LocalSshd&) = delete;
  LocalSshd& operator=(const LocalSshd&) = delete;

  bool up() const { return up_; }

  // One copy of `c` into `into` on the receiving side, timed, with the CPU of the client and
  // of sshd's reaped session children; nothing when the copy failed or sshd is not up.
  std::optional<Sample> scp(const Case& c, const std::filesystem::path& into) const;
  std::optional<Sample> rsync(const Case& c, const std::filesystem::path& into) const;

private:
  std::vector<std::string> ssh_options() const;
  std::string target(const std::filesystem::path& path) const;
  // Runs a client program on the sending side; its exit status.
  int run(const std::vector<std::string>& argv, bool quiet = false) const;
  std::optional<Sample> timed(const std::vector<std::string>& argv) const;
  bool answers() const;

  std::filesystem::path dir_;
  Sides sides_;
  std::string address_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool up_ = false;
};

// One send of `c` from a to b, direct or through the send queue, timed from the request to the
// receiver's "completed"; nothing when it did not complete within `limit`.
std::optional<Sample> marn_send(marn::test::TrustedPair& pair, const Case& c, std::chrono::seconds limit,
                                bool queued = false);

}  // namespace marn::bench
