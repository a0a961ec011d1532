/*
 * Finds the IPv4 default gateway by parsing the kernel's text routing table. The file is read
 * whole and handed to a parser that works on text alone, so it also runs on any string. Each row
 * is split at blanks, its numbers are parsed strictly, and a row that fails a check is skipped
 * without ending the search.
 */
#include "daemon/platform/route.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace marn::route {
namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <typename T>
std::optional<T> parse_number(std::string_view text, int base) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character that is no digit, so the end check rejects "12x"; a
  // value too large for T comes back as an error in ec.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string format_ipv4(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::optional<Ipv4> gateway_from_proc_route(std::string_view text) {
  std::optional<Ipv4> best;
  std::uint64_t best_metric = 0;
  bool header = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Without a final newline this is one past the size, which ends the loop.
    pos = end + 1;
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      continue;
    }
    auto f = fields_of(line);
    if (f.size() < 8) continue;
    auto destination = parse_number<std::uint32_t>(f[1], 16);
    auto gateway = parse_number<std::uint32_t>(f[2], 16);
    auto flags = parse_number<unsigned>(f[3], 16);
    auto metric = parse_number<std::uint64_t>(f[6], 10);
    auto mask = parse_number<std::uint32_t>(f[7], 16);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0) continue;
    if ((*flags & kRouteUp) == 0 || (*flags & kRouteGateway) == 0 || *gateway == 0) continue;
    // Only a strictly lower metric replaces the best: with 600, 100, 100 the second row wins.
    if (best && *metric >= best_metric) continue;
    // The kernel prints the address as a number in host order of its network-order bytes.
    Ipv4 address;
    std::memcpy(address.data(), &*gateway, 4);
    best = address;
    best_metric = *metric;
  }
  return best;
}

std::optional<Ipv4> default_gateway_v4() {
  std::ifstream in("/proc/net/route", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return gateway_from_proc_route(text.str());
}

}  // namespace marn::route
