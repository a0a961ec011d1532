/*
 * Turns the state of a connect attempt into what the box shows, without touching a widget or the
 * model.
 */
#include "app/ui/main/connect_box_rules.h"

#include "app/kit/strings/l10n.h"

namespace marn::ui::main {

ConnectBoxShape connectBoxShape(std::optional<bool> hasPairSecret, const std::optional<kit::protocol::ConnectUpdate>& attempt,
                                const std::optional<std::string>& serviceBlock,
                                const std::optional<std::string>& attemptSentence,
                                std::optional<kit::strings::Connection> connection) {
  ConnectBoxShape shape;
  // An unknown value is not equal to false, so only a definite false leads to pairing again.
  if (hasPairSecret == false) {
    shape.pairAgain = true;
    return shape;
  }
  const bool connected = attempt && attempt->state == "connected";
  shape.running = attempt && attempt->isRunning();
  shape.connectEnabled = !shape.running && !serviceBlock && !connected;
  // A connection passed in without a connected attempt is not shown.
  if (connected) shape.path = connection;
  shape.sentence = attemptSentence;
  shape.explanation = serviceBlock ? *serviceBlock : kit::strings::L10n::deviceConnectHelp();
  return shape;
}

}  // namespace marn::ui::main
