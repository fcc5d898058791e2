// Construction, the nine collections byte for byte and the length checks.
#include <gtest/gtest.h>

#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper {
namespace {

using testutil::Fixture;

// Returns the raw bytes of one named vector. The file is read once, on the first call, and the map
// is deliberately never freed, so no destructor runs at exit. A value of "-" stands for zero
// bytes, which lets a vector be present and yet empty.
std::string Vector(const std::string& name) {
  static const auto* v = new std::map<std::string, std::string>(types::testing::ReadVectors(GOV_STORE_VECTORS_FILE));
  const std::string& hex = types::testing::VectorIn(*v, name);
  return hex == "-" ? std::string() : types::testing::Unhex(hex);
}

// The bytes 0x01 to 0x14 in order. As no two are equal, a key that reversed, cut or shifted the
// address could not match the vector.
Bytes Addr20() {
  Bytes a;
  for (int i = 1; i <= 20; ++i) a.push_back(static_cast<char>(i));
  return a;
}

// Compares the whole map, so a missing, renamed or additional collection fails as well as a
// changed prefix. Prefixes are built as Bytes(1, c) because the literal "\x00" would convert to an
// empty string, ending at its first zero.
TEST(GovKeeperStore, SchemaHoldsTheNineCollectionsUnderTheirPrefixes) {
  Fixture f;
  std::map<std::string, Bytes> prefixes;
  for (const auto& c : f.K().Schema->ListCollections()) prefixes[c->GetName()] = c->GetPrefix();
  EXPECT_EQ(prefixes, (std::map<std::string, Bytes>{{"proposals", Bytes(1, '\x00')},
                                                    {"active_proposals_queue", Bytes(1, '\x01')},
                                                    {"inactive_proposals_queue", Bytes(1, '\x02')},
                                                    {"proposal_id", Bytes(1, '\x03')},
                                                    {"voting_period_proposals", Bytes(1, '\x04')},
                                                    {"deposits", Bytes(1, '\x10')},
                                                    {"votes", Bytes(1, '\x20')},
                                                    {"params", Bytes(1, '\x30')},
                                                    {"constitution", Bytes(1, '\x31')}}));
}

TEST(GovKeeperStore, KeysAndValuesMatchTheWorkedExamples) {
  Fixture f;
  const Keeper& k = f.K();
  const Time t = Time::Date(2024, 1, 2, 3, 4, 5, 6, 0);
  // Written directly, then read back as raw entries.
  Deposit d;
  d.set_proposal_id(5);
  d.set_depositor(f.Text(AccAddress(Addr20())));
  // SetDeposit is given no key, so the address in it has to come from the depositor text. The
  // collections written below take their keys explicitly. Each call returns an error that tests
  // true when set, hence ASSERT_FALSE for success.
  ASSERT_FALSE(k.SetDeposit(f.ctx, d));
  Vote v;
  v.set_proposal_id(5);
  v.set_voter(f.Text(f.Acc('3', 32)));
  ASSERT_FALSE(k.Votes.Set(f.ctx, PairKey(5, f.Acc('3', 32)), v));
  ASSERT_FALSE(k.ActiveProposalsQueue.Set(f.ctx, QueueKey(t, 7), 7));
  ASSERT_FALSE(k.InactiveProposalsQueue.Set(f.ctx, QueueKey(t, 7), 7));
  ASSERT_FALSE(k.ProposalID.Set(f.ctx, 9));
  ASSERT_FALSE(k.VotingPeriodProposals.Set(f.ctx, 7, Bytes(1, '\x01')));
  ASSERT_FALSE(k.Constitution.Set(f.ctx, "Be kind."));

  std::map<Bytes, Bytes> entries;
  for (auto& [key, value] : f.Entries()) entries[key] = value;
  // A missing key gives nullopt rather than empty bytes, so an absent entry cannot pass for one
  // whose expected value is empty.
  const auto value_at = [&](const std::string& key) -> std::optional<Bytes> {
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  };
  // 30 bytes are 1 of prefix, 8 of proposal id, 1 of address length and 20 of address.
  EXPECT_EQ(Vector("deposit_5_addr20").size(), 30u);
  EXPECT_EQ(value_at(Vector("deposit_5_addr20")), d.SerializeAsString());
  EXPECT_EQ(value_at(Vector("vote_5_addr32")), v.SerializeAsString());
  // 38 bytes are 1 of prefix and 8 of proposal id, which leaves 29 for the time between them.
  EXPECT_EQ(Vector("active_7_key").size(), 38u);
  EXPECT_EQ(value_at(Vector("active_7_key")), Vector("active_7_value"));
  // Both queues store the bare id 7 under the same time, so they share one value vector and only
  // their keys differ.
  EXPECT_EQ(value_at(Vector("inactive_7_key")), Vector("active_7_value"));
  EXPECT_EQ(value_at(Vector("proposal_id_key")), Vector("proposal_id_value_9"));
  EXPECT_EQ(value_at(Vector("voting_period_7_key")), Vector("voting_period_value"));
  EXPECT_EQ(value_at(Vector("constitution_key")), Vector("constitution_value"));
  // The test never writes the parameters; the fixture has already stored them. Only their presence
  // is checked here, not their bytes.
  EXPECT_TRUE(value_at(Vector("params_key")));
  EXPECT_EQ(entries.size(), 8u);  // the eight above and the parameters
}

TEST(GovKeeperStore, ProposalKeysSortByIdAndQueueEntriesByTimeThenId) {
  Fixture f;
  const Keeper& k = f.K();
  // 256 is there to expose the byte order. Big-endian ids sort as 1, 2, 256, whereas little-endian
  // 256 starts with a zero byte and would come before 1. Writing the ids in descending order shows
  // that the result does not depend on insertion.
  for (uint64_t id : {256, 2, 1}) {
    Proposal p;
    p.Record.set_id(id);
    ASSERT_FALSE(k.SetProposal(f.ctx, p));
  }
  std::vector<Bytes> keys;
  for (auto& [key, value] : f.Entries(Bytes(1, '\x00'))) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<Bytes>{Vector("proposal_1"), Vector("proposal_2"), Vector("proposal_256")}));

  const Time t = Time::Unix(5000, 0);
  for (uint64_t id : {9, 3}) ASSERT_FALSE(k.InactiveProposalsQueue.Set(f.ctx, QueueKey(t, id), id));
  // The largest id gets a time one nanosecond before the others, so it comes first only if time
  // outranks id and nanoseconds are part of the key. Ids 3 and 9 share a time and fall back to id
  // order.
  ASSERT_FALSE(k.InactiveProposalsQueue.Set(f.ctx, QueueKey(Time::Unix(4999, 999999999), 20), 20));
  std::vector<uint64_t> order;
  // The null range walks the whole queue, and returning false from the callback means carry on;
  // true would end the walk early.
  ASSERT_FALSE(k.InactiveProposalsQueue.Walk(f.ctx, nullptr, [&](const QueueKey&, uint64_t id) -> errors::Result<bool> {
    order.push_back(id);
    return false;
  }));
  EXPECT_EQ(order, (std::vector<uint64_t>{20, 3, 9}));
}

TEST(GovKeeperStore, DepositsOfOneProposalAreVisitedShorterAddressFirst) {
  Fixture f;
  // The key holds the address length ahead of the address, so 0x14 followed by 0xff bytes sorts
  // before 0x20 followed by 0x01 bytes. Comparing the addresses alone would give the opposite
  // order, which is also the order of insertion here.
  for (auto a : {f.Acc('\x01', 32), f.Acc('\xff', 20)}) {
    Deposit d;
    d.set_proposal_id(4);
    d.set_depositor(f.Text(a));
    ASSERT_FALSE(f.K().SetDeposit(f.ctx, d));
  }
  auto got = f.K().GetDeposits(f.ctx, 4);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].depositor(), f.Text(f.Acc('\xff', 20)));
  EXPECT_EQ((*got)[1].depositor(), f.Text(f.Acc('\x01', 32)));
}

// Protobuf normally keeps unknown fields and writes them back. Here a vote read through the
// collection must serialize to the plain bytes, whether or not the stored record carried extra
// fields.
TEST(GovKeeperStore, StoredVotesDropUndeclaredFields) {
  Fixture f;
  Vote v;
  v.set_proposal_id(3);
  v.set_voter(f.Text(f.Acc('v')));
  auto* o = v.add_options();
  o->set_option(::halvoro::gov::v1::VOTE_OPTION_YES);
  o->set_weight("1");
  const std::string plain = v.SerializeAsString();
  // Field 99 (varint 1) at the top level and inside the option.
  std::string inner = o->SerializeAsString() + "\x98\x06\x01";
  Vote bare = v;
  bare.clear_options();
  // A protobuf tag is the field number shifted left by three, plus the wire type; 2 means
  // length-delimited. Field 99 with wire type 0 is 792, which as a varint becomes the bytes 0x98
  // 0x06.
  const char options_tag = static_cast<char>((Vote::kOptionsFieldNumber << 3) | 2);
  // The option is appended by hand because its extra field must lie inside the nested message. A
  // single length byte is enough, as inner is well below 128 bytes.
  const std::string with_unknown = bare.SerializeAsString() + options_tag +
                                   std::string(1, static_cast<char>(inner.size())) + inner + "\x98\x06\x01";
  for (const std::string& stored : {plain, with_unknown}) {
    // Writes straight to the store so that the collection's codec cannot clean the record first.
    // The key is prefix, big-endian id 3, length 0x14 and address. The explicit size 8 keeps the
    // leading zero bytes, which would otherwise end the literal at once.
    f.ctx.KVStore(f.govKey)->Set(Bytes(1, '\x20') + std::string("\0\0\0\0\0\0\0\x03", 8) + Bytes(1, '\x14') +
                                     Bytes(20, 'v'),
                                 stored);
    auto got = f.K().Votes.Get(f.ctx, PairKey(3, f.Acc('v')));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->SerializeAsString(), plain);
  }
}

TEST(GovKeeperStore, ConstructionPanicsInOrderAndInstallsOnce) {
  Fixture f;
  // Both faults present: the module account is reported first.
  f.accounts->missing = "gov";
  EXPECT_EQ(testutil::PanicText([&] { f.NewGovKeeper(0, "bad"); }), "gov module account has not been set");
  f.accounts->missing.clear();
  // The same bad authority as before, now reached because the module account check passes.
  EXPECT_EQ(testutil::PanicText([&] { f.NewGovKeeper(0, "bad"); }), "invalid authority address: bad");

  auto k = f.NewGovKeeper();
  EXPECT_EQ(k->GetAuthority(), testutil::kAuthority);
  EXPECT_EQ(k->LegacyRouter(), nullptr);
  // No hooks installed: every call succeeds and does nothing.
  EXPECT_FALSE(k->Hooks().AfterProposalVote(f.ctx, 1, f.Acc('a')));
  auto hooks = std::make_shared<testutil::RecordingHooks>();
  k->SetHooks(hooks);
  // Even the identical hooks object is refused, so what counts is that hooks are installed, not
  // which ones.
  EXPECT_EQ(testutil::PanicText([&] { k->SetHooks(hooks); }), "cannot set governance hooks twice");

  auto router = std::shared_ptr<testutil::beta::Router>(testutil::beta::NewRouter());
  k->SetLegacyRouter(router);
  // Installing the router seals it, so every route has to be added before SetLegacyRouter is
  // called.
  EXPECT_EQ(testutil::PanicText([&] { router->AddRoute("x", testutil::beta::ProposalHandler); }),
            "router sealed; cannot add route handler");
  // A new keeper is used so that the panic can only come from the router's own state, not from a
  // keeper that already has one. A router therefore cannot be handed to two keepers.
  EXPECT_EQ(testutil::PanicText([&] { f.NewGovKeeper()->SetLegacyRouter(router); }), "router already sealed");
  EXPECT_EQ(k->GetGovernanceAccount(f.ctx)->GetAddress(), f.GovAddr());
  EXPECT_EQ(k->ModuleAccountAddress(), f.GovAddr());
}

// The summary limit is 40 times the metadata limit: 255 gives 10200 and 10 gives 400. Both limits
// are inclusive, so the cases sit at the limit and one above it.
TEST(GovLengthChecks, MetadataAndSummaryLimits) {
  struct Case {
    const char* name;
    uint64_t configured;
    bool summary;
    size_t length;
    std::string want;  // empty: passes
  } cases[] = {
      {"limit 0 means 255: 255 passes", 0, false, 255, ""},
      {"limit 0 means 255: 256 fails", 0, false, 256, "got metadata with length 256: metadata too long"},
      {"summary of 10200 passes", 0, true, 10200, ""},
      {"summary of 10201 fails", 0, true, 10201, "got summary with length 10201: summary too long"},
      {"limit 10: summary of 400 passes", 10, true, 400, ""},
      {"limit 10: summary of 401 fails", 10, true, 401, "got summary with length 401: summary too long"},
      {"limit 10: metadata of 11 fails", 10, false, 11, "got metadata with length 11: metadata too long"},
      {"empty metadata passes", 10, false, 0, ""},
      {"empty summary passes", 10, true, 0, ""},
      // 40 times this limit does not fit in 64 bits; wrapped, it would be 0.
      {"a huge limit does not wrap", uint64_t{1} << 62, true, 10, ""},
  };
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit is fixed at construction, so each case needs its own keeper.
    auto k = f.NewGovKeeper(c.configured);
    const std::string text(c.length, 'm');
    const auto err = c.summary ? k->assertSummaryLength(text) : k->assertMetadataLength(text);
    EXPECT_EQ(err ? err.Message() : "", c.want);
    if (err) {
      EXPECT_TRUE(errors::Is(err, c.summary ? types::ErrSummaryTooLong : types::ErrMetadataTooLong));
    }
  }
  EXPECT_EQ(f.NewGovKeeper(0)->MaxMetadataLen(), 255u);
}

}  // namespace
}  // namespace framework::x::gov::keeper
