// When a one-shot exchange knows its peer has answered everything.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/exchange/peer_answers.hpp"

namespace dax::p2p {
namespace {

// The nonce of the first ping. Later pings are expected to count up from it, so a second round
// pings with 42.
constexpr std::uint64_t kFirst = 41;

// One step of an exchange: a message sent or received, or the end of a round
// (which sends its ping, if any).
struct Sent {
  WireMessage message;
};
struct Received {
  WireMessage message;
};
struct EndRound {};
using Step = std::variant<Sent, Received, EndRound>;

// What a run of steps leaves behind. The nonces are kept as a list so that a case can tell a
// missing or extra ping from a wrong one.
struct Played {
  std::vector<std::uint64_t> pings;  // nonces, in the order sent
  bool answered = false;
};

// Feeds the steps in order to one PeerAnswers and asks for the verdict only after the last step,
// so a case that was answered midway and then asked for more counts as unanswered.
Played play(const std::vector<Step>& steps) {
  PeerAnswers answers(kFirst);
  Played out;
  for (const Step& step : steps) {
    if (const auto* s = std::get_if<Sent>(&step)) answers.sent(s->message);
    if (const auto* r = std::get_if<Received>(&step)) answers.received(r->message);
    if (std::holds_alternative<EndRound>(step)) {
      // A round that sent nothing needing an answer yields no ping. A ping that is yielded goes
      // back in through sent(), like any other outgoing message.
      if (auto ping = answers.round_ping()) {
        out.pings.push_back(ping->nonce);
        answers.sent(*ping);
      }
    }
  }
  out.answered = answers.answered();
  return out;
}

// Five requests follow the version, and the round ends with ping 41. A case that leaves out this
// round's end would have no ping to wait for.
const std::vector<Step> kOpening = {Sent{wire::Version{}},
                                    Sent{wire::GetAddr{}},
                                    Sent{wire::GetPeerList{}},
                                    Sent{wire::GetMempool{}},
                                    Sent{wire::GetHeaders{0}},
                                    Sent{wire::GetChain{0}},
                                    EndRound{}};
// One answer for each of the five requests, in the same order; the version has none here. Dropping
// the last element therefore leaves the chain request open.
const std::vector<Step> kAnswers = {Received{wire::Addr{}}, Received{wire::PeerList{}}, Received{wire::Mempool{}},
                                    Received{wire::Headers{}}, Received{wire::Chain{}}};

// Lets a case splice the shared lists with steps of its own written in braces.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Two conditions must hold together: each request has its answer, and the pong carries the nonce
// of the newest ping. Their order is free, which the first two cases show.
TEST(PeerAnswersTest, AnsweredOnlyByThePongOfTheLatestPingAfterEveryAnswer) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint64_t> pings;
    bool answered;
  };
  // In the paging cases, get_chain {10} opens a second round with ping 42, so pong 41 is stale.
  // With surplus answers, the second chain arrives before that request and must not be credited to
  // it: pong 42 alone still leaves the exchange open.
  const Case cases[] = {
      {"answers, then the pong", join({kOpening, kAnswers, {Received{wire::Pong{kFirst}}}}), {kFirst}, true},
      {"the pong before the answers", join({kOpening, {Received{wire::Pong{kFirst}}}, kAnswers}), {kFirst}, true},
      {"the pong, one answer still to come",
       join({kOpening, {Received{wire::Pong{kFirst}}}, {kAnswers.begin(), kAnswers.end() - 1}}),
       {kFirst},
       false},
      {"a pong with another nonce", join({kOpening, kAnswers, {Received{wire::Pong{kFirst + 1}}}}), {kFirst}, false},
      {"many pongs, none of them ours",
       join({kOpening, kAnswers, {Received{wire::Pong{0}}, Received{wire::Pong{7}}, Received{wire::Pong{kFirst - 1}}}}),
       {kFirst},
       false},
      {"nothing asked, nothing pinged", {Received{wire::Pong{kFirst}}, EndRound{}}, {}, false},
      {"a page asks for the next: the first pong is no longer enough",
       join({kOpening, kAnswers, {Sent{wire::GetChain{10}}, EndRound{}, Received{wire::Pong{kFirst}}}}),
       {kFirst, kFirst + 1},
       false},
      {"and its page and pong end it",
       join({kOpening,
             kAnswers,
             {Sent{wire::GetChain{10}}, EndRound{}, Received{wire::Pong{kFirst}}, Received{wire::Chain{}},
              Received{wire::Pong{kFirst + 1}}}}),
       {kFirst, kFirst + 1},
       true},
      {"answers that nobody asked for count for nothing",
       join({kOpening, kAnswers, kAnswers, {Sent{wire::GetChain{10}}, EndRound{}, Received{wire::Pong{kFirst + 1}}}}),
       {kFirst, kFirst + 1},
       false},
      // A page served to the peer may bring its request for the next one.
      {"a served page is a round",
       join({kOpening, kAnswers, {Received{wire::Pong{kFirst}}, Sent{wire::Chain{}}, EndRound{}}}),
       {kFirst, kFirst + 1},
       false},
      {"a served mempool or pong is none",
       join({kOpening,
             kAnswers,
             {Received{wire::Pong{kFirst}}, Sent{wire::Mempool{}}, EndRound{}, Sent{wire::Pong{3}}, EndRound{}}}),
       {kFirst},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played played = play(c.steps);
    EXPECT_EQ(played.pings, c.pings);
    EXPECT_EQ(played.answered, c.answered);
  }
}

// Here the ping is taken with ping() directly, without any request sent before it.
TEST(PeerAnswersTest, APingWithoutARoundAndFreshNonces) {
  PeerAnswers answers(kFirst);
  EXPECT_FALSE(answers.round_ping());
  const wire::Ping first = answers.ping();
  // Taking a ping does not itself count as something to ping about; otherwise each ping would call
  // for another.
  EXPECT_FALSE(answers.round_ping());
  answers.received(wire::Pong{first.nonce});
  // The ping was not passed to sent(), so ping() itself notes the nonce it waits for. With no
  // requests open, the pong is enough.
  EXPECT_TRUE(answers.answered());
  const wire::Ping second = answers.ping();
  EXPECT_NE(second.nonce, first.nonce);
  // A newer ping withdraws the earlier verdict until its own pong arrives.
  EXPECT_FALSE(answers.answered());
  // Two exchanges do not start from the same nonce.
  EXPECT_NE(PeerAnswers::random_nonce(), PeerAnswers::random_nonce());
}

}  // namespace
}  // namespace dax::p2p
