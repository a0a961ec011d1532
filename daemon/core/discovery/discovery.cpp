/*
 * Announces this device over mDNS and turns what the responder reports about others into a sorted
 * list of nearby devices. The responder's callbacks only put events into a Mailbox; a thread of
 * its own takes them in batches, applies them to a NearbyMap that it alone holds, and calls the
 * sink. Callbacks and thread share ownership of the mailbox, so it can outlive the Discovery
 * object. The thread must run before the responder starts, and shutdown goes the other way:
 * responder, mailbox, thread.
 */
#include "daemon/core/discovery/discovery.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "daemon/base/utf8.h"

namespace marn::discovery {
namespace {

// Counts decoded characters, whereas kMaxDnsLabel is the DNS limit of 63 bytes for one label.
constexpr std::size_t kLabelChars = 64;
constexpr std::size_t kMaxDnsLabel = 63;
constexpr std::size_t kShortIdLength = 8;

// Changes A to Z only, so the locale has no influence and the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not matched again: four
  // backslashes become two, not one.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// The key's first item: a repeated key counts once, as DNS-SD says.
const mdns::TxtItem* txt_find(const std::vector<mdns::TxtItem>& txt, std::string_view key) {
  for (const mdns::TxtItem& item : txt) {
    // Only the item's key is lowered, so callers must pass `key` in lower case.
    if (ascii_lower(item.key) == key) return &item;
  }
  return nullptr;
}

bool is_short_id(std::string_view text) {
  return text.size() == kShortIdLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Returns 0 for a version that is missing or unreadable. "3" and "+3" give 3; "", "3x", "-1" and
// "4294967296" give 0.
std::uint32_t protocol_of(const mdns::TxtItem* item) {
  if (!item || !item->value) return 0;
  std::string_view text = *item->value;
  // std::from_chars does not accept a leading plus sign itself.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

AddrPort addr_of(const mdns::Address& address, std::uint16_t port) {
  if (!address.v6) return AddrPort::v4({address.ip[0], address.ip[1], address.ip[2], address.ip[3]}, port);
  AddrPort out = AddrPort::v6(address.ip, port);
  // A link-local address can exist on several links at once and is usable only together with its
  // interface; other addresses need no scope.
  if (diag::classify(out) == diag::AddressKind::link_local) out.scope_id = address.interface_index;
  return out;
}

void sort_by_rank(std::vector<AddrPort>& addresses) {
  std::stable_sort(addresses.begin(), addresses.end(),
                   [](const AddrPort& a, const AddrPort& b) { return address_rank(a) < address_rank(b); });
}

// Runs until close() makes take() return nothing. The sink is called on this thread, after take()
// has released the mailbox lock, so a slow sink does not hold up put().
void browse_loop(std::shared_ptr<Mailbox> mailbox, NearbyMap map, Sink sink) {
  ::pthread_setname_np(::pthread_self(), "marn-mdns-browse");
  while (std::optional<Mailbox::Taken> taken = mailbox->take()) {
    // The state first: a browse that has begun is reported before what it found.
    if (taken->state && sink.state) sink.state(*taken->state);
    bool changed = false;
    // apply() stands on the left so that it runs for each event; with `changed` first, the events
    // after the first change would be skipped.
    for (const mdns::BrowseEvent& event : taken->events) changed = map.apply(event) || changed;
    // One list for the whole batch, however many events changed it.
    if (changed && sink.found) sink.found(map.list());
  }
}

}  // namespace

std::string instance_label(std::string_view full_name, std::string_view short_id) {
  std::string label(full_name);
  const std::string suffix = "." + std::string(kServiceTypeFull);
  if (label.ends_with(suffix)) label.resize(label.size() - suffix.size());
  replace_all(label, "\\.", ".");
  replace_all(label, "\\\\", "\\");
  const std::string own = " (" + std::string(short_id) + ")";
  // Removes the tail that instance_name() adds: "Desk (ab12cd34)" becomes "Desk". A tail with a
  // different id stays part of the name.
  if (label.ends_with(own)) label.resize(label.size() - own.size());
  // Network bytes: made valid first, so that characters can be counted.
  const std::string text = utf8::replace_invalid(label);
  std::string out;
  std::size_t kept = 0;
  // Control characters are dropped without using up the limit, and whole characters are copied, so
  // the cut at 64 does not split one.
  for (std::size_t pos = 0; pos < text.size() && kept < kLabelChars;) {
    const utf8::Decoded step = utf8::decode_at(text, pos);
    if (!is_control(step.scalar)) {
      out.append(text, pos, step.length);
      ++kept;
    }
    pos += step.length;
  }
  // A name with nothing printable left is shown as the short id.
  return out.empty() ? std::string(short_id) : out;
}

// Lower comes first: IPv4 0, IPv6 1, link-local IPv6 2.
int address_rank(const AddrPort& address) {
  if (address.family == AddrPort::Family::v4) return 0;
  return diag::classify(address) == diag::AddressKind::link_local ? 2 : 1;
}

bool is_virtual_interface(std::string_view interface_name) {
  static constexpr std::string_view kPrefixes[] = {"docker", "veth",      "virbr", "br-",   "tun",     "tap",  "utun",
                                                   "wg",     "tailscale", "zt",    "vmnet", "vboxnet", "vnic", "awdl",
                                                   "llw",    "anpi",      "ipsec", "ppp",   "gif",     "stf"};
  if (interface_name.empty()) return false;
  const std::string name = ascii_lower(interface_name);
  // Matches the start of the name in any case: "wg0" and "WG-home" are virtual, "eth0" is not.
  // start() hands the same test to the responder, so announcing and address listing leave out the
  // same interfaces.
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

std::vector<AddrPort> usable_addresses(const std::vector<diag::ListedAddress>& listed, std::uint16_t port) {
  std::vector<AddrPort> out;
  for (const diag::ListedAddress& entry : listed) {
    const diag::AddressKind kind = diag::classify(entry.address);
    if (kind == diag::AddressKind::loopback || kind == diag::AddressKind::link_local) continue;
    if (is_virtual_interface(entry.interface)) continue;
    AddrPort address = entry.address;
    address.port = port;
    // Cleared before the search below, so that the same address listed with different scopes
    // counts as one.
    address.scope_id = 0;
    // Each address once, even when two interfaces list it.
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  sort_by_rank(out);
  return out;
}

std::vector<AddrPort> local_addresses(std::uint16_t port) { return usable_addresses(diag::listed_addresses(), port); }

std::string instance_name(std::string_view device_name, std::string_view short_id) {
  const std::string tail = " (" + std::string(short_id) + ")";
  // The tail is kept whole and the device name gives way: an id of 8 characters makes a tail of 11
  // bytes and leaves 52. A tail beyond the limit gives 0 instead of an unsigned wrap.
  const std::size_t room = kMaxDnsLabel > tail.size() ? kMaxDnsLabel - tail.size() : 0;
  return std::string(utf8::cut_to(device_name, room)) + tail;
}

std::optional<records::NearbyDevice> read_resolved(const mdns::Resolved& resolved, std::string_view own_short_id) {
  const mdns::TxtItem* id = txt_find(resolved.txt, "id");
  // The id must be exactly 8 characters of 0-9 and a-z. This device's own id is turned away too,
  // as its announcement can come back to it.
  if (!id || !id->value || !is_short_id(*id->value) || *id->value == own_short_id) return std::nullopt;
  records::NearbyDevice device;
  device.short_id = *id->value;
  device.protocol = protocol_of(txt_find(resolved.txt, "pv"));
  for (const mdns::Address& address : resolved.addresses) device.addresses.push_back(addr_of(address, resolved.port));
  sort_by_rank(device.addresses);
  device.addresses.erase(std::unique(device.addresses.begin(), device.addresses.end()), device.addresses.end());
  device.name = instance_label(resolved.full_name, device.short_id);
  return device;
}

// Returns whether the list should be reported again. Resolving a known instance once more returns
// true even when its data is the same.
bool NearbyMap::apply(const mdns::BrowseEvent& event) {
  if (const auto* removed = std::get_if<mdns::Removed>(&event)) return entries_.erase(removed->full_name) > 0;
  const auto& resolved = std::get<mdns::Resolved>(event);
  auto device = read_resolved(resolved, own_);
  if (!device) return false;
  // A full map refuses new names only; instances already in it are still updated.
  if (entries_.size() >= kMaxNearby && !entries_.contains(resolved.full_name)) return false;
  entries_.insert_or_assign(resolved.full_name, std::move(*device));
  return true;
}

std::vector<records::NearbyDevice> NearbyMap::list() const {
  std::vector<records::NearbyDevice> out;
  out.reserve(entries_.size());
  for (const auto& [name, device] : entries_) out.push_back(device);
  std::stable_sort(out.begin(), out.end(), records::nearby_before);
  return out;
}

// Keeps just the latest event for each instance, so a slow taker finds one event per name, not a
// backlog.
void Mailbox::put(mdns::BrowseEvent event) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (const auto* removed = std::get_if<mdns::Removed>(&event)) {
      // An instance the taker never had leaves nothing to tell.
      if (!given_.contains(removed->full_name)) {
        waiting_.erase(removed->full_name);
        return;
      }
    }
    // The name is copied out first because the event that holds it is moved on the next line.
    std::string name = std::visit([](const auto& e) { return e.full_name; }, event);
    waiting_.insert_or_assign(std::move(name), std::move(event));
  }
  ready_.notify_one();
}

void Mailbox::put(mdns::State state) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Only the newest state waits; one that was not taken in time is overwritten.
    state_ = std::move(state);
  }
  ready_.notify_one();
}

std::optional<Mailbox::Taken> Mailbox::take() {
  std::unique_lock lock(mu_);
  ready_.wait(lock, [&] { return closed_ || !waiting_.empty() || state_; });
  // Closing wins over anything still waiting.
  if (closed_) return std::nullopt;
  Taken out;
  out.events.reserve(waiting_.size());
  // given_ records which instances the taker holds after this batch, and put() relies on that to
  // drop removals nobody needs. There is one event per name, so the order within the batch does
  // not matter.
  for (auto& [name, event] : waiting_) {
    if (std::holds_alternative<mdns::Resolved>(event)) {
      given_.insert(name);
    } else {
      given_.erase(name);
    }
    out.events.push_back(std::move(event));
  }
  waiting_.clear();
  // Moving alone would leave the optional engaged, and the next wait would return at once; the
  // exchange empties it.
  out.state = std::exchange(state_, std::nullopt);
  return out;
}

void Mailbox::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    waiting_.clear();
    given_.clear();
    state_.reset();
  }
  ready_.notify_all();
}

Expected<std::unique_ptr<Discovery>, std::string> Discovery::start(const StartParams& params, Sink sink) {
  std::unique_ptr<Discovery> discovery(new Discovery());
  auto mailbox = std::make_shared<Mailbox>();

  mdns::Options options;
  options.service_type = std::string(kServiceType);
  options.browse = params.browse;
  options.exclude_interface = [](std::string_view name) { return is_virtual_interface(name); };
  options.max_instances = 2 * kMaxNearby;
  if (params.announce) {
    mdns::Announcement announcement;
    announcement.instance_name = instance_name(params.device_name, params.short_id);
    announcement.host_name = "marn-" + params.short_id;
    announcement.port = params.port;
    announcement.txt = {{"id", params.short_id}, {"pv", std::to_string(params.protocol)}};
    discovery->full_name_ = mdns::full_name(announcement.instance_name, kServiceType);
    options.announce = std::move(announcement);
  }
  mdns::Callbacks callbacks{.browse = [mailbox](mdns::BrowseEvent event) { mailbox->put(std::move(event)); },
                            .state = [mailbox](mdns::State state) { mailbox->put(std::move(state)); }};

  // The thread first: the responder may report while it starts.
  discovery->mailbox_ = mailbox;
  try {
    discovery->thread_ = std::thread(browse_loop, mailbox, NearbyMap(params.short_id), std::move(sink));
  } catch (const std::system_error& e) {
    return std::string("starting the browse thread: ") + e.what();
  }
  auto responder = mdns::Responder::start(std::move(options), std::move(callbacks));
  // Returning here destroys `discovery`, whose destructor closes the mailbox and waits for the
  // thread started above.
  if (!responder) return std::move(responder).error();
  discovery->responder_ = std::move(*responder);
  return discovery;
}

Discovery::~Discovery() {
  // Goes first, so that its reports end before the mailbox closes. A late put() would find closed_
  // set and be ignored.
  responder_.reset();
  if (mailbox_) mailbox_->close();
  if (!thread_.joinable()) return;
  // The last holder of the node may let go on the browse thread itself; it ends on its own
  // then, touching only the mailbox it shares.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself; join() would fail with an error here.
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace marn::discovery
