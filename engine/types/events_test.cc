/*
 * Checks event queries, the JSON form of event payloads, typed access to published messages and
 * the ownership rules of transaction events. The fixture registers the key, evidence and event
 * types first, because payloads are marshalled through a registry of type names. The payload tests
 * go from an object behind OVEventDataPtr to JSON text, back into an interface slot and to text
 * again, so both directions have to agree. The last test follows one shared block answer through
 * copies, moves and assignments, and watches its lifetime with a weak pointer.
 */
#include "engine/types/events.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/json/json.h"
#include "framework/errors/panic.h"

namespace engine::types {
namespace {

namespace json = engine::libs::json;
namespace pubsub = engine::libs::pubsub;

class EventBusData : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite; without it the interface slots below would have
  // no names to write or look up.
  static void SetUpTestSuite() {
    engine::crypto::ed25519::RegisterJSONTypes();
    RegisterEvidenceJSONTypes();
    RegisterEventJSONTypes();
  }
};

// A failed evaluation is recorded as a test failure and then folded into false, so
// EXPECT_FALSE(Matches(...)) cannot pass quietly on an error.
bool Matches(const QueryRef& q, const pubsub::Events& events) {
  auto m = q->Matches(events);
  EXPECT_TRUE(m);
  return m && *m;
}

TEST_F(EventBusData, QueryForEventMatchesOnlyItsName) {
  const QueryRef& q = EventQueryNewBlock();
  EXPECT_EQ(q->String(), "ov.event = 'NewBlock'");
  EXPECT_TRUE(Matches(q, {{"ov.event", {"NewBlock"}}}));
  // NewBlockHeader begins with NewBlock, so this shows that the whole value is compared and not a
  // prefix.
  EXPECT_FALSE(Matches(q, {{"ov.event", {"NewBlockHeader"}}}));
  // An event set without the key is a plain mismatch, not an evaluation error.
  EXPECT_FALSE(Matches(q, {}));
  // Compiled once: every call hands out the same query.
  EXPECT_EQ(EventQueryNewBlock().get(), q.get());

  // Storing addresses relies on the accessors returning references to queries that outlive the
  // call.
  const std::vector<std::pair<const QueryRef*, std::string>> prebuilt = {
      {&EventQueryCompleteProposal(), "CompleteProposal"}, {&EventQueryLock(), "Lock"},
      {&EventQueryNewBlockHeader(), "NewBlockHeader"},     {&EventQueryNewBlockEvents(), "NewBlockEvents"},
      {&EventQueryNewEvidence(), "NewEvidence"},           {&EventQueryNewRound(), "NewRound"},
      {&EventQueryNewRoundStep(), "NewRoundStep"},         {&EventQueryPolka(), "Polka"},
      {&EventQueryRelock(), "Relock"},                     {&EventQueryTimeoutPropose(), "TimeoutPropose"},
      {&EventQueryTimeoutWait(), "TimeoutWait"},           {&EventQueryTx(), "Tx"},
      {&EventQueryUnlock(), "Unlock"},                     {&EventQueryValidatorSetUpdates(), "ValidatorSetUpdates"},
      {&EventQueryValidBlock(), "ValidBlock"},             {&EventQueryVote(), "Vote"},
  };
  for (const auto& [query, name] : prebuilt) {
    EXPECT_EQ((*query)->String(), "ov.event = '" + name + "'");
    EXPECT_TRUE(Matches(*query, {{"ov.event", {name}}})) << name;
  }
}

TEST_F(EventBusData, TxQueryNamesTheHashInUpperCaseHex) {
  // SHA-256 of 01 02 (hashlib).
  const std::string hash = "A12871FEE210FB8619291EAEA194581CBD2531E4B23759D225F6806923F63222";
  // The transaction is the two raw bytes 01 02; the query must carry their hash, not the bytes.
  QueryRef q = EventQueryTxFor(Tx(std::string("\x01\x02", 2)));
  EXPECT_EQ(q->String(), "ov.event = 'Tx' AND tx.hash = '" + hash + "'");
  // Keys the query does not mention, such as tx.height, do not disturb a match.
  EXPECT_TRUE(Matches(q, {{"ov.event", {"Tx"}}, {"tx.hash", {hash}}, {"tx.height", {"7"}}}));
  EXPECT_FALSE(Matches(q, {{"ov.event", {"NewBlock"}}, {"tx.hash", {hash}}}));
  std::string lower = hash;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  // Values compare case-sensitively, so a publisher of tx.hash must write the same upper-case form
  // as the query or its subscribers see nothing.
  EXPECT_FALSE(Matches(q, {{"ov.event", {"Tx"}}, {"tx.hash", {lower}}}));
}

TEST_F(EventBusData, QueryForEventAbortsOnANameThatBreaksTheSyntax) {
  // The quote would close the string literal early, giving ov.event = 'it's', which does not
  // parse. The failure surfaces as a thrown Panic, not as a returned error.
  EXPECT_THROW(QueryForEvent("it's"), framework::errors::Panic);
}

// Attributes keep the order of the pairs, which the expected texts below depend on.
olvenar::aci::Event EventOf(const std::string& type, std::vector<std::pair<std::string, std::string>> attrs) {
  olvenar::aci::Event ev;
  ev.set_type(type);
  for (auto& [k, v] : attrs) {
    auto* a = ev.add_attributes();
    a->set_key(k);
    a->set_value(v);
  }
  return ev;
}

// Payloads in an interface slot, written by hand from the codec's rules.
TEST_F(EventBusData, PayloadsWriteTheirRegisteredNameAndEngineJSON) {
  auto rs = std::make_shared<EventDataRoundState>();
  // Height comes out as the quoted "5" while Round is a bare 1.
  rs->Height = 5;
  rs->Round = 1;
  rs->Step = "RoundStepPropose";

  // An all-default TxResult shows what is left out: height, index and tx vanish, but result stays
  // as an empty object.
  auto empty_tx = std::make_shared<EventDataTx>();

  auto tx = std::make_shared<EventDataTx>();
  tx->TxResult.set_height(7);
  tx->TxResult.set_index(2);
  // Byte fields are written in base64: 01 02 becomes AQI=, and the data "ok" becomes b2s=.
  tx->TxResult.set_tx(std::string("\x01\x02", 2));
  tx->TxResult.mutable_result()->set_code(1);
  tx->TxResult.mutable_result()->set_gas_wanted(10);
  tx->TxResult.mutable_result()->set_data("ok");
  *tx->TxResult.mutable_result()->add_events() = EventOf("transfer", {{"sender", "a"}, {"memo", ""}});

  auto nbe = std::make_shared<EventDataNewBlockEvents>();
  nbe->Height = 3;
  // Zero and empty members of this payload are written, unlike those inside TxResult: num_txs
  // appears as "0" and the unset event list as null.
  nbe->NumTxs = 0;

  auto nb = std::make_shared<EventDataNewBlock>();
  auto answer = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  // The payload shares the answer, so the validator update added afterwards through the non-const
  // pointer is part of what gets marshalled.
  nb->ResultFinalizeBlock = answer;
  auto* update = answer->add_validator_updates();
  // The key is a oneof member, so its JSON is wrapped in Sum together with the registered name of
  // the member that is set.
  update->mutable_pub_key()->set_ed25519(std::string(32, '\x01'));
  update->set_power(9);

  // With no answer set, result_finalize_block is still written as an object, with
  // validator_updates null inside it.
  auto nb_empty = std::make_shared<EventDataNewBlock>();

  auto round = std::make_shared<EventDataNewRound>();
  round->Height = 2;
  // Addresses use upper-case hex rather than base64: bytes AB CD give "ABCD".
  round->Proposer.Address = HexBytes(std::string("\xab\xcd", 2));
  round->Proposer.Index = 3;

  const std::vector<std::pair<OVEventDataPtr, std::string>> cases = {
      {rs, R"({"type":"olvenar/event/RoundState","value":{"height":"5","round":1,"step":"RoundStepPropose"}})"},
      {empty_tx, R"({"type":"olvenar/event/Tx","value":{"TxResult":{"result":{}}}})"},
      {tx, R"({"type":"olvenar/event/Tx","value":{"TxResult":{"height":"7","index":2,"tx":"AQI=","result":{"code":1,)"
           R"("data":"b2s=","gas_wanted":"10","events":[{"type":"transfer","attributes":[{"key":"sender","value":"a"},)"
           R"({"key":"memo"}]}]}}}})"},
      {nbe, R"({"type":"olvenar/event/NewBlockEvents","value":{"height":"3","events":null,"num_txs":"0"}})"},
      {nb, R"({"type":"olvenar/event/NewBlock","value":{"block":null,"block_id":{"hash":"","parts":{"total":0,)"
           R"("hash":""}},"result_finalize_block":{"validator_updates":[{"pub_key":{"Sum":{"type":)"
           R"("olvenar.crypto.PublicKey_Ed25519","value":{"ed25519":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="}}},)"
           R"("power":"9"}]}}})"},
      {nb_empty, R"({"type":"olvenar/event/NewBlock","value":{"block":null,"block_id":{"hash":"","parts":{"total":0,)"
                 R"("hash":""}},"result_finalize_block":{"validator_updates":null}}})"},
      {round, R"({"type":"olvenar/event/NewRound","value":{"height":"2","round":0,"step":"","proposer":)"
              R"({"address":"ABCD","index":3}}})"},
      {std::make_shared<EventDataString>("proposal"), R"({"type":"olvenar/event/ProposalString","value":"proposal"})"},
      {std::make_shared<EventDataVote>(), R"({"type":"olvenar/event/Vote","value":{"Vote":null}})"},
      {std::make_shared<EventDataValidatorSetUpdates>(),
       R"({"type":"olvenar/event/ValidatorSetUpdates","value":{"validator_updates":null}})"},
      {std::make_shared<EventDataNewEvidence>(),
       R"({"type":"olvenar/event/NewEvidence","value":{"height":"0","evidence":null}})"},
  };
  for (const auto& [data, want] : cases) {
    auto got = json::Marshal(data);
    // Has to be an ASSERT, because the next lines dereference got.
    ASSERT_TRUE(got) << want << ": " << got.error().Message();
    EXPECT_EQ(*got, want);

    // Read back through the registry into the interface slot: the same text.
    std::shared_ptr<const OVEventData> back;
    // Unmarshal returns an error object, so false means success here.
    ASSERT_FALSE(json::Unmarshal(*got, &back)) << want;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EventDataName(back.get()), EventDataName(data.get()));
    // Comparing text stands in for comparing payloads: a member lost while decoding would change
    // the second text.
    auto again = json::Marshal(back);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want);
  }
}

TEST_F(EventBusData, MalformedPayloadJSONIsAnError) {
  // Each entry breaks one rule: a number or string of the wrong JSON kind, bad base64, an array in
  // place of an object or the reverse, or a type name nobody registered.
  const std::vector<std::string> bad = {
      R"({"type":"olvenar/event/Tx","value":{"TxResult":{"height":7}}})",          // int64 as a number
      R"({"type":"olvenar/event/Tx","value":{"TxResult":{"index":"2"}}})",         // uint32 as a string
      R"({"type":"olvenar/event/Tx","value":{"TxResult":{"tx":"not base64!"}}})",
      R"({"type":"olvenar/event/Tx","value":[]})",
      R"({"type":"olvenar/event/NewBlockEvents","value":{"events":{}}})",
      R"({"type":"olvenar/event/NewBlock","value":{"result_finalize_block":{"validator_updates":[{"pub_key":)"
      R"({"Sum":{"type":"olvenar.crypto.PublicKey_Bls12381","value":{}}}}]}}})",
      R"({"type":"olvenar/event/ProposalString","value":5})",
      R"({"type":"olvenar/event/Nope","value":{}})",
  };
  for (const auto& text : bad) {
    std::shared_ptr<const OVEventData> out;
    EXPECT_TRUE(json::Unmarshal(text, &out)) << text;
  }
}

TEST_F(EventBusData, UnregisteredKeyMemberCannotBeWritten) {
  auto nb = std::make_shared<EventDataNewBlock>();
  auto answer = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  // The unregistered member sits deep in the payload, in a oneof inside a list inside the answer,
  // and its error has to reach the caller of Marshal.
  answer->add_validator_updates()->mutable_pub_key()->set_bls12381("k");
  nb->ResultFinalizeBlock = answer;
  auto got = json::Marshal(OVEventDataPtr(nb));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "cannot encode unregistered type olvenar.crypto.PublicKey_Bls12381");
}

TEST_F(EventBusData, TypedAccessReportsTheWrongKind) {
  // The explicit conversion to OVEventDataPtr matters, because std::any records the exact type put
  // into it, not a base of it.
  pubsub::Message tx(std::make_shared<const std::any>(OVEventDataPtr(std::make_shared<EventDataTx>())),
                     std::make_shared<const pubsub::Events>());
  auto as_tx = EventDataAs<EventDataTx>(tx);
  ASSERT_TRUE(as_tx);
  EXPECT_NE(*as_tx, nullptr);
  auto as_block = EventDataAs<EventDataNewBlock>(tx);
  ASSERT_FALSE(as_block);
  EXPECT_EQ(as_block.error().Message(), "event data is olvenar/event/Tx, not olvenar/event/NewBlock");

  pubsub::Message other(std::make_shared<const std::any>(42), std::make_shared<const pubsub::Events>());
  auto not_event = EventDataAs<EventDataTx>(other);
  ASSERT_FALSE(not_event);
  EXPECT_EQ(not_event.error().Message(), "message carries no event data");
  // The stored type is right but the pointer is null, and that is refused too.
  pubsub::Message null(std::make_shared<const std::any>(OVEventDataPtr()), std::make_shared<const pubsub::Events>());
  EXPECT_FALSE(EventDataAs<EventDataTx>(null));
}

// A block's transaction event reads its result in place from the block's
// answer and keeps the answer alive; copies and assignments own theirs, and
// every form writes the same payload. (Under ASan a borrowed result that
// was deleted with the event, or read after its answer went, fails here.)
TEST_F(EventBusData, TxEventBorrowsItsResultFromTheBlockAnswer) {
  auto answer = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  answer->add_tx_results()->set_code(3);
  auto* second = answer->add_tx_results();
  second->set_gas_used(21);
  *second->add_events() = EventOf("transfer", {{"sender", "a"}});
  // Observes the answer without owning it, so the expiry checks below depend on the events alone.
  std::weak_ptr<const olvenar::aci::ResponseFinalizeBlock> alive = answer;

  // Index 1 selects the second result, the one with gas_used 21; comparing addresses then proves
  // that it was not copied.
  EventDataTx borrowed(7, 1, std::string("\x01", 1), answer);
  EXPECT_EQ(&borrowed.TxResult.result(), &answer->tx_results(1));
  EventDataTx copy(borrowed);
  EXPECT_NE(&copy.TxResult.result(), &answer->tx_results(1));
  EventDataTx moved(std::move(borrowed));
  EXPECT_EQ(&moved.TxResult.result(), &answer->tx_results(1));
  EventDataTx assigned;
  assigned = moved;
  // Starts out borrowing result 0, so that the move assignment has something to release.
  EventDataTx reassigned(7, 0, "", answer);
  reassigned = std::move(moved);  // gives back its own borrowed result first
  // Drops the test's own reference; from here the answer lives only through reassigned, which took
  // over the borrow.
  answer.reset();
  ASSERT_FALSE(alive.expired());

  auto text = json::Marshal(OVEventDataPtr(std::make_shared<EventDataTx>(copy)));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"type":"olvenar/event/Tx","value":{"TxResult":{"height":"7","index":1,"tx":"AQ==","result":{)"
                   R"("gas_used":"21","events":[{"type":"transfer","attributes":[{"key":"sender","value":"a"}]}]}}}})");
  for (const EventDataTx* ev : {&assigned, &reassigned}) {
    auto again = json::Marshal(OVEventDataPtr(std::make_shared<EventDataTx>(*ev)));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
  { EventDataTx gone(std::move(reassigned)); }
  // The event in the block above took the last hold and gave it up at the end of its scope. A
  // moved-from event that still held the answer would make this fail.
  EXPECT_TRUE(alive.expired());
  // The answer is gone by now, so these reads work only if the copies own their results.
  EXPECT_EQ(copy.TxResult.result().gas_used(), 21);
  EXPECT_EQ(assigned.TxResult.result().events(0).type(), "transfer");
}

}  // namespace
}  // namespace engine::types
