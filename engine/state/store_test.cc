// The state store: its keys and records to the byte, what each load reads,
// the one synced batch of a save, pruning, the FinalizeBlock responses in
// both forms, and the exits on undecodable records.
#include "engine/state/store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/db/memdb.h"
#include "engine/db/spy_db_test.h"
#include "engine/state/state_test_util.h"
#include "engine/types/validator_test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/state/types.pb.h"

namespace engine::state {
namespace {

namespace fe = framework::errors;
namespace tu = engine::types::testutil;
using db::testing::SpyDB;
using framework::core::HexDecode;
using framework::core::HexLower;
using framework::core::OptBytes;
using testing::kStateH0;
using testing::OneValidator;
using testing::TestParams;

// From tests/oracles/engine_store_vectors.py.
const char kValsInfo1Full[] =
    "0a7c0a3c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a20010101010101010101010101010101010101010101010101010101"
    "0101010101180a123c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a2001010101010101010101010101010101010101010101"
    "01010101010101010101180a1001";
// Heights 2 and 5 are both checked against this one record: a pointer carries only the height of
// the last change, 1 in both cases, and nothing of its own height.
const char kValsInfo2Pointer[] = "1001";
const char kParamsInfo1Full[] =
    "0a330a10088080c00a10ffffffffffffffffff01120e08a08d0612040880c60a188080401a090a076564323535313922002a0032001001";
// The parameter counterpart of the pointer above. The raw records 0a001003 and 0a001014 used
// further down differ from it only in the last byte, the height pointed to: 3 and 20.
const char kParamsInfoPointer[] = "0a001001";
const char kLastResponse11[] = "100b1a032a0168";
// Used twice by EarlierFormResponsesAreConverted: as a per-height record on its own, and nested
// inside the last-response record.
const char kLegacyResponse[] =
    "0a0508011201ab12061a040a0265311a140a0c0a02623112060a016b1201760a040a026232";

// Calls with first 1, 4 and 7 draw on 1-3, 4-6 and 7-9, so sets built from different starts share
// no Val arguments and can be told apart.
types::ValidatorSetPtr ThreeValidators(unsigned char first = 1) {
  return *types::NewValidatorSet({tu::Val(first, 10), tu::Val(first + 1, 20), tu::Val(first + 2, 30)});
}

// Returned by value, so each test changes its own copy. Its last block height is 0, which is why
// the first save concerns heights 1 and 2.
State GenesisLike() { return testing::TestState(0); }

// Keeps a missing value apart from a stored empty one: the first gives "<absent>", the second an
// empty string.
std::string Hex(const OptBytes& b) { return b ? HexLower(*b) : "<absent>"; }

// The store writes through spy_, which records reads and writes and can make batch writes fail,
// while tests inspect or plant records in the database behind it. spy_ must be declared before
// store_, because members are initialised in declaration order and store_ is built from it.
class StateStore : public ::testing::Test {
 protected:
  std::shared_ptr<SpyDB> spy_ = std::make_shared<SpyDB>();
  std::unique_ptr<dbStore> store_ = NewStore(spy_, {});

  // The dereference takes the read itself as having succeeded. The optional that remains tells
  // whether the key exists.
  OptBytes Raw(BytesView key) { return *spy_->source().Get(key); }
  // Takes the value as hex, so a test can plant bytes that the store would not write. ASSERT_FALSE
  // needs a void function and returns only from this helper, so the calling test runs on after a
  // failure here.
  void PutRaw(BytesView key, BytesView hex) { ASSERT_FALSE(spy_->source().Set(key, *HexDecode(hex))); }
  // A null set produces a pointer record. h and lhc are not checked against each other, which lets
  // a test store a record that points above itself, such as 10 pointing to 12.
  void PutValidators(int64_t h, int64_t lhc, const types::ValidatorSetPtr& set) {
    olvenar::state::ValidatorsInfo info;
    info.set_last_height_changed(lhc);
    if (set) *info.mutable_validator_set() = *set->ToProto();
    ASSERT_FALSE(spy_->source().Set(calcValidatorsKey(h), info.SerializeAsString()));
  }
};

TEST_F(StateStore, KeysAsWritten) {
  EXPECT_EQ(calcValidatorsKey(150), "validatorsKey:150");
  // 14 characters of prefix and 3 digits: no padding and no terminating zero byte gets into the
  // key.
  EXPECT_EQ(calcValidatorsKey(150).size(), 17u);
  EXPECT_EQ(calcConsensusParamsKey(7), "consensusParamsKey:7");
  // A height above the 32-bit range, so a narrowing conversion while formatting would show.
  EXPECT_EQ(calcACIResponsesKey(1234567890123), "aciResponsesKey:1234567890123");
}

// With last block height 0 the save writes the validator record of height 2 (0 + 2) and the
// parameters of height 1 (0 + 1). It must also write the validators of height 1, because no
// earlier save could have done so.
TEST_F(StateStore, FirstSaveWritesOneSyncedBatch) {
  ASSERT_FALSE(store_->Save(GenesisLike()));
  auto writes = spy_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  // Collected in a map, so the comparison does not depend on the order of operations within the
  // batch.
  std::map<Bytes, std::string> got;
  for (const auto& [k, v] : writes[0].ops) got[k] = Hex(v);
  EXPECT_EQ(got, (std::map<Bytes, std::string>{{"validatorsKey:1", kValsInfo1Full},
                                               {"validatorsKey:2", kValsInfo2Pointer},
                                               {"consensusParamsKey:1", kParamsInfo1Full},
                                               {"stateKey", kStateH0}}));
  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->Equals(GenesisLike()));
}

// Last block height 3 leads to validator record 5 and parameter record 4. The change heights of
// the genesis-like state are still 1, so both are pointers.
TEST_F(StateStore, LaterSavesPointAtTheLastChange) {
  State s = GenesisLike();
  s.LastBlockHeight = 3;
  s.LastValidators = OneValidator();
  ASSERT_FALSE(store_->Save(s));
  // Height 5's set is the one since 1, height 4's parameters those since 1.
  EXPECT_EQ(Hex(Raw("validatorsKey:5")), kValsInfo2Pointer);
  EXPECT_EQ(Hex(Raw("consensusParamsKey:4")), kParamsInfoPointer);
  // Height 4's validators would have come from a save at last block height 2, which this test
  // skips. A save past the first adds one validator record only.
  EXPECT_FALSE(Raw("validatorsKey:4"));
  // A checkpoint height gets the whole set although it has not changed.
  s.LastBlockHeight = 299998;
  // 299998 + 2 = 300000, a multiple of 100000, so this record must hold the set in full.
  ASSERT_FALSE(store_->Save(s));
  olvenar::state::ValidatorsInfo info;
  ASSERT_TRUE(info.ParseFromString(*Raw("validatorsKey:300000")));
  EXPECT_TRUE(info.has_validator_set());
  // Being a checkpoint does not count as a change: the record still names height 1, and later
  // records go on naming it too.
  EXPECT_EQ(info.last_height_changed(), 1);
}

TEST_F(StateStore, SaveErrorsWriteNothing) {
  State s = GenesisLike();
  s.LastBlockHeight = 3;
  s.LastValidators = OneValidator();
  // The record would be for 3 + 2 = 5, and a pointer from 5 up to 6 could not be followed. Save
  // returns an error here, before the batch is written, and does not throw.
  s.LastHeightValidatorsChanged = 6;  // above the record height 5
  EXPECT_EQ(store_->Save(s).Message(), "lastHeightChanged cannot be greater than ValidatorsInfo height");
  EXPECT_TRUE(spy_->Writes().empty());
  // A failed synced write is fatal, and nothing reached the database.
  s.LastHeightValidatorsChanged = 1;
  // With an allowance of 0 even the first batch write fails.
  spy_->FailBatchWritesAfter(0);
  EXPECT_THROW((void)store_->Save(s), fe::Panic);
  EXPECT_THROW((void)store_->Bootstrap(s), fe::Panic);
  EXPECT_TRUE(spy_->Writes().empty());
  EXPECT_FALSE(Raw("stateKey"));
}

// Each case stores the full set at one height and, where the requested height differs, a pointer
// at that height. It then checks which keys are read, in which order, and how far the priorities
// have moved.
TEST_F(StateStore, LoadValidatorsReadsTheRecordThatHoldsTheSet) {
  const auto set = ThreeValidators();
  struct Case {
    int64_t height, last_changed;
    std::vector<Bytes> reads;
    int64_t stored;
  };
  // The second key follows from lastStoredHeightFor. For 250123 changed at 5 it is max(200000, 5)
  // = 200000; changed at 230000 it is max(200000, 230000) = 230000. For 150 changed at 120 it is
  // max(0, 120) = 120, as no checkpoint lies in between.
  const Case cases[] = {
      {250123, 5, {"validatorsKey:250123", "validatorsKey:200000"}, 200000},
      {199999, 5, {"validatorsKey:199999", "validatorsKey:100000"}, 100000},
      {150, 120, {"validatorsKey:150", "validatorsKey:120"}, 120},
      {250123, 230000, {"validatorsKey:250123", "validatorsKey:230000"}, 230000},
      {200000, 5, {"validatorsKey:200000"}, 200000},  // a checkpoint holds the set
  };
  for (const auto& c : cases) {
    PutValidators(c.stored, c.last_changed, set);
    // Skipped when both heights are the same, as the pointer would overwrite the full record just
    // stored under that key.
    if (c.height != c.stored) PutValidators(c.height, c.last_changed, nullptr);
    // Drops the reads of the previous case, so that Gets() lists those of the next load alone.
    spy_->Clear();
    auto got = store_->LoadValidators(c.height);
    ASSERT_TRUE(got.has_value()) << c.height << ": " << got.error().Message();
    EXPECT_EQ(spy_->Gets(), c.reads) << c.height;
    // The expected advance is the distance between the two heights: 50123 steps for 250123 read
    // from 200000, 30 for 150 read from 120, and none when the record itself holds the set.
    auto want = c.height == c.stored ? set->Copy()
                                     : set->CopyIncrementProposerPriority(static_cast<int32_t>(c.height - c.stored));
    ASSERT_EQ((*got)->Size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ((*got)->Validators[i]->ProposerPriority, want->Validators[i]->ProposerPriority) << c.height;
    }
    EXPECT_EQ((*got)->GetProposer()->Address, want->GetProposer()->Address);
    // The fast form leaves the stored priorities.
    auto fast = store_->LoadValidatorsFast(c.height);
    ASSERT_TRUE(fast.has_value());
    // Compared with the set as it was stored, not with `want`, which has been advanced.
    EXPECT_EQ((*fast)->Validators[0]->ProposerPriority, set->Validators[0]->ProposerPriority);
  }
}

TEST_F(StateStore, LoadValidatorsErrors) {
  auto none = store_->LoadValidators(42);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "could not find validator set for height #42");
  // The typed error lets a caller tell a height without a record from other failures and read the
  // height without parsing the message.
  ASSERT_NE(fe::As<ErrNoValSetForHeight>(none.error()), nullptr);
  EXPECT_EQ(fe::As<ErrNoValSetForHeight>(none.error())->Height, 42);
  // A pointer whose target is gone.
  PutValidators(250123, 5, nullptr);
  // The requested record exists here, so the error is not ErrNoValSetForHeight. It names both the
  // height looked up and the one asked for.
  EXPECT_EQ(store_->LoadValidators(250123).error().Message(),
            "couldn't find validators at height 200000 (height 250123 was originally requested): value retrieved from "
            "db is empty");
  // A target that holds no set either.
  PutValidators(200000, 5, nullptr);
  EXPECT_EQ(store_->LoadValidators(250123).error().Message(),
            "couldn't find validators at height 200000 (height 250123 was originally requested)");
  // A record that points above itself is damaged data, never advanced
  // backwards.
  PutValidators(10, 12, nullptr);
  // Height 12 does hold a full set, so the refusal of height 10 can only come from the direction
  // of the pointer: the advance would be 10 - 12 = -2 steps.
  PutValidators(12, 12, ThreeValidators());
  EXPECT_EQ(store_->LoadValidators(10).error().Message(),
            "couldn't find validators at height 12 (height 10 was originally requested)");
}

TEST_F(StateStore, ConsensusParamsFollowTheirLastChange) {
  State s = GenesisLike();
  ASSERT_FALSE(store_->Save(s));
  s.LastBlockHeight = 6;
  s.LastValidators = OneValidator();
  ASSERT_FALSE(store_->Save(s));  // params of 7: a pointer to 1
  auto p = store_->LoadConsensusParams(7);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(*p, TestParams());

  EXPECT_EQ(store_->LoadConsensusParams(8).error().Message(),
            "could not find consensus params for height #8: value retrieved from db is empty");
  PutRaw(calcConsensusParamsKey(9), "0a001003");  // points to 3, which is missing
  EXPECT_EQ(store_->LoadConsensusParams(9).error().Message(),
            "couldn't find consensus params at height 3 as last changed from height 9: value retrieved from db is empty");

  // Parameters without key types still store every group and read back.
  s = GenesisLike();
  s.ConsensusParams.Validator.PubKeyTypes.clear();
  s.LastBlockHeight = 10;
  // The parameters of this save belong to height 10 + 1 = 11. Giving 11 as the change height makes
  // the record hold them in full; otherwise it would point back to the set that still has key
  // types.
  s.LastHeightConsensusParamsChanged = 11;
  s.LastValidators = OneValidator();
  ASSERT_FALSE(store_->Save(s));
  auto bare = store_->LoadConsensusParams(11);
  ASSERT_TRUE(bare.has_value()) << bare.error().Message();
  EXPECT_EQ(*bare, s.ConsensusParams);
}

// An incomplete record must neither pass as a pointer nor be filled in with zeros, so the load
// reports it whether it is reached directly or through a pointer.
TEST_F(StateStore, IncompleteParameterRecordsAreRefused) {
  // Each of the four groups every stored set carries, left out in turn.
  for (int missing = 1; missing <= 4; ++missing) {
    olvenar::state::ConsensusParamsInfo info;
    *info.mutable_consensus_params() = TestParams().ToProto();
    auto* p = info.mutable_consensus_params();
    if (missing == 1) p->clear_block();
    if (missing == 2) p->clear_evidence();
    if (missing == 3) p->clear_validator();
    if (missing == 4) p->clear_version();
    info.set_last_height_changed(20);
    ASSERT_FALSE(spy_->source().Set(calcConsensusParamsKey(20), info.SerializeAsString()));
    PutRaw(calcConsensusParamsKey(21), "0a001014");  // points to 20
    // The error names height 20, where the incomplete record lies, although 21 was asked for.
    EXPECT_EQ(store_->LoadConsensusParams(21).error().Message(), "consensus params at height 20 are incomplete")
        << missing;
    EXPECT_EQ(store_->LoadConsensusParams(20).error().Message(), "consensus params at height 20 are incomplete");
  }
  // The aci and authority groups may be absent: zero and empty.
  olvenar::state::ConsensusParamsInfo info;
  *info.mutable_consensus_params() = TestParams().ToProto();
  info.mutable_consensus_params()->clear_aci();
  info.mutable_consensus_params()->clear_authority();
  ASSERT_FALSE(spy_->source().Set(calcConsensusParamsKey(30), info.SerializeAsString()));
  auto p = store_->LoadConsensusParams(30);
  ASSERT_TRUE(p.has_value());
  // The two cleared groups come back as zero and empty, and equality holds because TestParams()
  // has those values there too.
  EXPECT_EQ(*p, TestParams());
}

// Fills events, one transaction result and the application hash, so that comparing serialized
// bytes shows the loss of any of them.
olvenar::aci::ResponseFinalizeBlock Response(std::string app_hash) {
  olvenar::aci::ResponseFinalizeBlock r;
  auto* e = r.add_events();
  e->set_type("transfer");
  auto* a = e->add_attributes();
  a->set_key("amount");
  a->set_value("5");
  r.add_tx_results()->set_code(3);
  r.set_app_hash(std::move(app_hash));
  return r;
}

TEST_F(StateStore, FinalizeBlockResponses) {
  ASSERT_FALSE(store_->SaveFinalizeBlockResponse(11, Response("h")));
  auto writes = spy_->Writes();
  // The per-height record goes first and the synced last-response record second, as two separate
  // writes and not as a batch.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].kind, "set");  // the per-height record is not synced
  EXPECT_EQ(writes[0].ops[0].first, "aciResponsesKey:11");
  EXPECT_EQ(writes[1].kind, "setsync");
  EXPECT_EQ(writes[1].ops[0].first, "lastACIResponseKey");

  auto r = store_->LoadFinalizeBlockResponse(11);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)->SerializeAsString(), Response("h").SerializeAsString());
  auto last = store_->LoadLastFinalizeBlockResponse(11);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)->SerializeAsString(), Response("h").SerializeAsString());
  // There is a single last-response record, overwritten by each save. The height stored in it is
  // compared with the requested one, so a response is not returned for the wrong block.
  EXPECT_EQ(store_->LoadLastFinalizeBlockResponse(10).error().Message(),
            "expected height 10 but last stored aci responses was at height 11");

  auto missing = store_->LoadFinalizeBlockResponse(12);
  EXPECT_EQ(missing.error().Message(), "could not find results for height #12");
  EXPECT_NE(fe::As<ErrNoACIResponsesForHeight>(missing.error()), nullptr);

  // The last-response record to the byte.
  ASSERT_FALSE(store_->SaveFinalizeBlockResponse(11, Response("h")));
  olvenar::aci::ResponseFinalizeBlock bare;
  bare.set_app_hash("h");
  // Saving height 11 again replaces both records. This response has nothing but its application
  // hash, which keeps the expected bytes short.
  ASSERT_FALSE(store_->SaveFinalizeBlockResponse(11, bare));
  EXPECT_EQ(Hex(Raw("lastACIResponseKey")), kLastResponse11);
}

TEST_F(StateStore, ResponseWithEmptyAppHashIsNotTakenForTheEarlierForm) {
  ASSERT_FALSE(store_->SaveFinalizeBlockResponse(4, Response("")));
  // The record must end in an explicit empty field 5: tag 0x2a (5 * 8 + 2) and length 0. Without
  // it, an empty hash would leave nothing to set this record apart from the earlier form. The
  // length 2 is passed because the literal contains a zero byte.
  EXPECT_TRUE(Raw("aciResponsesKey:4")->ends_with(Bytes("\x2a\x00", 2)));
  auto r = store_->LoadFinalizeBlockResponse(4);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ((*r)->SerializeAsString(), Response("").SerializeAsString());
}

// The option belongs to the store and not to the database: this second store works over the same
// spy_ as store_, which keeps per-height responses.
TEST_F(StateStore, DiscardedResponsesKeepOnlyTheLast) {
  auto store = NewStore(spy_, StoreOptions{.DiscardACIResponses = true});
  // Dropping the per-height record is not an error, and the last response is still written.
  ASSERT_FALSE(store->SaveFinalizeBlockResponse(11, Response("h")));
  EXPECT_FALSE(Raw("aciResponsesKey:11"));
  // The answer is the "not persisting" error and not "could not find results", so a caller can
  // tell a configured absence from a missing height.
  auto r = store->LoadFinalizeBlockResponse(11);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fe::Is(r.error(), ErrFinalizeBlockResponsesNotPersisted));
  EXPECT_EQ(r.error().Message(), "node is not persisting finalize block responses");
  EXPECT_TRUE(store->LoadLastFinalizeBlockResponse(11).has_value());
  EXPECT_EQ(store->LoadLastFinalizeBlockResponse(11).value()->app_hash(), "h");
}

TEST_F(StateStore, EarlierFormResponsesAreConverted) {
  PutRaw(calcACIResponsesKey(3), kLegacyResponse);
  auto r = store_->LoadFinalizeBlockResponse(3);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The events of the earlier form's begin and end parts are joined into one list, begin events
  // first, each in its stored order.
  ASSERT_EQ((*r)->events_size(), 3);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b1", "BeginBlock"}, {"b2", "BeginBlock"}, {"e1", "EndBlock"}};
  for (int i = 0; i < 3; ++i) {
    const auto& e = (*r)->events(i);
    EXPECT_EQ(e.type(), want[static_cast<size_t>(i)].first);
    // The origin is appended as an extra attribute after the event's own ones, hence the look at
    // the last position. Event 0 keeps its own "k" at position 0.
    const auto& a = e.attributes(e.attributes_size() - 1);
    EXPECT_EQ(a.key(), "mode");
    EXPECT_EQ(a.value(), want[static_cast<size_t>(i)].second);
    EXPECT_FALSE(a.index());
  }
  EXPECT_EQ((*r)->events(0).attributes(0).key(), "k");
  ASSERT_EQ((*r)->tx_results_size(), 1);
  EXPECT_EQ((*r)->tx_results(0).code(), 1u);
  EXPECT_EQ((*r)->tx_results(0).data(), "\xab");
  // The earlier form has no application hash to convert, so the field stays empty.
  EXPECT_TRUE((*r)->app_hash().empty());

  // The last-response record in the earlier form.
  olvenar::state::ACIResponsesInfo info;
  ASSERT_TRUE(info.mutable_legacy_aci_responses()->ParseFromString(*HexDecode(kLegacyResponse)));
  info.set_height(3);
  ASSERT_FALSE(spy_->source().Set(lastACIResponseKey, info.SerializeAsString()));
  auto last = store_->LoadLastFinalizeBlockResponse(3);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)->events_size(), 3);
  // Neither form: broken data.
  info.clear_legacy_aci_responses();
  ASSERT_FALSE(spy_->source().Set(lastACIResponseKey, info.SerializeAsString()));
  // This record decodes but contains neither form, which throws Panic. Bytes that do not decode at
  // all end the process instead.
  EXPECT_THROW((void)store_->LoadLastFinalizeBlockResponse(3), fe::Panic);

  // Bytes that are neither form.
  PutRaw(calcACIResponsesKey(5), "ff");
  // An undecodable per-height response comes back as an error and the process goes on, unlike an
  // undecodable last-response record.
  auto bad = store_->LoadFinalizeBlockResponse(5);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(),
            "failed to unmarshall FinalizeBlockResponse (also tried as legacy ACI response) for height 5");
  EXPECT_NE(fe::As<ErrACIResponseCorruptedOrSpecChangeForHeight>(bad.error()), nullptr);
  // The stored record still has neither form, yet height 1 gives a plain error where height 3
  // threw: the height is compared before the forms are looked at.
  EXPECT_EQ(store_->LoadLastFinalizeBlockResponse(1).error().Message(), "expected height 1 but last stored aci responses was at height 3");
  auto empty = NewStore(std::make_shared<SpyDB>(), {});
  EXPECT_EQ(empty->LoadLastFinalizeBlockResponse(1).error().Message(), "no last ACI response has been persisted");
}

TEST_F(StateStore, OfflineStateSyncHeight) {
  EXPECT_EQ(store_->GetOfflineStateSyncHeight().error().Message(), "value empty");
  struct Case {
    int64_t h;
    const char* hex;
  };
  // Zig-zag varints from tests/oracles/engine_store_vectors.py.
  for (const auto& c : {Case{0, "00"}, Case{1, "02"}, Case{150, "ac02"}, Case{INT64_MAX, "feffffffffffffffff01"}}) {
    // Zig-zag doubles a value that is not negative: 150 becomes 300, written low seven bits first
    // as ac 02. INT64_MAX becomes 2^64 - 2, which takes the full ten bytes.
    ASSERT_FALSE(store_->SetOfflineStateSyncHeight(c.h));
    EXPECT_EQ(Hex(Raw("offlineStateSyncHeightKey")), c.hex);
    EXPECT_EQ(spy_->Writes().back().kind, "setsync");
    EXPECT_EQ(store_->GetOfflineStateSyncHeight(), Result<int64_t>(c.h));
  }
  // Odd encoded values stand for negative numbers: 01 is -1, and the ten-byte value is INT64_MIN.
  for (const char* negative : {"01", "ffffffffffffffffff01"}) {
    PutRaw("offlineStateSyncHeightKey", negative);
    EXPECT_EQ(store_->GetOfflineStateSyncHeight().error().Message(),
              "invalid value for height: height cannot be negative");
  }
  // The decoder itself returns negative values; refusing them is left to
  // GetOfflineStateSyncHeight.
  EXPECT_EQ(int64FromBytes(*HexDecode("ffffffffffffffffff01")), INT64_MIN);
  // Bytes that are no varint read as 0.
  for (const char* bad : {"80", "ffffffffffffffffff02", "ffffffffffffffffffff01"}) {
    // The first ends while its continuation bit announces another byte. The second has a tenth
    // byte of 2, but nine bytes already carry 63 bits, so the tenth may add only one. The third is
    // eleven bytes long.
    EXPECT_EQ(int64FromBytes(*HexDecode(bad)), 0) << bad;
  }
}

TEST_F(StateStore, BootstrapWritesFullRecordsAroundItsHeight) {
  State s = GenesisLike();
  s.LastBlockHeight = 40;
  s.LastValidators = ThreeValidators(7);
  // 41 is the height after the state's, so the parameter record written there holds the values in
  // full. A pointer to an earlier height would lead nowhere in a database that starts at this
  // state.
  s.LastHeightConsensusParamsChanged = 41;
  ASSERT_FALSE(store_->Bootstrap(s));
  auto writes = spy_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  std::vector<Bytes> keys;
  for (const auto& op : writes[0].ops) keys.push_back(op.first);
  // Here the order within the batch is checked too: validators by height, then the parameters,
  // then the state.
  EXPECT_EQ(keys, (std::vector<Bytes>{"validatorsKey:40", "validatorsKey:41", "validatorsKey:42",
                                      "consensusParamsKey:41", "stateKey"}));
  for (int64_t h : {40, 41, 42}) {
    auto v = store_->LoadValidators(h);
    ASSERT_TRUE(v.has_value()) << h;
  }
  // Height 40 must give LastValidators, the set of the state's own last block.
  EXPECT_EQ((*store_->LoadValidators(40))->Validators[0]->Address, s.LastValidators->Validators[0]->Address);
  EXPECT_TRUE(store_->LoadConsensusParams(41).has_value());
  EXPECT_TRUE(store_->Load()->Equals(s));
}

TEST_F(StateStore, BootstrapWithOfflineHeightWritesBothInOneSyncedBatch) {
  State s = GenesisLike();
  s.LastBlockHeight = 40;
  s.LastValidators = ThreeValidators(7);
  ASSERT_FALSE(store_->BootstrapWithOfflineHeight(s, 40));
  auto writes = spy_->Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].kind, "batchsync");
  std::map<Bytes, std::string> got;
  for (const auto& [k, v] : writes[0].ops) got[k] = Hex(v);
  ASSERT_TRUE(got.count("stateKey"));
  // Zig-zag varint of 40.
  EXPECT_EQ(got["offlineStateSyncHeightKey"], "50");
  EXPECT_EQ(*store_->GetOfflineStateSyncHeight(), 40);
  EXPECT_TRUE(store_->Load()->Equals(s));
}

TEST_F(StateStore, LoadFromDBOrGenesis) {
  types::GenesisDoc doc;
  doc.ChainID = "g";
  doc.GenesisTime = framework::core::Time::Unix(1700000000, 0);
  types::GenesisValidator gv;
  gv.PubKey = tu::Val(1, 1)->PubKey;
  gv.Power = 1;
  doc.Validators.push_back(gv);
  auto fresh = store_->LoadFromDBOrGenesisDoc(doc);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Message();
  EXPECT_EQ(fresh->ChainID, "g");
  EXPECT_TRUE(spy_->Writes().empty());  // the genesis state is not saved here
  EXPECT_TRUE(store_->Load()->IsEmpty());
  ASSERT_FALSE(store_->Save(GenesisLike()));
  EXPECT_EQ(store_->LoadFromDBOrGenesisDoc(doc)->ChainID, "test-chain");
  // The path does not exist, so this succeeds only because a stored state is returned without the
  // file being read.
  EXPECT_EQ(store_->LoadFromDBOrGenesisFile("/nonexistent")->ChainID, "test-chain");
}

// A chain of heights 1..top saved the way block execution saves it, with
// one validator-set change taking effect at `change` (set B from there).
void SaveChain(dbStore& store, int64_t top, int64_t change) {
  // Saving at h writes the validator record of h + 2, so the loop, ending at top - 1, leaves
  // validator records up to top + 1 and parameter records up to top.
  State s = GenesisLike();
  s.Validators = ThreeValidators(1);
  s.NextValidators = s.Validators->CopyIncrementProposerPriority(1);
  const auto b = ThreeValidators(4);
  for (int64_t h = 0; h < top; ++h) {
    s.LastBlockHeight = h;
    if (h > 0) s.LastValidators = s.Validators;
    // Must come before the save. With change 102 this happens at h = 100, so record 102 is the one
    // that holds set B in full and later records point to it.
    if (h + 2 == change) {
      s.NextValidators = b;
      s.LastHeightValidatorsChanged = change;
    }
    ASSERT_FALSE(store.Save(s));
    // Moves the sets on by one height. The next set is an advanced copy, so the one now in
    // s.Validators keeps its own priorities.
    s.Validators = s.NextValidators;
    s.NextValidators = s.NextValidators->CopyIncrementProposerPriority(1);
  }
}

TEST_F(StateStore, PruneStatesArgumentErrors) {
  EXPECT_EQ(store_->PruneStates(5, 5, 1).Message(), "from height 5 must be lower than to height 5");
  EXPECT_EQ(store_->PruneStates(0, 10, 1).Message(), "from height 0 and to height 10 must be greater than 0");
  // Pruning needs the record at `to` to learn which older heights it points to, so a missing one
  // is an error before anything is deleted.
  EXPECT_EQ(store_->PruneStates(1, 10, 1).Message(), "validators at height 10 not found: value retrieved from db is empty");
}

TEST_F(StateStore, PruneStatesWritesInBatchesOfAThousand) {
  // The change height lies far beyond the chain, so one set is in force from height 1 and every
  // record points back there.
  SaveChain(*store_, 2600, 1000000);
  // The value is a dummy, as this test only looks at which response keys are deleted.
  for (int64_t h = 1; h <= 2600; ++h) ASSERT_FALSE(spy_->source().Set(calcACIResponsesKey(h), "r"));
  spy_->Clear();
  ASSERT_FALSE(store_->PruneStates(1, 2501, 2501));
  auto writes = spy_->Writes();
  // `to` is exclusive, so heights 1 to 2500 are pruned: 1000, 1000 and 500 of them.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].kind, "batch");
  EXPECT_EQ(writes[1].kind, "batch");
  EXPECT_EQ(writes[2].kind, "batchsync");
  // Three deletes a height (validators, parameters, response), the kept
  // heights (the set's and the parameters' last change, 1) aside.
  EXPECT_EQ(writes[0].ops.size(), 3000u);
  EXPECT_EQ(writes[1].ops.size(), 3000u);
  // 1500 deletes less the validator and parameter records of height 1, which are kept; its
  // response is still removed. That the two are missing from the last batch, not the first, shows
  // that pruning runs from high heights to low.
  EXPECT_EQ(writes[2].ops.size(), 3u * 500 - 2);
  for (int64_t h = 2; h < 2501; ++h) {
    EXPECT_FALSE(Raw(calcValidatorsKey(h))) << h;
    EXPECT_FALSE(Raw(calcACIResponsesKey(h))) << h;
  }
  EXPECT_TRUE(Raw(calcValidatorsKey(1)));
  EXPECT_TRUE(Raw(calcACIResponsesKey(2501)));
  // Record 2501 is a pointer to height 1, so this load depends on that record having been kept.
  EXPECT_TRUE(store_->LoadValidators(2501).has_value());
  EXPECT_TRUE(store_->LoadConsensusParams(2501).has_value());
}

TEST_F(StateStore, PruneStatesKeepsWhatHeightsFromTheThresholdNeed) {
  struct Case {
    const char* name;
    int64_t to, threshold;
  };
  const Case cases[] = {
      {"threshold below to", 100140, 100100},
      {"threshold above to", 100120, 200000},
  };
  // Set A from 1, set B from 102; the checkpoint 100000 holds B in full.
  // Saved once (most of the test's time), and copied for each case.
  std::shared_ptr<db::DB> chain = db::NewMemDB();
  // Must run past 100000 so that a checkpoint lies between the last change at 102 and the pruned
  // range's end.
  SaveChain(*NewStore(chain, {}), 100150, 102);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pruning destroys records, so each case starts from a fresh database, and store_ must be
    // rebuilt to use the new spy_.
    spy_ = std::make_shared<SpyDB>();
    store_ = NewStore(spy_, {});
    {
      auto it = *chain->Iterator(std::nullopt, std::nullopt);
      for (; it->Valid(); it->Next()) ASSERT_FALSE(spy_->source().Set(it->Key(), it->Value()));
      ASSERT_FALSE(it->Error());
    }
    std::map<int64_t, Bytes> before;
    std::map<int64_t, std::vector<int64_t>> priorities;
    // The lowest height that must still load: 100100 when the threshold is below `to`, where
    // pointers of heights under `to` survive too, and 100120 when the threshold is above it.
    const int64_t first = std::min(c.to, c.threshold);
    for (int64_t h = first; h <= 100150; ++h) {
      auto set = store_->LoadValidators(h);
      ASSERT_TRUE(set.has_value()) << h << ": " << set.error().Message();
      before[h] = (*set)->Hash();
      // Priorities are recorded besides the hash, because they depend on which full record a load
      // starts from: a wrong base would change the number of steps.
      for (const auto& v : (*set)->Validators) priorities[h].push_back(v->ProposerPriority);
    }
    ASSERT_FALSE(store_->PruneStates(1, c.to, c.threshold));
    // Every height from the threshold (or to) up still loads, unchanged.
    for (int64_t h = first; h <= 100150; ++h) {
      auto v = store_->LoadValidators(h);
      ASSERT_TRUE(v.has_value()) << h << ": " << v.error().Message();
      EXPECT_EQ((*v)->Hash(), before[h]) << h;
      std::vector<int64_t> p;
      for (const auto& val : (*v)->Validators) p.push_back(val->ProposerPriority);
      EXPECT_EQ(p, priorities[h]) << h;
    }
    EXPECT_TRUE(Raw(calcValidatorsKey(102)));     // the last change
    // Heights from 100100 up resolve to max(100000, 102) = 100000, so without this checkpoint none
    // of their pointers could be followed.
    EXPECT_TRUE(Raw(calcValidatorsKey(100000)));  // its checkpoint
    EXPECT_FALSE(Raw(calcValidatorsKey(101)));
    EXPECT_FALSE(Raw(calcValidatorsKey(99999)));
    // The height just under the limit is gone, so the kept range begins exactly at `first`.
    EXPECT_FALSE(store_->LoadValidators(first - 1).has_value());
    EXPECT_TRUE(store_->LoadConsensusParams(c.to).has_value());
    EXPECT_TRUE(Raw(calcConsensusParamsKey(1)));  // what `to` points to
    EXPECT_FALSE(Raw(calcConsensusParamsKey(2)));
  }
}

// Runs f in a child process; its standard output and exit status.
std::pair<int, std::string> RunChild(const std::function<void()>& f) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // The child inherits a copy of the in-memory database and store, so nothing has to be written to
  // disk, and an exit there leaves the test process running.
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    dup2(p[1], 1);
    f();
    // Reached only if f returns. Status 0 then differs from the expected 1, and _exit skips the
    // exit handlers inherited from the test program.
    _exit(0);
  }
  // The parent must close its own write end, or the read loop would not see end of file after the
  // child has gone.
  close(p[1]);
  std::string out;
  char buf[4096];
  // Reading to the end comes before waitpid: a child blocked on a full pipe would not exit while
  // the parent waited for it.
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal gives -1, which cannot be mistaken for an exit status.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST_F(StateStore, UndecodableRecordsEndTheProcess) {
  const std::string err = "proto: cannot parse invalid wire-format data";
  struct Case {
    Bytes key;
    std::function<void(dbStore&)> load;
    std::string text;
  };
  // The texts are compared to the byte. Each ends in a backslash and the letter n, then a real
  // newline, and the line breaks and indentation differ from one record kind to the next.
  const std::vector<Case> cases = {
      {"stateKey", [](dbStore& s) { (void)s.Load(); },
       "LoadState: Data has been corrupted or its spec has changed:\n\t\t" + err + "\\n\n"},
      {"validatorsKey:3", [](dbStore& s) { (void)s.LoadValidators(3); },
       "LoadValidators: Data has been corrupted or its spec has changed:\n        " + err + "\\n\n"},
      {"consensusParamsKey:3", [](dbStore& s) { (void)s.LoadConsensusParams(3); },
       "LoadConsensusParams: Data has been corrupted or its spec has changed:\n                " + err + "\\n\n"},
      {"lastACIResponseKey", [](dbStore& s) { (void)s.LoadLastFinalizeBlockResponse(3); },
       "LoadLastFinalizeBlockResponse: Data has been corrupted or its spec has\n\t\t\tchanged: " + err + "\\n\n"},
  };
  for (const auto& c : cases) {
    auto db = std::make_shared<SpyDB>();
    // A lone ff byte cannot be a protobuf record: its top bit announces a further byte that is not
    // there.
    ASSERT_FALSE(db->Set(c.key, "\xff"));
    auto store = NewStore(db, {});
    auto [status, out] = RunChild([&] { c.load(*store); });
    EXPECT_EQ(status, 1) << c.key;
    EXPECT_EQ(out, c.text) << c.key;
  }
}

TEST(StateStoreHash, TxResultsHashCoversCodeDataAndGasOnly) {
  // tests/oracles/validator_vectors.py results_hash: {code 1, data AB, gas
  // wanted 100, used 50} and an empty result.
  std::vector<olvenar::aci::ExecTxResult> results(2);
  results[0].set_code(1);
  results[0].set_data("\xab");
  results[0].set_gas_wanted(100);
  results[0].set_gas_used(50);
  // Log, codespace and events are filled in to show that they leave the hash unchanged; letting
  // any of them in would make it differ from the expected root.
  results[0].set_log("not hashed");
  results[0].set_codespace("neither");
  results[1].add_events()->set_type("nor this");
  EXPECT_EQ(HexLower(TxResultsHash(results)), "b4a4920c21e8291a4187b3086fa7996afe3262b282dd51060609b28314da2dda");
}

}  // namespace
}  // namespace engine::state
