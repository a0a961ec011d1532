/*
 * Plays the code handshake without a network, handing the messages M1 to M5 from one side to the
 * other. M1 and M2 carry the SPAKE2 exchange, M3 the inviter's commitment, and M4 and M5 the
 * sealed hellos; what comes out is an Established on each side, whose ciphers go on to carry the
 * final messages. Each step needs the state left by the one before, so order, repeats and failed
 * calls are tested along with the contents. The later tests build hellos and final blocks by hand
 * to reach checks that a well-behaved peer would not trigger.
 */
#include "daemon/rendezvous/handshake.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/rendezvous/labels.h"
#include "tests/rendezvous/test_identity.h"

namespace marn::rendezvous {
namespace {

using test::TestIdentity;

const HelloInput kInviterHello{"Study", "linux", {AddrPort::v4({192, 0, 2, 7}, 47470)}};
const HelloInput kJoinerHello{"Laptop", "macos", {AddrPort::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 443)}};

PairingCode code_of(const std::string& text) { return *PairingCode::parse(text); }
PairingCode shared_code() { return code_of("000042-ABC-DEF-GHC"); }

// Both sides, their messages carried by hand, in the client's order.
struct Sides {
  TestIdentity inviter_id;
  TestIdentity joiner_id;
  std::optional<InviterHandshake> inviter;
  std::optional<JoinerHandshake> joiner;
  Bytes m1, m2;

  // Each start needs only its own code, so M1 and M2 do not depend on each other and both exist
  // before either side has heard anything. Two different codes can be passed to play a mistyped
  // one.
  Sides(const PairingCode& inviter_code, const PairingCode& joiner_code) {
    auto [i, m1_] = InviterHandshake::start(inviter_code);
    auto [j, m2_] = JoinerHandshake::start(joiner_code);
    inviter.emplace(std::move(i));
    joiner.emplace(std::move(j));
    m1 = std::move(m1_);
    m2 = std::move(m2_);
  }
};

TEST(CodeHandshake, SameCodeEstablishesBothSides) {
  Sides run(shared_code(), shared_code());
  // M1 is 2 header bytes, a 16-byte nonce and the 33-byte SPAKE2 message; M2 has no nonce, hence
  // 35.
  EXPECT_EQ(run.m1.size(), 51u);
  EXPECT_EQ(run.m2.size(), 35u);
  ASSERT_TRUE(run.joiner->on_m1(run.m1));
  auto m3 = run.inviter->on_m2(run.m2, kInviterHello, run.inviter_id);
  ASSERT_TRUE(m3);
  // One kind byte, the 32-byte commitment and a 16-byte tag.
  EXPECT_EQ(m3->size(), 49u);
  auto m4 = run.joiner->on_m3(*m3, kJoinerHello, run.joiner_id);
  ASSERT_TRUE(m4);
  // One kind byte, 32 random bytes, a hello of fixed size 544 and a 16-byte tag. The hello is
  // padded, so the length does not depend on the name or the addresses.
  EXPECT_EQ(m4->size(), 593u);
  auto m5_and_done = run.inviter->on_m4(*m4);
  ASSERT_TRUE(m5_and_done) << m5_and_done.error().to_marn().message;
  auto& [m5, inviter_done] = *m5_and_done;
  EXPECT_EQ(m5.size(), 593u);
  auto joiner_done = run.joiner->on_m5(m5);
  ASSERT_TRUE(joiner_done) << joiner_done.error().to_marn().message;

  EXPECT_EQ(inviter_done.final_transcript, joiner_done->final_transcript);
  EXPECT_EQ(inviter_done.signaling_secret.bytes, joiner_done->signaling_secret.bytes);
  EXPECT_EQ(inviter_done.nonce, joiner_done->nonce);
  EXPECT_EQ(inviter_done.role, PairingRole::inviter);
  EXPECT_EQ(joiner_done->role, PairingRole::joiner);
  // Each side reports the other's identity, name and addresses, not its own.
  EXPECT_EQ(inviter_done.peer, run.joiner_id.device_id());
  EXPECT_EQ(joiner_done->peer, run.inviter_id.device_id());
  EXPECT_EQ(inviter_done.name, "Laptop");
  EXPECT_EQ(inviter_done.system, "macos");
  EXPECT_EQ(inviter_done.addresses, kJoinerHello.addresses);
  EXPECT_EQ(joiner_done->name, "Study");
  EXPECT_EQ(joiner_done->addresses, kInviterHello.addresses);

  // The final messages go on from the handshake's counters, crossed.
  EXPECT_EQ(inviter_done.send.counter(), 2u);
  // The inviter has sealed M3 and M5, the joiner only M4. Starting again at zero would repeat
  // counters already used with the same keys.
  EXPECT_EQ(joiner_done->send.counter(), 1u);
  const Bytes decision = inviter_done.send.seal_final(final_msg::Decision{true});
  // A final message is a 64-byte block with a kind byte and a tag: 1 + 64 + 16 = 81. The loop
  // below finds the same size for the other messages, so the length does not give away the answer.
  EXPECT_EQ(decision.size(), 81u);
  auto opened = joiner_done->receive.open_final(decision);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, FinalMsg(final_msg::Decision{true}));
  for (const FinalMsg& m : {FinalMsg(final_msg::Confirm{false}), FinalMsg(final_msg::Cancel{}),
                            FinalMsg(final_msg::Guest{}), FinalMsg(final_msg::Decision{false})}) {
    const Bytes sealed = joiner_done->send.seal_final(m);
    EXPECT_EQ(sealed.size(), 81u);
    auto back = inviter_done.receive.open_final(sealed);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
  }
}

TEST(CodeHandshake, WrongCodeFailsAtTheFirstSealedMessage) {
  // Same slot, last symbol J instead of H. The check symbol is computed anew, because otherwise
  // parse would refuse the code before any handshake began.
  Sides run(shared_code(), code_of("000042-ABC-DEF-GJ" + std::string(1, code::check_char(42, "ABCDEFGJ"))));
  ASSERT_TRUE(run.joiner->on_m1(run.m1));
  auto m3 = run.inviter->on_m2(run.m2, kInviterHello, run.inviter_id);
  // The inviter cannot notice the mismatch yet: M2 is not sealed, so SPAKE2 finishes with a
  // different key and nothing fails here.
  ASSERT_TRUE(m3);
  auto m4 = run.joiner->on_m3(*m3, kJoinerHello, run.joiner_id);
  ASSERT_FALSE(m4);
  EXPECT_EQ(m4.error().kind(), SignalError::Kind::wrong_code);
  // The joiner must not sign anything before M3 has opened, so a peer with the wrong code gets no
  // proof of its identity.
  EXPECT_EQ(run.joiner_id.signatures, 0);
}

TEST(CodeHandshake, FirstMessagesMalformedOrTwice) {
  const TestIdentity id;
  // One byte less and one more than the 51 bytes of a proper M1.
  for (std::size_t size : {50u, 52u}) {
    auto [joiner, m2] = JoinerHandshake::start(shared_code());
    auto [inviter, m1] = InviterHandshake::start(shared_code());
    m1.resize(size);
    EXPECT_EQ(joiner.on_m1(m1).error(), SignalError::protocol("malformed M1"));
    // The malformed message has used up the only try: a second call is refused as a repeat,
    // whatever it carries.
    EXPECT_EQ(joiner.on_m1(m1).error(), SignalError::protocol("M1 twice"));
  }
  auto [joiner, m2] = JoinerHandshake::start(shared_code());
  auto [inviter, m1] = InviterHandshake::start(shared_code());
  Bytes wrong_version = m1;
  // Byte 0 is the message number and byte 1 the version, which is 1 in a good M1.
  wrong_version[1] = 2;
  EXPECT_EQ(joiner.on_m1(wrong_version).error(), SignalError::protocol("malformed M1"));
  ASSERT_TRUE(inviter.on_m2(m2, kInviterHello, id));
  EXPECT_EQ(inviter.on_m2(m2, kInviterHello, id).error(), SignalError::protocol("M2 twice"));

  // A side byte of the same side, a small-order element: SPAKE2 cannot finish.
  auto [other_inviter, m1b] = InviterHandshake::start(shared_code());
  Bytes same_side = m2;
  // The SPAKE2 message begins after the two header bytes, and its first byte names the side. The
  // inviter is side A itself, so it cannot finish with another A; this counts as wrong_code, not
  // as a malformed message.
  same_side[2] = 'A';
  EXPECT_EQ(other_inviter.on_m2(same_side, kInviterHello, id).error().kind(), SignalError::Kind::wrong_code);
}

TEST(CodeHandshake, SealedMessagesOutOfOrderOrWithAnotherKind) {
  Sides run(shared_code(), shared_code());
  // Size and kind byte are those of a real M3, so only the order can be the reason for the
  // refusal. These early calls do not end the handshake: the same objects go on below with M1 and
  // M2.
  EXPECT_EQ(run.joiner->on_m3(Bytes(49, 3), kJoinerHello, run.joiner_id).error(),
            SignalError::protocol("M3 out of order"));
  EXPECT_EQ(run.joiner->on_m5(Bytes(593, 5)).error(), SignalError::protocol("M5 out of order"));
  EXPECT_EQ(run.inviter->on_m4(Bytes(593, 4)).error(), SignalError::protocol("M4 out of order"));
  ASSERT_TRUE(run.joiner->on_m1(run.m1));
  auto m3 = run.inviter->on_m2(run.m2, kInviterHello, run.inviter_id);
  ASSERT_TRUE(m3);
  EXPECT_EQ(run.joiner->on_m5(Bytes(593, 5)).error(), SignalError::protocol("M5 out of order"));
  auto m4 = run.joiner->on_m3(*m3, kJoinerHello, run.joiner_id);
  ASSERT_TRUE(m4);
  EXPECT_EQ(run.joiner->on_m3(*m3, kJoinerHello, run.joiner_id).error(), SignalError::protocol("M3 twice"));
  Bytes as_m5 = *m4;
  // M4 and M5 have equal sizes, so only the kind byte tells them apart. Changing it gives
  // wrong_code, just like a message that does not open.
  as_m5[0] = 5;
  EXPECT_EQ(run.inviter->on_m4(as_m5).error().kind(), SignalError::Kind::wrong_code);
  // The failed call used the keys up: the handshake is over.
  EXPECT_EQ(run.inviter->on_m4(*m4).error(), SignalError::protocol("M4 out of order"));
}

TEST(CodeHandshake, OwnHelloThatCannotBeBuilt) {
  const TestIdentity id;
  const Hash t{};
  // Each row breaks one limit and keeps the other fields valid. A bad system or too many addresses
  // is also reported as bad_name.
  const std::pair<HelloInput, const char*> cases[] = {
      {{std::string(65, 'x'), "linux", {}}, "65 characters"},
      {{"", "linux", {}}, "empty name"},
      {{"a\nb", "linux", {}}, "line feed"},
      {{"a\xc2\x85", "linux", {}}, "C1 control"},
      {{"ok", "", {}}, "empty system"},
      {{"ok", std::string(17, 's'), {}}, "long system"},
      {{"ok", "linux", std::vector<AddrPort>(9, AddrPort::v4({10, 0, 0, 1}, 1))}, "9 addresses"},
  };
  for (const auto& [input, what] : cases) {
    auto hello = handshake::build_hello(PairingRole::joiner, t, input, id);
    ASSERT_FALSE(hello) << what;
    EXPECT_EQ(hello.error().kind(), SignalError::Kind::bad_name) << what;
  }
  // All these inputs are refused before the identity key is asked for a signature.
  EXPECT_EQ(id.signatures, 0);
  // 64 characters is the longest name accepted; 65 failed above.
  EXPECT_TRUE(handshake::build_hello(PairingRole::joiner, t, {std::string(64, 'x'), "linux", {}}, id));
  EXPECT_TRUE(handshake::valid_name("Ünïcödé 🖥"));

  TestIdentity broken;
  // The input is valid this time, so the failure comes from signing and gets its own kind.
  broken.broken = true;
  EXPECT_EQ(handshake::build_hello(PairingRole::joiner, t, kJoinerHello, broken).error().kind(),
            SignalError::Kind::identity_key);
}

// An inviter played by hand with the handshake's own steps, so that M5 can reveal other
// values than M3 committed to: another random value, or another hello validly signed.
TEST(CodeHandshake, JoinerRefusesARevealThatDoesNotOpenTheCommitment) {
  const PairingCode code = shared_code();
  const TestIdentity inviter_id;
  const TestIdentity joiner_id;
  enum class Reveal { committed, other_random, other_hello };
  for (const Reveal reveal : {Reveal::committed, Reveal::other_random, Reveal::other_hello}) {
    auto [joiner, m2] = JoinerHandshake::start(code);
    // The hand-played inviter must use side A, the same password and the same two ids in the same
    // order as the real one, or the keys would not match the joiner's.
    const Spake2 spake(Spake2::Side::a, code.password().span(), labels::kSpakeIdInviter, labels::kSpakeIdJoiner);
    Bytes m1 = {1, 1};
    // Fills bytes 2 to 17, the nonce, with a fixed value; the SPAKE2 message then goes behind it.
    m1.resize(2 + 16, 0x5A);
    m1.insert(m1.end(), spake.message().begin(), spake.message().end());
    ASSERT_TRUE(joiner.on_m1(m1));
    // The whole of M1 and M2 goes in, and the joiner's SPAKE2 message once more without its two
    // header bytes.
    auto keys = handshake::derive_keys(spake, code.slot(), m1, m2, std::span(m2).subspan(2));
    ASSERT_TRUE(keys);
    auto hello = handshake::build_hello(PairingRole::inviter, keys->transcript, kInviterHello, inviter_id);
    ASSERT_TRUE(hello);
    std::array<std::uint8_t, 32> random{};
    random[0] = 1;
    // The commitment binds the random value and the hello to this transcript before the joiner has
    // shown its own.
    const Hash committed = handshake::commitment(keys->transcript, random, *hello);
    // M3 and M5 have to be sealed by the same cipher object, because its counter must advance in
    // step with the joiner's.
    ASSERT_TRUE(joiner.on_m3(keys->to_joiner.seal(kKindM3, committed), kJoinerHello, joiner_id));

    // One flipped bit in the last byte is enough to miss the commitment.
    if (reveal == Reveal::other_random) random[31] ^= 1;
    if (reveal == Reveal::other_hello) {
      const HelloInput other{"Other", "linux", kInviterHello.addresses};
      // Signed by the same identity over the same transcript, so the signature is valid and only
      // the commitment can expose the swap.
      hello = handshake::build_hello(PairingRole::inviter, keys->transcript, other, inviter_id);
      ASSERT_TRUE(hello);
    }
    Bytes revealed(random.begin(), random.end());
    revealed.insert(revealed.end(), hello->begin(), hello->end());
    auto done = joiner.on_m5(keys->to_joiner.seal(kKindM5, revealed));
    if (reveal == Reveal::committed) {
      ASSERT_TRUE(done) << done.error().to_marn().message;
      EXPECT_EQ(done->name, "Study");
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), SignalError::protocol("the commitment does not open"));
    }
  }
}

// Establishing on a hello of the joiner's, built by hand.
class HelloCheck : public ::testing::Test {
protected:
  // Lays out a hello body: the id, a two-byte name length with the high byte first, the name, a
  // one-byte system length, the system, an address count and the addresses. Nothing is checked, so
  // tests can pass values that build_hello would refuse.
  static Bytes body_of(const DeviceId& id, std::string_view name, std::string_view system, std::size_t addresses) {
    Bytes body(id.bytes().begin(), id.bytes().end());
    body.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(static_cast<std::uint8_t>(system.size()));
    body.insert(body.end(), system.begin(), system.end());
    body.push_back(static_cast<std::uint8_t>(addresses));
    for (std::size_t i = 0; i < addresses; ++i) body.insert(body.end(), {4, 10, 0, 0, 1, 0, 80});
    return body;
  }
  // Packs length, body and signature into the fixed-size hello and leaves zeros behind them. The
  // signer may differ from the id inside the body, which is how a stolen identity is played.
  handshake::Hello signed_hello(const Bytes& body, PairingRole role, const TestIdentity& signer) const {
    handshake::Hello hello{};
    hello[0] = static_cast<std::uint8_t>(body.size() >> 8);
    hello[1] = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), hello.begin() + 2);
    auto sig = signer.sign(handshake::proof_message(role, transcript_, body));
    std::copy(sig->begin(), sig->end(), hello.begin() + 2 + static_cast<std::ptrdiff_t>(body.size()));
    return hello;
  }
  // The inviter's view of a joiner's hello.
  SignalResult<Established> establish(const handshake::Hello& joiner_hello, const DeviceId& own) const {
    Secret<32> key;
    handshake::Keys keys{transcript_, key, Cipher(key), Cipher(key)};
    const std::array<std::uint8_t, 32> random{};
    const std::array<std::uint8_t, 16> nonce{};
    const Hash commitment{};
    const handshake::Hello own_hello{};
    // In the inviter's role the zero commitment and the empty own hello do not stop a good peer
    // hello, so the result depends on joiner_hello and own alone.
    return handshake::establish(PairingRole::inviter, std::move(keys),
                                {nonce, commitment, random, joiner_hello, random, own_hello}, own);
  }

  Hash transcript_{7};
  TestIdentity joiner_;
  TestIdentity inviter_;
};

TEST_F(HelloCheck, RefusesMalformedHellos) {
  const auto good = signed_hello(body_of(joiner_.device_id(), "Laptop", "linux", 8), PairingRole::joiner, joiner_);
  ASSERT_TRUE(establish(good, inviter_.device_id()));
  const SignalError malformed = SignalError::protocol("malformed hello");

  auto padded = good;
  // The last of the 544 bytes. The good hello ends far earlier, and what follows the signature
  // must stay zero.
  padded[543] = 1;
  EXPECT_EQ(establish(padded, inviter_.device_id()).error(), malformed);
  auto long_body = good;
  // 479 is one byte too long: with 2 length bytes and a 64-byte signature it makes 545, and the
  // hello holds 544.
  long_body[0] = 479 >> 8;
  long_body[1] = 479 & 0xFF;
  EXPECT_EQ(establish(long_body, inviter_.device_id()).error(), malformed);
  // These bodies are properly signed, so the refusal must come from reading them: nine addresses,
  // an empty name, a line feed, and a byte that is not UTF-8.
  for (const Bytes& body : {body_of(joiner_.device_id(), "Laptop", "linux", 9),
                            body_of(joiner_.device_id(), "", "linux", 0),
                            body_of(joiner_.device_id(), "a\nb", "linux", 0),
                            body_of(joiner_.device_id(), "\xff", "linux", 0)}) {
    EXPECT_EQ(establish(signed_hello(body, PairingRole::joiner, joiner_), inviter_.device_id()).error(), malformed);
  }
  Bytes left_over = body_of(joiner_.device_id(), "Laptop", "linux", 1);
  // The extra byte lies inside the declared and signed length, so the body must be read exactly to
  // its end.
  left_over.push_back(0);
  EXPECT_EQ(establish(signed_hello(left_over, PairingRole::joiner, joiner_), inviter_.device_id()).error(),
            malformed);
  Bytes bad_tag = body_of(joiner_.device_id(), "Laptop", "linux", 1);
  // Seven bytes from the end is the tag of the only address.
  bad_tag[bad_tag.size() - 7] = 5;
  EXPECT_EQ(establish(signed_hello(bad_tag, PairingRole::joiner, joiner_), inviter_.device_id()).error(), malformed);
}

TEST_F(HelloCheck, IdentityChecks) {
  const Bytes body = body_of(joiner_.device_id(), "Laptop", "Darwin", 0);
  auto accepted = establish(signed_hello(body, PairingRole::joiner, joiner_), inviter_.device_id());
  ASSERT_TRUE(accepted);
  // A system name that is not known does not fail the pairing; it is replaced.
  EXPECT_EQ(accepted->system, "unknown");

  // Signed with the inviter's role letter: a hello sent back to its maker.
  EXPECT_EQ(establish(signed_hello(body, PairingRole::inviter, joiner_), inviter_.device_id()).error(),
            SignalError::protocol("invalid identity signature"));
  // The body claims the joiner's id but the inviter's key signed it.
  EXPECT_EQ(establish(signed_hello(body, PairingRole::joiner, inviter_), inviter_.device_id()).error(),
            SignalError::protocol("invalid identity signature"));
  // A copied data folder: the same key on both sides.
  EXPECT_EQ(establish(signed_hello(body, PairingRole::joiner, joiner_), joiner_.device_id()).error(),
            SignalError::protocol("the peer presented this device's own key"));
  DeviceId::Bytes small_order{};
  small_order[0] = 1;  // the identity element
  // The joiner's signature would not fit this key either, yet the key itself is reported, so it is
  // judged ahead of the signature.
  EXPECT_EQ(establish(signed_hello(body_of(DeviceId(small_order), "Laptop", "linux", 0), PairingRole::joiner, joiner_),
                      inviter_.device_id())
                .error(),
            SignalError::protocol("invalid identity key"));
}

TEST(FinalMessages, BlockRulesAndCounters) {
  Secret<32> key;
  key.bytes[0] = 9;
  // Two ciphers from one key stand for the two ends of one direction; each keeps its own counter.
  Cipher send(key);
  Cipher receive(key);
  auto sealed = send.seal_final(final_msg::Confirm{true});
  Bytes tampered = sealed;
  tampered[40] ^= 1;
  EXPECT_EQ(receive.open_final(tampered).error().kind(), SignalError::Kind::wrong_code);
  EXPECT_EQ(receive.open_final({}).error().kind(), SignalError::Kind::wrong_code);
  // Blocks that do not open leave the counter alone. If they moved it, junk from outside would put
  // the receiver out of step and the genuine block below would fail.
  EXPECT_EQ(receive.counter(), 0u);
  auto opened = receive.open_final(sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, FinalMsg(final_msg::Confirm{true}));

  // Seals a raw block with any length byte, which seal_final would not produce. It uses the same
  // send cipher, so the counters stay in step and only the contents are wrong.
  auto block_with = [&](std::uint8_t length, std::string_view json) {
    std::array<std::uint8_t, 64> block{};
    block[0] = length;
    std::copy(json.begin(), json.end(), block.begin() + 1);
    return send.seal(kKindFinal, block);
  };
  const std::string cancel = R"({"t":"cancel"})";
  // After the length byte 63 bytes are left for the text, so 64 points past the end of the block.
  EXPECT_EQ(receive.open_final(block_with(64, cancel)).error(), SignalError::protocol("malformed final message"));
  EXPECT_EQ(receive.counter(), 2u) << "a block that opened moves the counter even when it does not read";
  // The length byte says 14, the size of the cancel text; the three bytes behind it are ignored.
  auto garbage_after = receive.open_final(block_with(static_cast<std::uint8_t>(cancel.size()), cancel + "\x01zz"));
  ASSERT_TRUE(garbage_after);
  EXPECT_EQ(*garbage_after, FinalMsg(final_msg::Cancel{}));
  // Blanks inside the declared length are plain JSON whitespace and do no harm.
  const std::string spaced = R"({"t":"guest"}  )";
  EXPECT_TRUE(receive.open_final(block_with(static_cast<std::uint8_t>(spaced.size()), spaced)));
  const std::string not_final = R"({"t":"hello"})";
  EXPECT_EQ(receive.open_final(block_with(static_cast<std::uint8_t>(not_final.size()), not_final)).error(),
            SignalError::protocol("malformed final message"));
}

}  // namespace
}  // namespace marn::rendezvous
