// Invitation texts and connection details: the two texts users carry between computers when
// neither the local network nor the pairing service joins them. The core makes and checks
// both; the model tells an invitation from a typed address list and folds the outcome into
// the pairing sheet or a message. Both texts are secrets and are never written anywhere else.
#include <algorithm>

#include "app/kit/model/app_model.h"
#include "app/kit/strings/l10n.h"
#include "app/kit/strings/texts.h"
#include "app/kit/strings/unicode.h"

namespace marn::kit::model {
namespace {

using Flow = PairingFlow;

std::string invitationRefused(const client::ServiceError& error, const AppModel& model) {
  const protocol::MarnError* e = client::marnError(error);
  if (e == nullptr || e->code == "invalid_request") return strings::L10n::errorInvitationInvalid();
  if (e->code == "pairing_closed") return strings::L10n::errorInvitationExpired();
  return model.pairingProblem(*e).text;
}

}  // namespace

AppModel::Task AppModel::createInvitation(std::int64_t seconds, std::optional<std::vector<std::string>> addresses) {
  const std::int64_t asked = std::min(seconds, invitationSeconds);
  if (const std::optional<std::string> target = repairTarget.get()) {
    protocol::RepairWay way{protocol::RepairWay::CreateInvitation{asked, std::move(addresses)}};
    client::ServiceResult<protocol::RepairStarted> made = co_await service_->repairDevice(*target, std::move(way));
    if (!made.ok()) {
      fail(made.error(), "");
    } else if (made.value().invitation) {
      const auto lasts = static_cast<double>(made.value().seconds.value_or(asked));
      pairing.set(Flow{Flow::Invitation{*made.value().invitation, now() + lasts}});
    }
    co_return;
  }
  client::ServiceResult<protocol::InvitationResult> made =
      co_await service_->createInvitation(asked, std::move(addresses));
  if (!made.ok()) {
    fail(made.error(), "");
    co_return;
  }
  pairing.set(Flow{Flow::Invitation{made.value().invitation, now() + static_cast<double>(made.value().seconds)}});
}

void AppModel::pasteInvitation() { pairing.set(Flow{Flow::Paste{}}); }

AppModel::Task AppModel::submitInvitation(std::string typed) {
  // Mail programs and chats break long texts into lines; the code never holds white space.
  std::string compact = strings::unicode::withoutWhiteSpace(typed);
  pairingStarting = true;
  std::optional<protocol::RepairWay> way;
  if (compact.starts_with("marn1.")) {
    way = protocol::RepairWay{protocol::RepairWay::Invitation{std::move(compact)}};
  } else if (std::optional<std::vector<std::string>> list = strings::Texts::addresses(typed)) {
    way = protocol::RepairWay{protocol::RepairWay::Addresses{std::move(*list)}};
  } else {
    pairingStarting = false;
    pairing.set(Flow{Flow::Paste{strings::L10n::errorInvitationInvalid()}});
    co_return;
  }
  client::ServiceResult<std::string> id = co_await startPairing(std::move(*way));
  if (!id.ok()) {
    pairingStarting = false;
    pairing.set(Flow{Flow::Paste{invitationRefused(id.error(), *this)}});
    co_return;
  }
  // A sheet closed meanwhile stays closed.
  if (const std::optional<PairingFlow>& step = pairing.get(); step && step->get<Flow::Paste>() != nullptr) {
    pairing.set(Flow{Flow::Connecting{}});
  }
  began(id.value());
}

boost::asio::awaitable<std::optional<std::string>> AppModel::connectionDetails() {
  std::optional<std::vector<std::string>> allAddresses;
  client::ServiceResult<std::string> details = co_await service_->createConnectionDetails(allAddresses);
  if (!details.ok()) {
    fail(details.error(), "");
    co_return std::nullopt;
  }
  co_return std::move(details.value());
}

boost::asio::awaitable<std::optional<protocol::TrustedDevice>> AppModel::applyConnectionDetails(std::string details) {
  client::ServiceResult<std::string> applied = co_await service_->applyConnectionDetails(std::move(details));
  if (!applied.ok()) {
    const protocol::MarnError* e = client::marnError(applied.error());
    problem.set(e != nullptr && e->code == "not_trusted" ? strings::L10n::macDetailsNotPaired()
                                                         : strings::L10n::macDetailsInvalid());
    co_return std::nullopt;
  }
  // The list held before stands in when the reload fails.
  if (client::ServiceResult<std::vector<protocol::TrustedDevice>> list = co_await service_->devices(); list.ok()) {
    setDevices(std::move(list.value()));
  }
  co_return device(applied.value());
}

}  // namespace marn::kit::model
