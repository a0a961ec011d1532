// The readers of request parameters and the keys of "update_settings".
#include "daemon/cored/params.h"

#include <string>

#include <gtest/gtest.h>

#include "daemon/cored/settings_params.h"

namespace marn::test {
namespace {

using namespace control;

// Parses a JSON text and keeps the document, so a case can hand its root element to a reader. The
// parse result is dereferenced without a check, so the text must be valid JSON: a case may hold
// wrong values, but never broken syntax. The tests keep the object in a local variable while they
// use the root.
struct Params {
  explicit Params(std::string_view text) : doc(*json::parse(text)) {}
  json::Element root() const { return doc.root(); }
  json::Document doc;
};

// The message of a refusal, or "ok".
template <typename T>
std::string outcome(const Result<T>& r) {
  if (r) return "ok";
  // An expectation rather than an assertion, because this function returns a value and ASSERT_
  // macros only work in functions returning void. A wrong code is recorded as a failure and the
  // message is still returned for the caller to compare.
  EXPECT_EQ(r.error().code, ErrorCode::invalid_request);
  return r.error().message;
}

// A text that device_param accepts as a device id, 52 characters long. The table below cuts it to
// 51 to get one that is refused.
constexpr std::string_view kId = "aeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaqcaibaeaq";

// The readers return different types, so each lambda below turns its reader's result into one
// text, and a single table can hold them all. Those built on outcome() give "ok" without showing
// the value read, and also check the error code; the others show something of the value but
// compare only the message of a refusal.
TEST(Params, EachReaderAcceptsAndRefusesAsDocumented) {
  struct Case {
    std::string params;
    std::function<std::string(const json::Element&)> read;
    std::string expected;
  };
  auto str = [](const json::Element& p) { return outcome(str_param(p, "name")); };
  auto boolean = [](const json::Element& p) { return outcome(bool_param(p, "flag")); };
  // Three layers are unwrapped in turn: the result, whether the key was there, and the flag
  // itself. A missing key gives "none", while an explicit null is refused, so the two must not be
  // treated alike.
  auto flag = [](const json::Element& p) {
    auto r = flag_setting(p, "flag");
    return r ? (*r ? (**r ? "true" : "false") : "none") : r.error().message;
  };
  // Here a missing key and null both succeed but mean different things: "given" is false for the
  // first, and true with no value for the second. Merging them would turn a request that leaves
  // the setting alone into one that clears it.
  auto text = [](const json::Element& p) {
    auto r = text_setting(p, "t");
    if (!r) return r.error().message;
    return !r->given ? std::string("unchanged") : r->value ? "set " + *r->value : std::string("cleared");
  };
  auto seconds = [](const json::Element& p) {
    auto r = seconds_param(p);
    return r ? (*r ? std::to_string(**r) : "none") : r.error().message;
  };
  auto device = [](const json::Element& p) { return outcome(device_param(p)); };
  // Only the number of ids is shown. The same id sent in both "device_id" and "device_ids" counts
  // as 2, so the reader does not drop duplicates.
  auto devices = [](const json::Element& p) {
    auto r = devices_param(p);
    return r ? std::to_string(r->size()) : r.error().message;
  };
  // The reader accepts a single word, so a present value is shown as "clipboard" without looking
  // at it.
  auto origin = [](const json::Element& p) {
    auto r = origin_param(p);
    return r ? (*r ? "clipboard" : "none") : r.error().message;
  };
  auto addresses = [](const json::Element& p) {
    auto r = addresses_param(p, "a");
    return r ? (*r ? std::to_string((*r)->size()) : "none") : r.error().message;
  };
  const std::string id = std::string(kId);
  // Some rows fix less obvious rules: spaces around a device id are tolerated; with both device
  // keys wrong, "device_id" is reported first; an IPv6 address needs brackets, since in "::1:6"
  // the port cannot be told from the address. The scoped rows depend on the machine: an interface
  // "lo" must exist and "nope9" must not.
  const std::vector<Case> cases = {
      {R"({"name":"x"})", str, "ok"},
      {R"({"name":null})", str, "missing text parameter \"name\""},
      {R"({"name":1})", str, "missing text parameter \"name\""},
      {R"(["name"])", str, "missing text parameter \"name\""},
      {R"(5)", str, "missing text parameter \"name\""},
      {R"({"flag":true})", boolean, "ok"},
      {R"({"flag":"true"})", boolean, "missing true/false parameter \"flag\""},
      {R"({})", flag, "none"},
      {R"([1])", flag, "none"},
      {R"({"flag":false})", flag, "false"},
      {R"({"flag":null})", flag, "\"flag\" must be true or false"},
      {R"({})", text, "unchanged"},
      {R"({"t":null})", text, "cleared"},
      {R"({"t":"a"})", text, "set a"},
      {R"({"t":1})", text, "\"t\" must be text or null"},
      {R"({"seconds":600})", seconds, "600"},
      {R"({"seconds":null})", seconds, "none"},
      {R"({"seconds":-5})", seconds, "\"seconds\" must be a whole number"},
      {R"({"seconds":60.0})", seconds, "60"},
      {R"({"seconds":60.5})", seconds, "\"seconds\" must be a whole number"},
      {R"({"seconds":"60"})", seconds, "\"seconds\" must be a whole number"},
      {R"({"device_id":" )" + id + R"( "})", device, "ok"},
      {R"({"device_id":")" + id.substr(0, 51) + R"("})", device, "\"device_id\" is not a device id"},
      {R"({"device_id":5})", device, "missing text parameter \"device_id\""},
      {R"({"device_id":null,"device_ids":[")" + id + R"("]})", devices, "1"},
      {R"({"device_id":")" + id + R"(","device_ids":[")" + id + R"("]})", devices, "2"},
      {R"({})", devices, "missing \"device_id\" or \"device_ids\""},
      {R"({"device_ids":[]})", devices, "missing \"device_id\" or \"device_ids\""},
      {R"({"device_ids":"x"})", devices, "\"device_ids\" must be a list"},
      {R"({"device_ids":[1]})", devices, "\"device_ids\" must be a list of device ids"},
      {R"({"device_id":"bad","device_ids":[1]})", devices, "\"device_id\" is not a device id"},
      {R"({"origin":"clipboard"})", origin, "clipboard"},
      {R"({"origin":null})", origin, "none"},
      {R"({"origin":"Clipboard"})", origin, "\"origin\" must be \"clipboard\""},
      {R"({"a":null})", addresses, "none"},
      {R"({"a":["1.2.3.4:5","[::1]:6","[fe80::1%lo]:7"]})", addresses, "3"},
      {R"({"a":"1.2.3.4:5"})", addresses, "\"a\" must be a list"},
      {R"({"a":[5]})", addresses, "\"a\" must be a list of texts"},
      {R"({"a":["::1:6"]})", addresses, "\"::1:6\" is not an address with a port"},
      {R"({"a":["[fe80::1%nope9]:7"]})", addresses,
       "\"nope9\" in \"[fe80::1%nope9]:7\" is not a network interface of this computer"},
      {R"({"a":["[fe80::zz%lo]:7"]})", addresses, "\"[fe80::zz%lo]:7\" is not an address with a port"},
  };
  for (const Case& c : cases) {
    Params p(c.params);
    EXPECT_EQ(c.read(p.root()), c.expected) << c.params;
  }
}

// The application writes whole numbers of 9e15 and more with a fraction; what counts is the
// exact value of the text, never its nearest double.
TEST(Params, AWholeNumberMayBeWrittenInFloatingForm) {
  struct Case {
    std::string_view number;
    // Empty when the number is negative, has a fraction left, does not fit in 64 bits, or is not a
    // number at all.
    std::optional<std::uint64_t> value;
  };
  // The limits are tested from both sides: 18446744073709551615 is 2^64 - 1 and is taken, one more
  // is refused. "600e-1" is whole although its exponent is negative. "-1e-400" would round to
  // minus zero as a double and pass like "-0.0", so it shows that the text is what gets judged.
  // The exponent in "1e-99999999999999999999" does not fit in 64 bits itself and must still give a
  // plain refusal.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"-0.0", 0},
      {"0e-5", 0},
      {"60.0", 60},
      {"6e1", 60},
      {"6E+1", 60},
      {"600e-1", 60},
      {"9000000000000000.0", 9'000'000'000'000'000},
      {"9e15", 9'000'000'000'000'000},
      {"9.007199254740993e15", 9'007'199'254'740'993},  // no double holds it
      {"18446744073709551615.000", 18'446'744'073'709'551'615u},
      {"1.8446744073709551615e19", 18'446'744'073'709'551'615u},
      {"18446744073709551616.0", std::nullopt},
      {"1.8446744073709551616e19", std::nullopt},
      {"1e20", std::nullopt},
      {"0.5", std::nullopt},
      {"60.000001", std::nullopt},
      {"1e-1", std::nullopt},
      {"1e-99999999999999999999", std::nullopt},
      {"-1.0", std::nullopt},
      {"-1", std::nullopt},
      {"-1e-400", std::nullopt},
      {"\"60\"", std::nullopt},
  };
  for (const auto& c : cases) {
    Params p(std::string(c.number));
    EXPECT_EQ(whole_number(p.root()), c.value) << c.number;
  }
}

// Relies on Linux giving the loopback interface index 1. The port is compared as a plain 7, so it
// is held in host byte order.
TEST(Params, AScopedAddressCarriesTheInterfaceIndex) {
  auto parsed = address("[fe80::1%lo]:7");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scope_id, 1u);
  EXPECT_EQ(parsed->port, 7);
}

TEST(SettingsParams, EveryKeyRefusesAWrongValueWithItsMessage) {
  struct Case {
    std::string params;
    std::string message;
  };
  // A row needs a value its key really refuses: null serves where only true or false is allowed,
  // but "lan_browse" and the byte limits accept null and get another wrong value. 4294967296 is
  // 2^32, one more than 32 bits hold, and is refused with the same message as a value that is no
  // number. In the last row "lan_visible" is good, so the foreign keys are reached, and "Zed"
  // comes first because capitals sort before small letters in bytes.
  const std::vector<Case> cases = {
      {R"({"device_name":null})", "\"device_name\" must be text"},
      {R"({"lan_visible":null})", "\"lan_visible\" must be true or false"},
      {R"({"lan_browse":1})", "\"lan_browse\" must be true, false or null"},
      {R"({"listen_port":70000})", "\"listen_port\" must be 0 to 65535"},
      {R"({"listen_port":null})", "\"listen_port\" must be 0 to 65535"},
      {R"({"approval_window_secs":4294967296})", "\"approval_window_secs\" must be a whole number"},
      {R"({"download_dir":5})", "\"download_dir\" must be text or null"},
      {R"({"download_dir":"relative"})", "the destination must be an absolute path"},
      {R"({"pairing_service_enabled":"yes"})", "\"pairing_service_enabled\" must be true or false"},
      {R"({"pairing_service_url":1})", "\"pairing_service_url\" must be text or null"},
      {R"({"reflector_address":[]})", "\"reflector_address\" must be text or null"},
      {R"({"internet_reachable":null})", "\"internet_reachable\" must be true or false"},
      {R"({"check_interval":"2h"})", "\"check_interval\" must be \"10m\", \"1h\", \"12h\" or \"24h\""},
      {R"({"queue_retention":"1d"})", "\"queue_retention\" must be \"until_delivered\", \"24h\", \"7d\" or \"30d\""},
      {R"({"collision_rule":"Rename"})", "\"collision_rule\" must be \"rename\", \"skip\" or \"overwrite\""},
      {R"({"preserve_mtime":0})", "\"preserve_mtime\" must be true or false"},
      {R"({"keep_partial_on_cancel":0})", "\"keep_partial_on_cancel\" must be true or false"},
      {R"({"send_limit_bps":-1})", "\"send_limit_bps\" must be a whole number of bytes per second, or null"},
      {R"({"receive_limit_bps":1.5})", "\"receive_limit_bps\" must be a whole number of bytes per second, or null"},
      {R"({"max_parallel_transfers":"4"})", "\"max_parallel_transfers\" must be a whole number"},
      {R"({"port_mapping_enabled":null})", "\"port_mapping_enabled\" must be true or false"},
      {R"({"ask_before_receiving":null})", "\"ask_before_receiving\" must be true or false"},
      {R"({"auto_accept_trusted":null})", "\"auto_accept_trusted\" must be true or false"},
      {R"({"auto_accept_text":null})", "\"auto_accept_text\" must be true or false"},
      {R"({"open_folder_after_receive":null})", "\"open_folder_after_receive\" must be true or false"},
      {R"({"auto_accept_max_bytes":"1"})", "\"auto_accept_max_bytes\" must be a whole number of bytes, or null"},
      {R"({"auto_accept_budget_bytes":-2})", "\"auto_accept_budget_bytes\" must be a whole number of bytes, or null"},
      {R"({"history_retention":"1y"})",
       "\"history_retention\" must be \"off\", \"7d\", \"30d\", \"90d\" or \"forever\""},
      {R"({"history_text_excerpt":null})", "\"history_text_excerpt\" must be true or false"},
      {R"({"guest_resume_window_secs":-1})", "\"guest_resume_window_secs\" must be a whole number"},
      {R"({"history_clear_confirmed":null})", "\"history_clear_confirmed\" must be true or false"},
      // A bad value is reported before a foreign key; foreign keys in byte order.
      {R"({"zzz":1,"listen_port":"x"})", "\"listen_port\" must be 0 to 65535"},
      {R"({"zzz":1,"Zed":2,"lan_visible":true})", "unknown setting \"Zed\""},
  };
  for (const Case& c : cases) {
    Params p(c.params);
    auto read = read_settings_change(p.root(), 0);
    // Stops the test at a row that is wrongly accepted, because the next line reads an error that
    // would not be there.
    ASSERT_FALSE(read) << c.params;
    EXPECT_EQ(read.error().message, c.message) << c.params;
  }
}

TEST(SettingsParams, GoodValuesGiveOneEditEach) {
  Params p(R"({"device_name":"n","lan_browse":null,"listen_port":0,"send_limit_bps":null,"check_interval":"24h",
              "history_clear_confirmed":false})");
  auto read = read_settings_change(p.root(), 0);
  ASSERT_TRUE(read) << read.error().message;
  // Six keys give six edits: the nulls count, and so does "history_clear_confirmed": false.
  EXPECT_EQ(read->size(), 6u);
  store::Settings s;
  // Both are set beforehand so that the nulls have something to clear; otherwise the checks below
  // could pass without the edits doing their work.
  s.lan_browse = true;
  s.send_limit_bps = 5;
  // Reading only collects the changes; the settings stay as they are until the edits are called on
  // them.
  for (auto& edit : *read) edit(s);
  EXPECT_EQ(s.device_name, "n");
  EXPECT_FALSE(s.lan_browse);
  EXPECT_EQ(s.listen_port, 0);
  EXPECT_FALSE(s.send_limit_bps);
  EXPECT_EQ(s.check_interval, store::CheckInterval::hours_24);
}

// What the application writes back after reading a large setting: whole numbers of 9e15
// and more come with a fraction.
TEST(SettingsParams, LargeWholeNumbersInFloatingFormAreTaken) {
  // 1.5e16 has a fraction in its digits but is the whole number 15000000000000000. The port shows
  // that small numbers with a narrower range are taken in this form too.
  Params p(R"({"auto_accept_max_bytes":9000000000000000.0,"auto_accept_budget_bytes":1.5e16,
              "listen_port":47470.0})");
  auto read = read_settings_change(p.root(), 0);
  ASSERT_TRUE(read) << read.error().message;
  store::Settings s;
  for (auto& edit : *read) edit(s);
  EXPECT_EQ(s.auto_accept_max_bytes, 9'000'000'000'000'000u);
  EXPECT_EQ(s.auto_accept_budget_bytes, 15'000'000'000'000'000u);
  EXPECT_EQ(s.listen_port, 47470);
}

TEST(SettingsParams, SwitchingAFullHistoryOffNeedsConsent) {
  const std::string consent =
      "switching the history off deletes it: ask the user, then send \"history_clear_confirmed\": true with it";
  struct Case {
    std::string params;
    // Passed as the second argument of read_settings_change. With 0 there is nothing to delete, so
    // switching off needs no consent; from 1 on it does.
    std::size_t history;
    std::string expected;
  };
  // The two "bogus" rows differ only in the history count: with 1 the missing consent is reported,
  // with 0 that check passes and the unknown key comes to light. A confirmation sent as false
  // counts as none, and "7d" needs no consent even with a history of 3.
  const std::vector<Case> cases = {
      {R"({"history_retention":"off"})", 1, consent},
      {R"({"history_retention":"off","history_clear_confirmed":false})", 3, consent},
      {R"({"history_retention":"off","history_clear_confirmed":true})", 3, "ok"},
      {R"({"history_retention":"off"})", 0, "ok"},
      {R"({"history_retention":"7d"})", 3, "ok"},
      // Consent is asked before keys outside the table are looked at.
      {R"({"history_retention":"off","bogus":1})", 1, consent},
      {R"({"history_retention":"off","bogus":1})", 0, "unknown setting \"bogus\""},
  };
  for (const Case& c : cases) {
    Params p(c.params);
    EXPECT_EQ(outcome(read_settings_change(p.root(), c.history)), c.expected) << c.params;
  }
}

}  // namespace
}  // namespace marn::test
