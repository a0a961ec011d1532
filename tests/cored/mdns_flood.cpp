// marn-test-mdns-flood <count> <ticks>: hostile announcements of the daemon's service type
// through the responder on DBUS_SYSTEM_BUS_ADDRESS, for the discovery suite. One instance
// ("Flapper") changes every 100 ms, withdrawn and announced again every 20th tick; at the 10th
// tick <count> more instances are announced at once (ten to an entry group), with names and
// TXT records that are outside input at its worst. It prints "established <count>" once the
// responder has announced them all, flaps <ticks> ticks more and prints "flapped", then waits
// to be killed. The ticks are counted from the burst's announcement, which a busy responder
// may take half a minute or more to finish, so that all of them come after it.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kType = "_ondrix-marn._udp";
constexpr const char* kFlapper = "Flapper (fl999999)";
constexpr int kPerGroup = 10;
constexpr int kBurstTick = 10;
// How long the burst may take to be announced: 60 s, as long as the suite waits for it.
constexpr int kEstablishTicks = 600;

std::string short_id(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "fl%06d", i);
  return text;
}

// Names with control characters, path pieces and escapes; every one ends in its short id.
std::string name_of(int i) {
  static const char* const kTails[] = {" \x1b[31mred", " line\nbreak", " ../../etc/passwd", " back\\slash.dot",
                                       " \x07\x7f"};
  return "Flood" + std::to_string(i) + kTails[i % 5] + " (" + short_id(i) + ")";
}

// Mostly proper records, one in ten with each kind of fault: a repeated id (the first
// counts), a protocol version out of range, an over-long value that is not UTF-8, the key in
// capitals, an id that is not one.
AvahiStringList* txt_of(int i) {
  const std::string id = "id=" + short_id(i);
  AvahiStringList* txt = nullptr;
  switch (i % 10) {
    case 1: txt = avahi_string_list_new(id.c_str(), "id=zzzzzzzz", "pv=1", nullptr); break;
    case 2: txt = avahi_string_list_new(id.c_str(), "pv=99999999999999999999", nullptr); break;
    case 3: {
      std::string junk = "x=" + std::string(200, 'j') + "\xff\xfe\x1b";
      txt = avahi_string_list_new(id.c_str(), "pv=1", nullptr);
      txt = avahi_string_list_add_arbitrary(txt, reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
      break;
    }
    case 4: txt = avahi_string_list_new(("ID=" + short_id(i)).c_str(), "PV=1", nullptr); break;
    case 5: txt = avahi_string_list_new("id=NOTANID!", "pv=1", nullptr); break;
    default: txt = avahi_string_list_new(id.c_str(), "pv=1", nullptr); break;
  }
  return txt;
}

struct Flood {
  int count = 0;
  AvahiSimplePoll* poll = nullptr;
  AvahiClient* client = nullptr;
  std::vector<AvahiEntryGroup*> groups;
  int established = 0;
  bool failed = false;
  AvahiEntryGroup* flapper = nullptr;
};

void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
  auto* flood = static_cast<Flood*>(data);
  if (group == flood->flapper) return;
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) ++flood->established;
  if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    std::printf("group failed: %s\n", avahi_strerror(avahi_client_errno(flood->client)));
    flood->failed = true;
  }
}

void on_client(AvahiClient* client, AvahiClientState state, void* data) {
  auto* flood = static_cast<Flood*>(data);
  if (state == AVAHI_CLIENT_FAILURE) {
    std::printf("client failed: %s\n", avahi_strerror(avahi_client_errno(client)));
    flood->failed = true;
  }
}

bool add_flapper(Flood& flood, int tick) {
  AvahiStringList* txt = avahi_string_list_new("id=fl999999", ("n=" + std::to_string(tick)).c_str(), nullptr);
  const int added = avahi_entry_group_add_service_strlst(flood.flapper, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                         static_cast<AvahiPublishFlags>(0), kFlapper, kType, nullptr,
                                                         nullptr, 4999, txt);
  avahi_string_list_free(txt);
  return added == AVAHI_OK && avahi_entry_group_commit(flood.flapper) == AVAHI_OK;
}

// Iterates the poll until `until` (or a failure).
void run_until(Flood& flood, Clock::time_point until) {
  while (!flood.failed && Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (avahi_simple_poll_iterate(flood.poll, static_cast<int>(std::max<long long>(left, 1))) != 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Flood flood;
  flood.count = std::atoi(argv[1]);
  const int ticks = std::atoi(argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  flood.poll = avahi_simple_poll_new();
  int error = 0;
  flood.client = avahi_client_new(avahi_simple_poll_get(flood.poll), static_cast<AvahiClientFlags>(0), &on_client,
                                  &flood, &error);
  if (!flood.client) {
    std::printf("no responder: %s\n", avahi_strerror(error));
    return 1;
  }
  const int group_count = (flood.count + kPerGroup - 1) / kPerGroup;
  for (int g = 0; g < group_count; ++g) {
    AvahiEntryGroup* group = avahi_entry_group_new(flood.client, &on_group, &flood);
    if (!group) return 1;
    for (int i = g * kPerGroup; i < std::min(flood.count, (g + 1) * kPerGroup); ++i) {
      AvahiStringList* txt = txt_of(i);
      const int added = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             static_cast<AvahiPublishFlags>(0), name_of(i).c_str(),
                                                             kType, nullptr, nullptr, 4000 + i, txt);
      avahi_string_list_free(txt);
      if (added != AVAHI_OK) {
        std::printf("not added %d: %s\n", i, avahi_strerror(added));
        return 1;
      }
    }
    flood.groups.push_back(group);
  }
  flood.flapper = avahi_entry_group_new(flood.client, &on_group, &flood);
  if (!flood.flapper || !add_flapper(flood, 0)) return 1;
  bool told = false;
  int counted = 0;
  Clock::time_point next = Clock::now();
  for (int tick = 1; counted < ticks && !flood.failed; ++tick) {
    next += std::chrono::milliseconds(100);
    run_until(flood, next);
    // Committed together: the responder probes and announces them as one burst.
    if (tick == kBurstTick) {
      for (AvahiEntryGroup* group : flood.groups) avahi_entry_group_commit(group);
    }
    if (!told && flood.established == group_count) {
      std::printf("established %d\n", flood.count);
      told = true;
    }
    if (told) {
      ++counted;
    } else if (tick > kBurstTick + kEstablishTicks) {
      break;
    }
    if (tick % 20 == 0) {
      avahi_entry_group_reset(flood.flapper);
      (void)add_flapper(flood, tick);
    } else {
      // A record still being probed is not changed; the next tick tries again.
      AvahiStringList* txt = avahi_string_list_new("id=fl999999", ("n=" + std::to_string(tick)).c_str(), nullptr);
      (void)avahi_entry_group_update_service_txt_strlst(flood.flapper, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                        static_cast<AvahiPublishFlags>(0), kFlapper, kType, nullptr,
                                                        txt);
      avahi_string_list_free(txt);
    }
  }
  if (!told) std::printf("established only %d of %d groups\n", flood.established, group_count);
  std::printf("flapped\n");
  // Until killed; bounded all the same.
  run_until(flood, Clock::now() + std::chrono::minutes(10));
  avahi_client_free(flood.client);
  avahi_simple_poll_free(flood.poll);
  return 0;
}
