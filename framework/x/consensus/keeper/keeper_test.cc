// The consensus keeper over a memory store with a real Context: the
// parameter update's order of checks, what it keeps, what it writes and
// emits, and the query.
#include "framework/x/consensus/keeper/keeper.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/types/params.h"
#include "framework/core/logger.h"
#include "framework/errors/status.h"
#include "framework/runtime/services/events.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::consensus::keeper {
namespace {

namespace ft = ::framework::types;
using CP = olvenar::types::ConsensusParams;

// Computed outside the code under test (SHA-256 of "gov", first 20 bytes,
// bech32 under "halvoro"; 20 bytes of 0x09).
constexpr char kGov[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
constexpr char kA[] = "halvoro1pyysjzgfpyysjzgfpyysjzgfpyysjzgf8g5m7k";

// Each Block() builds a new Context over the same root, so what one call writes the next one
// reads, while events stay with the Context that emitted them.
struct Fixture {
  // Used both in root's store map and in the keeper's store service, which is how the keeper's
  // reads and writes reach the memory database.
  std::shared_ptr<store::types::KVStoreKey> key = store::types::NewKVStoreKey("consensus");
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(
      store::cachemulti::StoreMap{{key, store::dbadapter::NewStore(store::db::NewMemDB())}});
  Keeper k = NewKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(key), kGov,
                       std::make_shared<runtime::services::EventService>());
  // Header height of each Block(). The vote extension cases depend on it: 10 and 20 lie ahead of
  // it, 5 does not.
  int64_t height = 5;

  // Genesis: the engine defaults, the version given.
  void Store(uint64_t app_version, bool with_version = true) {
    // When with_version is false the section is removed again after being set, so app_version then
    // has no effect.
    CP p = engine::types::DefaultConsensusParams().ToProto();
    p.mutable_version()->set_app(app_version);
    if (!with_version) p.clear_version();
    // An Error tests true when it holds a failure, so ASSERT_FALSE here means the write succeeded.
    ASSERT_FALSE(k.ParamsStore.Set(Block(), p));
  }
  // A block's context: its height and the parameters stored at its start.
  ft::Context Block() const {
    olvenar::types::Header h;
    h.set_height(height);
    auto ctx = ft::NewContext(root, h, false, framework::core::NewNopLogger());
    // Before anything is stored this read fails and the Context goes without parameters, so the
    // authority check falls back to the keeper's kGov. Once parameters are stored, an authority
    // set in them goes first.
    if (auto p = k.ParamsStore.Get(ctx)) ctx = ctx.WithConsensusParams(*p);
    return ctx;
  }
  // Needs a stored value; call Store() first.
  CP Stored() const { return k.ParamsStore.Get(Block()).value(); }
  // The update, and the events it emitted.
  std::pair<errors::Error, ft::Events> Update(const halvoro::consensus::v1::MsgUpdateParams& m) const {
    // Kept in a local because the events are read from this Context's manager after the call
    // returns.
    auto ctx = std::make_shared<ft::Context>(Block());
    auto r = k.UpdateParams(ctx, &m);
    return {r ? errors::Error() : r.error(), ctx->EventManager()->events()};
  }
};

// A full message from the authority: the engine defaults with a block limit
// of its own.
halvoro::consensus::v1::MsgUpdateParams Full(const std::string& authority = kGov) {
  // Leaves aci and auth unset, which the tests rely on to see how absent sections are handled.
  const CP d = engine::types::DefaultConsensusParams().ToProto();
  halvoro::consensus::v1::MsgUpdateParams m;
  m.set_authority(authority);
  *m.mutable_block() = d.block();
  // A recognisable limit, so a test can tell from the stored block section that the update was
  // written.
  m.mutable_block()->set_max_bytes(2222222);
  *m.mutable_evidence() = d.evidence();
  *m.mutable_validator() = d.validator();
  return m;
}

// Updates a store seeded with vote extension height 10 and authority kA; ve_height and authority
// in each case are the values expected afterwards. An absent section keeps the stored one, while a
// present but empty one replaces it: mutable_auth() alone creates the section, and the authority
// goes from kA to empty.
TEST(ConsensusParamsMsg, SectionsKeptReplacedOrCleared) {
  struct Case {
    const char* name;
    std::function<void(halvoro::consensus::v1::MsgUpdateParams&)> edit;
    int64_t ve_height;
    std::string authority;
  } cases[] = {
      {"no aci, no auth: both kept", [](auto&) {}, 10, kA},
      {"aci replaces", [](auto& m) { m.mutable_aci()->set_vote_extensions_enable_height(20); }, 20, kA},
      {"empty auth clears", [](auto& m) { m.mutable_auth(); }, 10, ""},
      {"auth replaces", [](auto& m) { m.mutable_auth()->set_authority(kGov); }, 10, kGov},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Store(0);
    // The seed is written straight to the item, past the keeper's checks, and in a second write
    // because Store() fills in only the defaults and the version.
    CP seeded = f.Stored();
    seeded.mutable_aci()->set_vote_extensions_enable_height(10);
    seeded.mutable_authority()->set_authority(kA);
    ASSERT_FALSE(f.k.ParamsStore.Set(f.Block(), seeded));
    auto m = Full(kA);  // the stored authority holds over the keeper's
    c.edit(m);
    auto [err, events] = f.Update(m);
    ASSERT_FALSE(err) << err.Message();
    const CP after = f.Stored();
    EXPECT_EQ(after.block().max_bytes(), 2222222);
    EXPECT_EQ(after.aci().vote_extensions_enable_height(), c.ve_height);
    EXPECT_EQ(after.authority().authority(), c.authority);
    // All six sections are written.
    EXPECT_TRUE(after.has_version() && after.has_aci() && after.has_authority());
  }
}

// The message cannot carry a version, so the one found afterwards comes from the keeper. A stored
// 3 stays 3; with no section stored, the keeper adds an empty one and app reads 0.
TEST(ConsensusParamsMsg, VersionKeptFromStoreElseDefault) {
  struct Case {
    bool stored_section;
    uint64_t stored;
  } cases[] = {{true, 3}, {true, 0}, {false, 0}};
  for (const auto& c : cases) {
    // The last two cases both have version 0; the suffix tells them apart in a failure report.
    SCOPED_TRACE(std::to_string(c.stored) + (c.stored_section ? "" : " (no section)"));
    Fixture f;
    f.Store(c.stored, c.stored_section);
    auto [err, events] = f.Update(Full());
    ASSERT_FALSE(err) << err.Message();
    // Checked apart from the number, since app() also reads 0 when the section is absent.
    ASSERT_TRUE(f.Stored().has_version());
    EXPECT_EQ(f.Stored().version().app(), c.stored);
  }
}

TEST(ConsensusParamsMsg, FailuresWriteAndEmitNothing) {
  // Applies one edit to a fresh full message. It serves to clear a section as well as to put in a
  // bad value.
  auto missing = [](auto clear) {
    auto m = Full();
    clear(m);
    return m;
  };
  struct Case {
    const char* name;
    halvoro::consensus::v1::MsgUpdateParams msg;
    // The start of the expected message, not necessarily all of it.
    std::string err;
  } cases[] = {
      {"wrong signer", Full(kA), std::string("invalid authority: expected ") + kGov + ", got " + kA + ": unauthorized"},
      {"no block", missing([](auto& m) { m.clear_block(); }), "all parameters must be present"},
      {"no evidence", missing([](auto& m) { m.clear_evidence(); }), "all parameters must be present"},
      {"no validator", missing([](auto& m) { m.clear_validator(); }), "all parameters must be present"},
      {"bad auth address", missing([](auto& m) { m.mutable_auth()->set_authority("halvoro1nope"); }),
       "invalid authority address in auth params: "},
      {"zero block size", missing([](auto& m) { m.mutable_block()->set_max_bytes(0); }), "block.MaxBytes cannot be 0"},
      {"vote extensions at the current height",
       missing([](auto& m) { m.mutable_aci()->set_vote_extensions_enable_height(5); }),
       "vote extensions cannot be updated to a past or current height, enable height: 5, current height 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Store(0);
    const CP before = f.Stored();
    auto [err, events] = f.Update(c.msg);
    ASSERT_TRUE(err);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The bad address case leaves the rest of its text open.
    EXPECT_EQ(err.Message().rfind(c.err, 0), 0u) << err.Message();
    // Comparing the serialized bytes covers all sections at once, not only the one the case edits.
    EXPECT_EQ(f.Stored().SerializeAsString(), before.SerializeAsString());
    EXPECT_TRUE(events.empty());
  }
}

// With nothing stored, kGov still passes the authority check, and the update stops at the read of
// the current value. The query meets the same read error and must return its text unchanged under
// the Internal code.
TEST(ConsensusParamsMsg, NothingStoredIsNotFound) {
  Fixture f;
  auto [err, events] = f.Update(Full());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("not found"), std::string::npos) << err.Message();
  // Params ignores its request, so null will do.
  auto q = f.k.Params(std::make_shared<ft::Context>(f.Block()), nullptr);
  ASSERT_FALSE(q);
  auto st = errors::GRPCStatusOf(q.error());
  EXPECT_EQ(st.code, errors::kGrpcInternal);
  EXPECT_EQ(st.message, err.Message());
}

TEST(ConsensusParamsMsg, EventNamesTheUpdateOnly) {
  Fixture f;
  f.Store(3);
  auto [err, events] = f.Update(Full());
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "update_consensus_params");
  ASSERT_EQ(events[0].Attributes.size(), 2u);
  EXPECT_EQ(events[0].Attributes[0].Key, "authority");
  EXPECT_EQ(events[0].Attributes[0].Value, kGov);
  EXPECT_EQ(events[0].Attributes[1].Key, "parameters");
  const std::string& text = events[0].Attributes[1].Value;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  CP parsed;
  // Parsing the text back as ConsensusParams lets the test check fields instead of an exact
  // string.
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &parsed)) << text;
  EXPECT_EQ(parsed.block().max_bytes(), 2222222);
  // The message has no version field, so this 3 was copied in from the store.
  EXPECT_EQ(parsed.version().app(), 3u);
  // Sections the message left out stay out of the event, even though the stored value has them.
  EXPECT_FALSE(parsed.has_aci());
  EXPECT_FALSE(parsed.has_authority());

  auto q = f.k.Params(std::make_shared<ft::Context>(f.Block()), nullptr);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->params().SerializeAsString(), f.Stored().SerializeAsString());
  // The stored value has an authority section the message never named, because the keeper writes
  // the merged parameters.
  EXPECT_TRUE(q->params().has_authority());
}

}  // namespace
}  // namespace framework::x::consensus::keeper
