/*
 * Models transfers as value records that keep the daemon's texts as they came and interpret them
 * on demand. TransferInfo is the centre: offers, text messages and queue jobs embed it, and its
 * state text passes through kind() into the enum on which list(), isFinal() and fraction() decide.
 * Nothing derived is stored, so changing state or bytesDone takes effect at the next call. The
 * field tables let generic code such as detail::put walk a record and the records nested in it.
 */
#pragma once
// Transfers and the send queue: the records the daemon reports and the rules that sort a
// transfer into a list of the main window and measure its progress.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/kit/protocol/marn_error.h"
#include "app/kit/protocol/raw_values.h"
#include "app/kit/protocol/record_fields.h"

namespace marn::kit::protocol {

// The daemon's thirteen states, then `unknown` for any text the application does not know.
enum class TransferState {
  // The order matches the texts in RawValues below, so a new state has to go to the same place in
  // both. It also needs a look at isFinal() and list(), whose default branches would otherwise
  // treat it as unfinished and active.
  waitingForDevice,
  checkingAvailability,
  connecting,
  awaitingAcceptance,
  transferring,
  paused,
  resuming,
  verifyingIntegrity,
  completed,
  directUnavailable,
  needsAttention,
  cancelled,
  failed,
  // Last in both lists and the fallback of kind(). A transfer in this state stays in the active
  // list and is not final.
  unknown,
};

// Fourteen texts for fourteen enumerators, matched by position. Swapping two lines would still
// compile but would give two states each other's text.
template <>
struct RawValues<TransferState> {
  static constexpr std::array<std::string_view, 14> texts{"waiting_for_device",
                                                          "checking_availability",
                                                          "connecting",
                                                          "awaiting_acceptance",
                                                          "transferring",
                                                          "paused",
                                                          "resuming",
                                                          "verifying_integrity",
                                                          "completed",
                                                          "direct_unavailable",
                                                          "needs_attention",
                                                          "cancelled",
                                                          "failed",
                                                          "unknown"};
};

// The lists of the main window.
enum class TransferList { active, queued, completed, attention };

// These follow the enumerator order as well; a new list needs its text at the same index and a
// larger array size.
template <>
struct RawValues<TransferList> {
  static constexpr std::array<std::string_view, 4> texts{"active", "queued", "completed", "attention"};
};

// Plain members exist in every record and are written even when empty or zero; the optional ones
// tell "not reported" apart from a real value. Methods that read an optional member treat absence
// as the negative answer, so isText() is false without a payload.
struct TransferInfo {
  std::string transferId{};
  // Compared with "send" alone: any other text, including the empty default, makes isSend() false
  // and the transfer is handled as incoming.
  std::string direction{};
  std::string deviceId{};
  std::string deviceName{};
  // The raw text rather than the enum, so an unfamiliar state is kept and written back as it was,
  // even though kind() reports it as unknown.
  std::string state{};
  std::int64_t entryCount = 0;
  std::int64_t fileCount = 0;
  // A value below 1 means that the size gives no ratio; fraction() then goes by the state alone.
  std::int64_t totalBytes = 0;
  // May exceed totalBytes without harm to fraction(), which caps the ratio at 1. While a size is
  // known the state does not count: a completed transfer with 90 of 100 bytes yields 0.9.
  std::int64_t bytesDone = 0;
  // Doubles are written through writableNumber, which can report a fault, so one number that it
  // refuses makes writeRecord fail for the whole record.
  std::optional<double> speedBps{};
  std::optional<double> etaSecs{};
  std::optional<std::string> currentPath{};
  std::optional<std::string> destination{};
  std::optional<std::vector<std::string>> savedAs{};
  std::optional<std::int64_t> skipped{};
  std::optional<std::string> path{};
  // list() reads its code to tell a declined or expired offer from a real failure. Without an
  // error, a failed transfer goes to the attention list.
  std::optional<MarnError> error{};
  std::optional<double> startedAt{};
  std::optional<std::string> jobId{};
  std::optional<std::int64_t> attempts{};
  std::optional<double> nextAttemptAt{};
  // Only a present true counts as resumable in list(); absent and false have the same effect
  // there.
  std::optional<bool> resumable{};
  std::optional<std::int64_t> resumedBytes{};
  std::optional<std::int64_t> skippedExisting{};
  std::optional<std::int64_t> replaced{};
  std::optional<double> answerBy{};
  std::optional<std::vector<std::string>> items{};
  std::optional<std::int64_t> itemCount{};
  // The daemon's "kind": "files" or "text".
  std::optional<std::string> payload{};
  // The daemon writes no text and no end time into a transfer record; the application may.
  std::optional<std::string> text{};
  std::optional<std::string> by{};
  std::optional<std::string> origin{};
  std::optional<bool> guest{};
  std::optional<std::string> guestSessionId{};
  // Separate from finishedAt below; nothing here copies one to the other, so a reader has to pick
  // the one it means.
  std::optional<double> endedAt{};
  std::optional<std::string> askReason{};
  std::optional<bool> openFolder{};
  std::optional<bool> verified{};
  std::optional<double> finishedAt{};

  // Returns a reference into the record, so it must not outlive the record or be kept from a
  // temporary.
  const std::string& id() const { return transferId; }
  // About the state, not the daemon's "kind", which lives in payload. It converts the text anew at
  // each call: "paused" gives paused, and a text outside the table gives unknown.
  TransferState kind() const { return fromRawValue<TransferState>(state).value_or(TransferState::unknown); }
  bool isSend() const { return direction == "send"; }
  bool isText() const { return payload == "text"; }
  bool isFinal() const;
  TransferList list() const;
  // Bytes done over total bytes, at most 1; without a size, 1 once completed and 0 before.
  double fraction() const;

  // Covers progress members too, so two snapshots of one transfer differ as soon as bytesDone or
  // speedBps moves. Compare id() to ask whether they are the same transfer.
  bool operator==(const TransferInfo&) const = default;
  // A new member needs an entry here to be written. The entry "payload" uses the member's name, so
  // detail::put writes that key and not "kind".
  static constexpr auto fields() {
    return std::tuple{field("transferId", &TransferInfo::transferId),
                      field("direction", &TransferInfo::direction),
                      field("deviceId", &TransferInfo::deviceId),
                      field("deviceName", &TransferInfo::deviceName),
                      field("state", &TransferInfo::state),
                      field("entryCount", &TransferInfo::entryCount),
                      field("fileCount", &TransferInfo::fileCount),
                      field("totalBytes", &TransferInfo::totalBytes),
                      field("bytesDone", &TransferInfo::bytesDone),
                      field("speedBps", &TransferInfo::speedBps),
                      field("etaSecs", &TransferInfo::etaSecs),
                      field("currentPath", &TransferInfo::currentPath),
                      field("destination", &TransferInfo::destination),
                      field("savedAs", &TransferInfo::savedAs),
                      field("skipped", &TransferInfo::skipped),
                      field("path", &TransferInfo::path),
                      field("error", &TransferInfo::error),
                      field("startedAt", &TransferInfo::startedAt),
                      field("jobId", &TransferInfo::jobId),
                      field("attempts", &TransferInfo::attempts),
                      field("nextAttemptAt", &TransferInfo::nextAttemptAt),
                      field("resumable", &TransferInfo::resumable),
                      field("resumedBytes", &TransferInfo::resumedBytes),
                      field("skippedExisting", &TransferInfo::skippedExisting),
                      field("replaced", &TransferInfo::replaced),
                      field("answerBy", &TransferInfo::answerBy),
                      field("items", &TransferInfo::items),
                      field("itemCount", &TransferInfo::itemCount),
                      field("payload", &TransferInfo::payload),
                      field("text", &TransferInfo::text),
                      field("by", &TransferInfo::by),
                      field("origin", &TransferInfo::origin),
                      field("guest", &TransferInfo::guest),
                      field("guestSessionId", &TransferInfo::guestSessionId),
                      field("endedAt", &TransferInfo::endedAt),
                      field("askReason", &TransferInfo::askReason),
                      field("openFolder", &TransferInfo::openFolder),
                      field("verified", &TransferInfo::verified),
                      field("finishedAt", &TransferInfo::finishedAt)};
  }
};

// The last component of a path ("/a/b/" gives "b", "/" stays "/").
std::string lastPathComponent(std::string_view path);

struct QueueJob {
  std::string jobId{};
  std::optional<double> createdAt{};
  std::optional<double> expiresAt{};
  // The source of names(), which returns one name per entry in the same order, so an index into
  // one fits the other.
  std::vector<std::string> paths{};
  std::optional<std::int64_t> entryCount{};
  std::optional<std::int64_t> fileCount{};
  std::optional<std::int64_t> totalBytes{};
  std::optional<bool> contentPinned{};
  // Holds complete transfer records, one array element each, and these bring their own state and
  // progress; the job itself has no state member.
  std::vector<TransferInfo> destinations{};

  const std::string& id() const { return jobId; }
  // The last component of every path, in order ("/a/b/" gives "b", "/" stays "/").
  std::vector<std::string> names() const;

  bool operator==(const QueueJob&) const = default;
  // paths and destinations are written even when empty, as empty arrays, while the absent counts
  // and times leave no key.
  static constexpr auto fields() {
    return std::tuple{field("jobId", &QueueJob::jobId),
                      field("createdAt", &QueueJob::createdAt),
                      field("expiresAt", &QueueJob::expiresAt),
                      field("paths", &QueueJob::paths),
                      field("entryCount", &QueueJob::entryCount),
                      field("fileCount", &QueueJob::fileCount),
                      field("totalBytes", &QueueJob::totalBytes),
                      field("contentPinned", &QueueJob::contentPinned),
                      field("destinations", &QueueJob::destinations)};
  }
};

// The answer to "send", "send_text" and "retry_history_entry".
struct SendResult {
  std::string transferId{};
  // When present it replaces transferId in all() instead of adding to it: a list of "a" and "b"
  // gives those two, an empty list gives none, and an absent one gives transferId alone, even if
  // that is empty.
  std::optional<std::vector<std::string>> transferIds{};
  std::optional<std::string> jobId{};

  // Every transfer created: the listed ids when the daemon gave a list (even an empty one).
  std::vector<std::string> all() const { return transferIds ? *transferIds : std::vector<std::string>{transferId}; }

  bool operator==(const SendResult&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("transferId", &SendResult::transferId), field("transferIds", &SendResult::transferIds),
                      field("jobId", &SendResult::jobId)};
  }
};

struct Offer {
  // Carries the identity of the offer, since Offer has no id of its own and id() returns a
  // reference into this member.
  TransferInfo transfer{};
  std::vector<std::string> topLevel{};
  // A plain bool here but optional in TextContent, so an offer cannot express that the member was
  // not reported.
  bool autoAccepted = false;

  const std::string& id() const { return transfer.transferId; }

  bool operator==(const Offer&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("transfer", &Offer::transfer), field("topLevel", &Offer::topLevel),
                      field("autoAccepted", &Offer::autoAccepted)};
  }
};

struct TextContent {
  TransferInfo transfer{};
  // Independent of transfer.text, which is an optional member of the nested record. When both are
  // set, the written JSON has "text" at both levels.
  std::string text{};
  std::optional<std::string> content{};
  // Test the value and not just its presence: an optional that holds false converts to true in a
  // condition.
  std::optional<bool> autoAccepted{};

  bool operator==(const TextContent&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("transfer", &TextContent::transfer), field("text", &TextContent::text),
                      field("content", &TextContent::content), field("autoAccepted", &TextContent::autoAccepted)};
  }
};

}  // namespace marn::kit::protocol
