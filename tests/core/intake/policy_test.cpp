/*
 * Checks how an offer is decided: accepted into a folder, accepted as text, or put to the user
 * with a reason. The decision is a function of the settings, the device's own rule, whether the
 * sender is a guest, whether the offer is text, its size and the bytes already used. One table
 * covers the approval rules with small sizes, and two further tests vary the folder and the limits
 * with the approval rules held open.
 */
#include "daemon/core/intake/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marn::intake {

// The folder is printed only for accept and the reason only for ask, the kinds they belong to.
void PrintTo(const ReceiveDecision& d, std::ostream* os) {
  switch (d.kind) {
    case ReceiveDecision::Kind::accept: *os << "accept into " << d.folder; break;
    case ReceiveDecision::Kind::accept_text: *os << "accept text"; break;
    case ReceiveDecision::Kind::ask: *os << "ask: " << name_of(d.reason); break;
  }
}

namespace {

constexpr std::uint64_t GiB = 1'073'741'824;
const std::filesystem::path kDownloads = "/home/u/Downloads/Ondrix Marn";
// It differs from kDownloads so that a test can tell which of the two sources supplied the folder.
const std::filesystem::path kDeviceDir = "/srv/from-laptop";

enum class Policy { automatic, ask, follow_settings };

// Turns the three policies into two flags: automatic gives false and true, ask gives true and
// true, follow_settings gives true and false. In the last case require_approval is set but not
// explicit, and the table shows that the settings then decide.
identity::TrustedDevice device_with(Policy policy, std::optional<std::filesystem::path> dir = std::nullopt) {
  identity::TrustedDevice d;
  d.require_approval = policy != Policy::automatic;
  d.approval_explicit = policy != Policy::follow_settings;
  d.receive_dir = std::move(dir);
  return d;
}

// A row of the decision table; the members from policy to is_text are the inputs in the order the
// rows list them.
struct Case {
  std::string what;
  Policy policy;
  bool ask_before_receiving;
  bool auto_accept_trusted;
  bool auto_accept_text;
  bool guest;
  bool is_text;
  ReceiveDecision expected;
};

TEST(ReceivePolicy, DecisionTable) {
  using D = ReceiveDecision;
  const auto accept = D::accept(kDownloads);
  // Guest outranks everything, even an automatic device, and a device set to ask outranks the
  // settings. When the settings decide and ask_before_receiving is on, text depends on
  // auto_accept_text and files on auto_accept_trusted; the other flag does not help, as "text not
  // allowed" shows with auto_accept_trusted on.
  const std::vector<Case> cases = {
      {"guest even when the device is auto", Policy::automatic, false, true, true, true, false,
       D::ask(records::AskReason::guest)},
      {"guest text", Policy::follow_settings, false, true, true, true, true, D::ask(records::AskReason::guest)},
      {"ask: files", Policy::ask, false, true, true, false, false, D::ask(records::AskReason::device_policy)},
      {"ask: text", Policy::ask, false, true, true, false, true, D::ask(records::AskReason::device_policy)},
      {"default, asking, files", Policy::follow_settings, true, false, true, false, false,
       D::ask(records::AskReason::policy)},
      {"default, asking, text allowed", Policy::follow_settings, true, false, true, false, true, D::accept_text()},
      {"default, asking, text not allowed", Policy::follow_settings, true, true, false, false, true,
       D::ask(records::AskReason::policy)},
      {"default, asking, files allowed", Policy::follow_settings, true, true, false, false, false, accept},
      {"default, not asking, flags off", Policy::follow_settings, false, false, false, false, false, accept},
      {"default, not asking, text", Policy::follow_settings, false, false, false, false, true, D::accept_text()},
      {"auto ignores asking", Policy::automatic, true, false, false, false, false, accept},
      {"auto text", Policy::automatic, true, false, false, false, true, D::accept_text()},
  };
  for (const Case& c : cases) {
    store::Settings s;
    s.download_dir = kDownloads;
    s.ask_before_receiving = c.ask_before_receiving;
    s.auto_accept_trusted = c.auto_accept_trusted;
    s.auto_accept_text = c.auto_accept_text;
    // A size of 10 with nothing used stays far from the limits, and the download folder is set, so
    // the outcome rests on the flags alone.
    EXPECT_EQ(decide(s, device_with(c.policy), c.guest, c.is_text, 10, 0), c.expected) << c.what;
  }
}

TEST(ReceivePolicy, FolderComesFromTheDeviceFirst) {
  store::Settings s;
  s.ask_before_receiving = false;
  // Even an automatic device leads to a question when neither it nor the settings name a folder
  // for files; text needs none.
  EXPECT_EQ(decide(s, device_with(Policy::automatic), false, false, 1, 0),
            ReceiveDecision::ask(records::AskReason::no_folder));
  EXPECT_EQ(decide(s, device_with(Policy::automatic), false, true, 1, 0), ReceiveDecision::accept_text());
  EXPECT_EQ(decide(s, device_with(Policy::automatic, kDeviceDir), false, false, 1, 0),
            ReceiveDecision::accept(kDeviceDir));
  s.download_dir = kDownloads;
  EXPECT_EQ(decide(s, device_with(Policy::automatic), false, false, 1, 0), ReceiveDecision::accept(kDownloads));
  EXPECT_EQ(decide(s, device_with(Policy::automatic, kDeviceDir), false, false, 1, 0),
            ReceiveDecision::accept(kDeviceDir));
  // The folder is looked up independently of the approval rule, so a device set to ask still has
  // one.
  EXPECT_EQ(receive_dir(s, device_with(Policy::ask, kDeviceDir)), kDeviceDir);
  EXPECT_EQ(receive_dir(store::Settings{}, device_with(Policy::ask)), std::nullopt);
}

TEST(ReceivePolicy, SizeLimitAndBudgetEdges) {
  store::Settings s;  // limit 1 GiB, budget 5 GiB
  s.download_dir = kDownloads;
  auto dev = device_with(Policy::automatic);
  auto accept = ReceiveDecision::accept(kDownloads);
  // The size limit is inclusive: exactly 1 GiB passes and one byte more does not.
  EXPECT_EQ(decide(s, dev, false, false, GiB, 0), accept);
  EXPECT_EQ(decide(s, dev, false, false, GiB + 1, 0), ReceiveDecision::ask(records::AskReason::over_size_limit));
  EXPECT_EQ(decide(s, dev, false, false, GiB, 4 * GiB), accept);  // reaches the budget exactly
  EXPECT_EQ(decide(s, dev, false, false, 1, 5 * GiB), ReceiveDecision::ask(records::AskReason::over_budget));
  // The size test comes first.
  EXPECT_EQ(decide(s, dev, false, false, GiB + 1, 5 * GiB), ReceiveDecision::ask(records::AskReason::over_size_limit));
  // used + size saturates instead of wrapping round to a small number.
  EXPECT_EQ(decide(s, dev, false, false, 2, UINT64_MAX - 1), ReceiveDecision::ask(records::AskReason::over_budget));

  // An empty limit means no limit. Both have to be cleared here, since either one could still lead
  // to a question.
  s.auto_accept_max_bytes.reset();
  s.auto_accept_budget_bytes.reset();
  EXPECT_EQ(decide(s, dev, false, false, UINT64_MAX, UINT64_MAX), accept);
  s.auto_accept_budget_bytes = UINT64_MAX;
  // The sum saturates at UINT64_MAX, which equals the budget without exceeding it, so the largest
  // budget accepts everything.
  EXPECT_EQ(decide(s, dev, false, false, UINT64_MAX, UINT64_MAX), accept);
}

}  // namespace
}  // namespace marn::intake
