/*
 * Exercises Context through its public calls: the values a new one holds, derivations that return
 * changed copies, metered store access, branches that are written back later, and lookup through
 * request contexts. Tests that touch stores build their own Stores, create a context over its root
 * with NewContext, and compare what they derive with the context it came from. The gas meter,
 * event manager and incarnation cache are shared between copies, so several tests change one copy
 * and read another. Gas totals and event lists grow through a test, which makes the order of its
 * statements part of what is checked.
 */
#include "framework/types/context.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/transient/store.h"
#include "framework/types/dec_coin.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::types {
namespace {

namespace st = framework::store::types;

// A root multistore stand-in: one persistent, one transient and one object
// store under a cache multistore, with the persistent store reachable below.
struct Stores {
  // The keys and `bank` must be declared before `root`: default member initializers run in
  // declaration order, and the map given to `root` uses all four of them.
  std::shared_ptr<st::KVStoreKey> bankKey = st::NewKVStoreKey("bank");
  std::shared_ptr<st::TransientStoreKey> tKey = st::NewTransientStoreKey("transient_bank");
  std::shared_ptr<st::ObjectStoreKey> objKey = st::NewObjectStoreKey("obj");
  // Held here as well as inside `root`, so that a test can look beneath the cache and see whether
  // a Write has reached the bottom store.
  std::shared_ptr<store::dbadapter::Store> bank = store::dbadapter::NewStore(store::db::NewMemDB());
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {bankKey, bank}, {tKey, store::transient::NewStore()}, {objKey, store::transient::NewObjStore()}});
};

// The time goes into two protobuf fields, so Time::Unix(100, 5) becomes seconds 100 and nanos 5.
// The app hash is fixed, which lets a test show that changing another header field leaves it
// alone.
olvenar::types::Header MakeHeader(std::string chainID, int64_t height, const Time& t) {
  olvenar::types::Header h;
  h.set_chain_id(std::move(chainID));
  h.set_height(height);
  h.mutable_time()->set_seconds(t.UnixSeconds());
  h.mutable_time()->set_nanos(t.Nanosecond());
  h.set_app_hash("apphash");
  return h;
}

// The attribute list stays empty because the tests compare events by type only.
Event Ev(std::string type) { return NewEvent(std::move(type), {}); }

// Keeps the order of emission, so one comparison checks both which events are present and how they
// are ordered.
std::vector<std::string> Types(const EventManager& em) {
  std::vector<std::string> out;
  for (const auto& e : em.events()) out.push_back(e.Type);
  return out;
}

// Turns a panic into its text so that a test can compare the exact message. A call that returns
// normally yields a marker, which then shows up as a mismatch; an exception of an unrelated type
// is not caught here and fails the test.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

// Pins the state of a context before any With call. The header carries a height of 7 and 5
// nanoseconds, so these values can only have come from the header passed in.
TEST(Context, NewContextDefaults) {
  Stores s;
  auto logger = core::NewNopLogger();
  Context ctx = NewContext(s.root, MakeHeader("quorvane-test-chain-1", 7, Time::Unix(100, 5)), false, logger);

  EXPECT_FALSE(ctx.IsZero());
  EXPECT_FALSE(ctx.IsCheckTx());
  EXPECT_EQ(ctx.ExecMode(), ExecMode::ExecModeCheck);
  EXPECT_FALSE(ctx.IsReCheckTx());
  EXPECT_TRUE(ctx.IsSigverifyTx());
  // Both indexes start at -1, while priority, transaction count and the block gas figures start at
  // 0.
  EXPECT_EQ(ctx.TxIndex(), -1);
  EXPECT_EQ(ctx.MsgIndex(), -1);
  EXPECT_EQ(ctx.Priority(), 0);
  EXPECT_TRUE(ctx.MinGasPrices().empty());
  EXPECT_TRUE(ctx.EventManager()->events().empty());
  // There is no block meter until one is set, yet the ordinary gas meter exists from the start
  // with the limit MaxGas, so a store can be opened and charged right after construction.
  EXPECT_EQ(ctx.BlockGasMeter(), nullptr);
  ASSERT_NE(ctx.GasMeter(), nullptr);
  EXPECT_EQ(ctx.GasMeter()->Limit(), st::MaxGas);
  EXPECT_EQ(ctx.GasMeter()->GasConsumed(), 0u);
  EXPECT_EQ(ctx.ChainID(), "quorvane-test-chain-1");
  EXPECT_EQ(ctx.BlockHeight(), 7);
  EXPECT_EQ(ctx.BlockTime(), Time::Unix(100, 5));
  EXPECT_EQ(ctx.BlockTime().Offset(), 0);
  EXPECT_TRUE(ctx.HeaderHash().empty());
  EXPECT_TRUE(ctx.TxBytes().empty());
  EXPECT_TRUE(ctx.VoteInfos().empty());
  // The accessor gives a usable, empty message here, so the presence of fields is asked of the
  // message and not of the pointer.
  EXPECT_FALSE(ctx.ConsensusParams()->has_block());
  EXPECT_FALSE(ctx.ConsensusParams()->has_authority());
  EXPECT_TRUE(ctx.StreamingManager().ACIListeners.empty());
  EXPECT_FALSE(ctx.StreamingManager().StopNodeOnErr);
  EXPECT_EQ(ctx.ZarvInfo(), nullptr);
  EXPECT_EQ(ctx.HeaderInfo(), HeaderInfo{});
  EXPECT_EQ(ctx.TxCount(), 0);
  EXPECT_EQ(ctx.BlockGasUsed(), 0u);
  EXPECT_EQ(ctx.BlockGasWanted(), 0u);
  EXPECT_EQ(ctx.IncarnationCache(), nullptr);
  EXPECT_EQ(ctx.Logger(), logger);
  EXPECT_EQ(ctx.MultiStore(), s.root);
  // Nothing cancellable was supplied, so there is no deadline, no done signal and no error.
  // ValueAndUnwrap puts a cancellable base underneath and sees these change.
  EXPECT_FALSE(ctx.Deadline());
  EXPECT_EQ(ctx.Done(), nullptr);
  EXPECT_FALSE(ctx.Err());

  // The totals in StoreAccessIsMeteredByTheTables are built from these numbers. Writing a key of 3
  // bytes and a value of 5 costs 2000 + 30 x 8 = 2240, so a changed table breaks both tests.
  st::GasConfig kv = ctx.KVGasConfig();
  EXPECT_EQ(kv.HasCost, 1000u);
  EXPECT_EQ(kv.DeleteCost, 1000u);
  EXPECT_EQ(kv.ReadCostFlat, 1000u);
  EXPECT_EQ(kv.ReadCostPerByte, 3u);
  EXPECT_EQ(kv.WriteCostFlat, 2000u);
  EXPECT_EQ(kv.WriteCostPerByte, 30u);
  EXPECT_EQ(kv.IterNextCostFlat, 30u);
  // The transient costs checked here are a tenth of the persistent ones: 100 against 1000, 200
  // against 2000, 3 against 30.
  st::GasConfig tr = ctx.TransientKVGasConfig();
  EXPECT_EQ(tr.HasCost, 100u);
  EXPECT_EQ(tr.WriteCostFlat, 200u);
  EXPECT_EQ(tr.WriteCostPerByte, 3u);
  EXPECT_EQ(tr.IterNextCostFlat, 3u);

  // The check flag does not choose the mode.
  EXPECT_EQ(NewContext(s.root, olvenar::types::Header(), true, logger).ExecMode(), ExecMode::ExecModeCheck);
  EXPECT_TRUE(NewContext(s.root, olvenar::types::Header(), true, logger).IsCheckTx());
}

// Fixes the number behind each mode. Inserting or reordering enumerators would shift the values
// after that point, which matters wherever a mode is handled as a plain number.
TEST(Context, ExecModeValues) {
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeCheck), 0);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeReCheck), 1);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeSimulate), 2);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModePrepareProposal), 3);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeProcessProposal), 4);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeVoteExtension), 5);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeVerifyVoteExtension), 6);
  EXPECT_EQ(static_cast<uint8_t>(ExecMode::ExecModeFinalize), 7);
}

// A default-constructed context has no multistore but still answers reads: the height is 0, the
// chain id is empty, and value lookups go to a background base context and find nothing.
TEST(Context, ZeroContext) {
  Context zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.BlockHeight(), 0);
  EXPECT_TRUE(zero.BlockTime().IsZero());
  EXPECT_TRUE(zero.ChainID().empty());
  EXPECT_FALSE(zero.Value("anything").has_value());
  EXPECT_EQ(zero.BaseContext(), core::Background());
  Stores s;
  // Opening a store and branching both need the multistore, and both report its absence by the
  // same panic text.
  EXPECT_EQ(PanicText([&] { zero.KVStore(s.bankKey); }), "context has no multistore");
  EXPECT_EQ(PanicText([&] { zero.CacheContext(); }), "context has no multistore");
  // Setting a multistore is enough to end the zero state; no header or logger is needed.
  EXPECT_FALSE(zero.WithMultiStore(s.root).IsZero());
}

// A context keeps the block header, the chain id and the header information as separate records.
// Each step changes one of them and then reads the others to show that they stayed as they were.
TEST(Context, HeaderTimeChainIDAndHeaderInfoAreIndependent) {
  Stores s;
  Context ctx = NewContext(s.root, MakeHeader("chain-a", 1, Time::Unix(10, 0)), false, core::NewNopLogger());

  // A time shown at +02:00 becomes the same instant in UTC, in the header too.
  Time east = Time::Date(2024, 3, 1, 12, 30, 0, 123456789, 2 * 3600);
  Context timed = ctx.WithBlockTime(east);
  // This holds although `east` has an offset of two hours and the stored time has none, so
  // equality compares instants. That is why the offset is checked on its own: 12:30 at +02:00 is
  // 10:30 in UTC.
  EXPECT_EQ(timed.BlockTime(), east);
  EXPECT_EQ(timed.BlockTime().Offset(), 0);
  EXPECT_EQ(timed.BlockTime().String(), "2024-03-01 10:30:00.123456789 +0000 UTC");
  EXPECT_EQ(timed.BlockHeader()->time().seconds(), east.UnixSeconds());
  EXPECT_EQ(timed.BlockHeader()->time().nanos(), 123456789);
  EXPECT_EQ(ctx.BlockTime(), Time::Unix(10, 0));  // receiver unchanged

  // Derived from `timed` and not from `ctx`, so the earlier change has to survive the later one:
  // height 42 together with the time `east`.
  Context high = timed.WithBlockHeight(42);
  EXPECT_EQ(high.BlockHeight(), 42);
  EXPECT_EQ(high.BlockTime(), east);
  EXPECT_EQ(high.BlockHeader()->app_hash(), "apphash");  // the rest of the header stays
  EXPECT_EQ(timed.BlockHeight(), 1);

  ConsAddress proposer(std::string("\x01\x02\x03", 3));
  // The raw address bytes are written into the header, next to the height of 42 set before.
  Context proposed = high.WithProposer(proposer);
  EXPECT_EQ(proposed.BlockHeader()->proposer_address(), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(proposed.BlockHeight(), 42);

  // Header and chain id do not follow each other.
  Context other = ctx.WithBlockHeader(MakeHeader("chain-b", 5, Time::Unix(20, 0)));
  // The chain id was taken from the header at construction and is held apart from then on, so a
  // replaced header leaves "chain-a" in place.
  EXPECT_EQ(other.ChainID(), "chain-a");
  EXPECT_EQ(other.BlockHeader()->chain_id(), "chain-b");
  Context renamed = ctx.WithChainID("chain-c");
  EXPECT_EQ(renamed.ChainID(), "chain-c");
  EXPECT_EQ(renamed.BlockHeader()->chain_id(), "chain-a");

  // Header information is its own record, held in UTC.
  HeaderInfo info{.Height = 9, .Hash = "h", .Time = east, .ChainID = "chain-i", .AppHash = "ah"};
  Context withInfo = ctx.WithHeaderInfo(info);
  // The record compares equal even though its time was given at +02:00 and is stored with offset
  // 0, again because times compare as instants.
  EXPECT_EQ(withInfo.HeaderInfo(), info);
  EXPECT_EQ(withInfo.HeaderInfo().Time.Offset(), 0);
  EXPECT_EQ(withInfo.BlockHeight(), 1);
  EXPECT_EQ(withInfo.ChainID(), "chain-a");
  // WithBlockHeight writes to the block header alone, so the 9 in the header information stays.
  EXPECT_EQ(withInfo.WithBlockHeight(3).HeaderInfo().Height, 9);
}

TEST(Context, HeaderHashIsAPrivateCopy) {
  Stores s;
  Context ctx = NewContext(s.root, olvenar::types::Header(), false, core::NewNopLogger());
  core::Bytes hash = "0123456789abcdef0123456789abcdef";
  Context hashed = ctx.WithHeaderHash(hash);
  // If the context only referred to the caller's string, this change would show in the stored
  // hash.
  hash[0] = 'X';
  EXPECT_EQ(hashed.HeaderHash(), "0123456789abcdef0123456789abcdef");
  core::Bytes got = hashed.HeaderHash();
  // The same check on the way out: `got` is a separate value, and changing it must leave the
  // stored hash alone.
  got[1] = 'Y';
  EXPECT_EQ(hashed.HeaderHash(), "0123456789abcdef0123456789abcdef");
}

TEST(Context, CheckFlagsSetTheMode) {
  Stores s;
  // Starts in Finalize, a mode that neither flag setter produces, so a different mode afterwards
  // can only have come from the setter.
  Context ctx = NewContext(s.root, olvenar::types::Header(), false, core::NewNopLogger())
                    .WithExecMode(ExecMode::ExecModeFinalize);

  // The mode moves to Check even when the flag passed is false; the argument decides the flag, not
  // the mode.
  Context check = ctx.WithIsCheckTx(false);
  EXPECT_FALSE(check.IsCheckTx());
  EXPECT_EQ(check.ExecMode(), ExecMode::ExecModeCheck);

  // Turning recheck on also turns the check flag on, although it was false in `ctx`.
  Context recheck = ctx.WithIsReCheckTx(true);
  EXPECT_TRUE(recheck.IsCheckTx());
  EXPECT_TRUE(recheck.IsReCheckTx());
  EXPECT_EQ(recheck.ExecMode(), ExecMode::ExecModeReCheck);

  // Passing false still moves the mode to ReCheck but leaves the check flag untouched. It is false
  // here because `ctx` had it false, and it stays true when the start is `recheck`, as the last
  // line of the test shows.
  Context notRecheck = ctx.WithIsReCheckTx(false);
  EXPECT_FALSE(notRecheck.IsCheckTx());  // left as it was
  EXPECT_FALSE(notRecheck.IsReCheckTx());
  EXPECT_EQ(notRecheck.ExecMode(), ExecMode::ExecModeReCheck);
  EXPECT_TRUE(recheck.WithIsReCheckTx(false).IsCheckTx());
}

// Covers two promises: a derivation changes only what it names, and copies share the objects
// behind their pointers. The shared part means that a change made through a derived context is
// visible in its source.
TEST(Context, DerivationsKeepEverythingElseAndCopiesShare) {
  Stores s;
  olvenar::types::ConsensusParams params;
  params.mutable_authority()->set_authority("gov");
  olvenar::aci::VoteInfo vote;
  vote.mutable_validator()->set_power(10);
  auto cache = std::make_shared<IncarnationCache>();
  auto blockMeter = st::NewGasMeter(1000);
  // 25 with three decimal places, so the price is 0.025 stake.
  DecCoins prices{NewDecCoinFromDec("stake", math::LegacyNewDecWithPrec(25, 3))};

  // The fields set here get values that differ from a new context's defaults, such as priority 5
  // instead of 0 and signature verification off instead of on. A derivation that forgot to carry
  // one over would therefore fall back to a visibly wrong value.
  Context base = NewContext(s.root, MakeHeader("chain-a", 3, Time::Unix(50, 0)), true, core::NewNopLogger())
                     .WithHeaderHash("hh")
                     .WithTxBytes(core::Bytes("tx"))
                     .WithVoteInfos(VoteInfos{vote})
                     .WithBlockGasMeter(blockMeter)
                     .WithMinGasPrices(prices)
                     .WithConsensusParams(params)
                     .WithPriority(5)
                     .WithTxIndex(2)
                     .WithMsgIndex(1)
                     .WithTxCount(4)
                     .WithBlockGasUsed(11)
                     .WithBlockGasWanted(12)
                     .WithIsSigverifyTx(false)
                     .WithExecMode(ExecMode::ExecModeFinalize)
                     .WithIncarnationCache(cache)
                     .WithStreamingManager(st::StreamingManager{{}, true})
                     .WithValue("k", 1);

  // Compares addresses or pointers where state must be shared, and contents where only the value
  // counts. The block height is left out, so the same check also serves a context whose height was
  // changed. A field added to the context needs a line here to be covered.
  auto same = [&](const Context& d) {
    EXPECT_EQ(d.MultiStore(), base.MultiStore());
    EXPECT_EQ(d.ChainID(), "chain-a");
    EXPECT_EQ(d.HeaderHash(), "hh");
    EXPECT_EQ(d.TxBytes(), "tx");
    // A copied string of two bytes would have its characters at another address.
    EXPECT_EQ(d.TxBytes().data(), base.TxBytes().data());  // shared, not copied
    EXPECT_EQ(&d.VoteInfos(), &base.VoteInfos());
    EXPECT_EQ(d.VoteInfos().at(0).validator().power(), 10);
    EXPECT_EQ(d.GasMeter(), base.GasMeter());
    EXPECT_EQ(d.BlockGasMeter(), blockMeter);
    EXPECT_EQ(&d.MinGasPrices(), &base.MinGasPrices());
    EXPECT_EQ(d.MinGasPrices(), prices);
    EXPECT_EQ(d.ConsensusParams(), base.ConsensusParams());
    EXPECT_EQ(d.ConsensusParams()->authority().authority(), "gov");
    EXPECT_EQ(d.EventManager(), base.EventManager());
    EXPECT_EQ(d.Priority(), 5);
    EXPECT_EQ(d.TxIndex(), 2);
    EXPECT_EQ(d.MsgIndex(), 1);
    EXPECT_EQ(d.TxCount(), 4);
    EXPECT_EQ(d.BlockGasUsed(), 11u);
    EXPECT_EQ(d.BlockGasWanted(), 12u);
    EXPECT_TRUE(d.IsCheckTx());
    EXPECT_FALSE(d.IsSigverifyTx());
    EXPECT_EQ(d.ExecMode(), ExecMode::ExecModeFinalize);
    EXPECT_EQ(d.IncarnationCache(), cache);
    EXPECT_TRUE(d.StreamingManager().StopNodeOnErr);
    EXPECT_EQ(d.Logger(), base.Logger());
    EXPECT_EQ(std::any_cast<int>(d.Value("k")), 1);
  };
  Context higher = base.WithBlockHeight(99);
  same(higher);
  EXPECT_EQ(higher.BlockHeight(), 99);
  EXPECT_EQ(base.BlockHeight(), 3);
  // Setting values that are already held must give a context that cannot be told from its source.
  same(base.WithPriority(5).WithTxIndex(2));
  Context otherMs = base.WithMultiStore(s.root->CacheMultiStore());
  // `otherMs` is not passed to `same`, because the first comparison there expects an unchanged
  // multistore.
  EXPECT_NE(otherMs.MultiStore(), base.MultiStore());
  EXPECT_EQ(otherMs.BlockHeight(), 3);

  // Events and gas through one copy show through every copy.
  Context copy = base;
  // `base` itself never emits or consumes anything in this test. What it reports below arrived
  // through a plain copy and through a derived context, in the order of the calls.
  copy.EventManager()->EmitEvent(Ev("from-copy"));
  copy.GasMeter()->ConsumeGas(77, "test");
  higher.EventManager()->EmitEvent(Ev("from-derived"));
  EXPECT_EQ(Types(*base.EventManager()), (std::vector<std::string>{"from-copy", "from-derived"}));
  EXPECT_EQ(base.GasMeter()->GasConsumed(), 77u);

  // The incarnation cache is shared by reference.
  higher.SetIncarnationCache("a", std::string("x"));
  // The result points at the cached entry, or is null when the key is absent, so it is tested
  // before being dereferenced.
  const std::any* got = base.GetIncarnationCache("a");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*got), "x");
  // Replaces a string with an int under the same key. Entries are held as std::any, so a reader
  // has to cast to the type that was stored last.
  base.SetIncarnationCache("a", 2);
  EXPECT_EQ(std::any_cast<int>(*higher.GetIncarnationCache("a")), 2);
  EXPECT_EQ(base.GetIncarnationCache("b"), nullptr);

  // Without a cache, a set is silently dropped and a get returns null; neither one panics. The
  // cache that `base` holds must not see the write.
  Context noCache = base.WithIncarnationCache(nullptr);
  noCache.SetIncarnationCache("c", 3);
  EXPECT_EQ(noCache.GetIncarnationCache("a"), nullptr);
  EXPECT_EQ(base.GetIncarnationCache("c"), nullptr);
}

TEST(Context, StoreAccessIsMeteredByTheTables) {
  Stores s;
  // The limit is far above the costs used here, so nothing runs out of gas. The meter is never
  // reset, which is why the second expectation is a sum: 2240 for the write plus 1024 for the
  // read.
  auto meter = st::NewGasMeter(1'000'000);
  Context ctx = NewContext(s.root, olvenar::types::Header(), false, core::NewNopLogger()).WithGasMeter(meter);

  // Persistent table: write 2000 + 30 x 3 + 30 x 5, read 1000 + 3 x 3 + 3 x 5.
  auto kv = ctx.KVStore(s.bankKey);
  kv->Set("key", "value");
  EXPECT_EQ(meter->GasConsumed(), 2240u);
  EXPECT_EQ(kv->Get("key"), "value");
  EXPECT_EQ(meter->GasConsumed(), 2240u + 1024u);
  // Reads from the multistore directly, without the context's metering in between.
  EXPECT_EQ(s.root->GetKVStore(s.bankKey)->Get("key"), "value");  // written to the context's multistore

  // Transient table on a transient key: write 200 + 3 x 3 + 3 x 5.
  Context fresh = ctx.WithGasMeter(st::NewGasMeter(1'000'000));
  // A new meter starts at 0, so the total is just this write: 200 + 9 + 15 = 224.
  fresh.TransientStore(s.tKey)->Set("key", "value");
  EXPECT_EQ(fresh.GasMeter()->GasConsumed(), 224u);
  // The table only picks the costs: a persistent key through TransientStore
  // is the same store, charged the transient way (read 100, nothing per byte).
  EXPECT_EQ(fresh.TransientStore(s.bankKey)->Get("key"), "value");
  EXPECT_EQ(fresh.GasMeter()->GasConsumed(), 224u + 100u);

  // Object values count 16 bytes: 200 + 3 x 3 + 3 x 16.
  Context objCtx = ctx.WithGasMeter(st::NewGasMeter(1'000'000));
  auto obj = objCtx.ObjectStore(s.objKey);
  // The cost does not depend on the type pointed to. The total is 200 + 9 + 48 = 257.
  obj->Set("key", std::make_shared<int>(5));
  EXPECT_EQ(objCtx.GasMeter()->GasConsumed(), 257u);
  // The store hands back an untyped pointer, so the caller must know the type that was put in.
  EXPECT_EQ(*std::static_pointer_cast<int>(obj->Get("key")), 5);

  // A wrapper keeps the table as it was when opened.
  st::GasConfig cheap{1, 1, 1, 0, 1, 0, 1};
  Context cheapCtx = ctx.WithKVGasConfig(cheap).WithGasMeter(st::NewGasMeter(1'000'000));
  // Both wrappers charge the same meter, so the table is the only difference between them. The one
  // opened from `ctx` costs 1000 for Has, and the one opened from `cheapCtx` adds 1, giving 1001.
  auto before = ctx.WithGasMeter(cheapCtx.GasMeter()).KVStore(s.bankKey);
  before->Has("key");
  EXPECT_EQ(cheapCtx.GasMeter()->GasConsumed(), 1000u);
  cheapCtx.KVStore(s.bankKey)->Has("key");
  EXPECT_EQ(cheapCtx.GasMeter()->GasConsumed(), 1001u);
  EXPECT_EQ(cheapCtx.KVGasConfig().HasCost, 1u);
  EXPECT_EQ(ctx.KVGasConfig().HasCost, 1000u);
  // The two tables are replaced separately, each by its own setter.
  EXPECT_EQ(ctx.WithTransientKVGasConfig(cheap).TransientKVGasConfig().WriteCostFlat, 1u);

  // Out of gas shows when charging, not when opening.
  Context poor = ctx.WithGasMeter(st::NewGasMeter(10));
  // A limit of 10 is below the flat read cost of 1000, so the first Get already exceeds it, while
  // opening the store consumes nothing.
  auto poorKv = poor.KVStore(s.bankKey);
  EXPECT_EQ(poor.GasMeter()->GasConsumed(), 0u);
  EXPECT_THROW(poorKv->Get("key"), errors::ErrorOutOfGas);
}

// Follows a branch through its whole life: isolation, write-back, a repeated write-back, a dropped
// branch, nested branches and a parent that cannot receive events.
TEST(Context, CacheContextDefersWritesAndEvents) {
  Stores s;
  Context parent = NewContext(s.root, olvenar::types::Header(), false, core::NewNopLogger())
                       .WithGasMeter(st::NewGasMeter(1'000'000));
  // Emitted before branching, so the empty list checked in the branch shows that earlier events
  // are not carried into it.
  parent.EventManager()->EmitEvent(Ev("p1"));

  auto [branch, write] = parent.CacheContext();
  // The branch gets its own multistore layer and event manager, which is what holds its changes
  // back. The gas meter and the logger remain those of the parent.
  EXPECT_NE(branch.MultiStore(), parent.MultiStore());
  EXPECT_NE(branch.EventManager(), parent.EventManager());
  EXPECT_TRUE(branch.EventManager()->events().empty());
  EXPECT_EQ(branch.GasMeter(), parent.GasMeter());
  EXPECT_EQ(branch.Logger(), parent.Logger());

  branch.KVStore(s.bankKey)->Set("k", "v");
  branch.EventManager()->EmitEvent(Ev("b1"));
  branch.EventManager()->EmitEvent(Ev("b2"));
  uint64_t charged = parent.GasMeter()->GasConsumed();
  EXPECT_GT(charged, 0u);  // gas is charged at once, written back or not

  // The value sits in the branch's own layer until write() runs, so the parent cannot find it.
  EXPECT_FALSE(parent.KVStore(s.bankKey)->Has("k"));
  EXPECT_EQ(Types(*parent.EventManager()), std::vector<std::string>{"p1"});
  // Comes before b1 and b2 in the final list although it was emitted after them, because the
  // branch's events are appended when write() is called.
  parent.EventManager()->EmitEvent(Ev("p2"));  // emitted meanwhile

  write();
  EXPECT_EQ(parent.KVStore(s.bankKey)->Get("k"), "v");
  EXPECT_EQ(Types(*parent.EventManager()), (std::vector<std::string>{"p1", "p2", "b1", "b2"}));
  EXPECT_FALSE(s.bank->Has("k"));  // only one level down
  // Three layers are involved: the branch, the cache in `root` and the `bank` store. Each write
  // moves data down by one, so the value reaches `bank` only now.
  s.root->Write();
  EXPECT_EQ(s.bank->Get("k"), "v");

  // A second call appends the events again and writes again.
  branch.KVStore(s.bankKey)->Set("k2", "v2");
  // write() leaves the branch's event list as it was, so b1 and b2 are appended once more.
  // CacheContextWrittenOnce differs in this point.
  write();
  EXPECT_EQ(Types(*parent.EventManager()), (std::vector<std::string>{"p1", "p2", "b1", "b2", "b1", "b2"}));
  EXPECT_EQ(parent.KVStore(s.bankKey)->Get("k2"), "v2");

  // A dropped branch leaves nothing behind; nested branches unwind level by level.
  {
    // The callback is never called, so the store change and the event disappear with the branch.
    auto [dropped, unused] = parent.CacheContext();
    dropped.KVStore(s.bankKey)->Set("gone", "x");
    dropped.EventManager()->EmitEvent(Ev("gone"));
  }
  EXPECT_FALSE(parent.KVStore(s.bankKey)->Has("gone"));
  auto [outer, writeOuter] = parent.CacheContext();
  auto [inner, writeInner] = outer.CacheContext();
  inner.KVStore(s.bankKey)->Set("deep", "1");
  inner.EventManager()->EmitEvent(Ev("deep"));
  // Writes into `outer` only; the parent sees the value after writeOuter() as well.
  writeInner();
  EXPECT_FALSE(parent.KVStore(s.bankKey)->Has("deep"));
  EXPECT_EQ(Types(*outer.EventManager()), std::vector<std::string>{"deep"});
  writeOuter();
  EXPECT_EQ(parent.KVStore(s.bankKey)->Get("deep"), "1");
  // The parent already holds six events by now, so only the last one is compared.
  EXPECT_EQ(Types(*parent.EventManager()).back(), "deep");

  // Without an event manager to receive the events nothing is applied.
  auto [orphan, writeOrphan] = parent.WithEventManager(nullptr).CacheContext();
  orphan.KVStore(s.bankKey)->Set("orphan", "1");
  // The missing event manager must be noticed before any store data is written; otherwise the
  // stores would change without their events, and the lookup below would find the key.
  EXPECT_EQ(PanicText(writeOrphan), "context has no event manager");
  EXPECT_FALSE(parent.KVStore(s.bankKey)->Has("orphan"));
}

// The write-once branch gives the parent the same stores and events, in the
// same order, as CacheContext's; the branch's own list is emptied.
TEST(Context, CacheContextWrittenOnceMovesTheEvents) {
  Stores s;
  Context parent = NewContext(s.root, olvenar::types::Header(), false, core::NewNopLogger());
  // Runs once with an empty receiving list and once with a list that already holds an event, since
  // the branch's events have to come after whatever is there.
  for (bool parent_had_events : {false, true}) {
    SCOPED_TRACE(parent_had_events);
    // `parent` lives on across the rounds. Without a new manager the second round would start with
    // b1 and b2 from the first.
    parent = parent.WithEventManager(NewEventManager());
    if (parent_had_events) parent.EventManager()->EmitEvent(Ev("p1"));
    auto [branch, write] = parent.CacheContextWrittenOnce();
    EXPECT_NE(branch.EventManager(), parent.EventManager());
    // The stores also live on across the rounds, so a repeated key would already be present in the
    // second one and break the check made before write().
    const std::string key = parent_had_events ? "second" : "first";
    branch.KVStore(s.bankKey)->Set(key, "v");
    branch.EventManager()->EmitEvent(Ev("b1"));
    branch.EventManager()->EmitEvent(Ev("b2"));
    EXPECT_FALSE(parent.KVStore(s.bankKey)->Has(key));
    write();
    EXPECT_EQ(parent.KVStore(s.bankKey)->Get(key), "v");
    const std::vector<std::string> want =
        parent_had_events ? std::vector<std::string>{"p1", "b1", "b2"} : std::vector<std::string>{"b1", "b2"};
    EXPECT_EQ(Types(*parent.EventManager()), want);
    EXPECT_TRUE(branch.EventManager()->events().empty());
  }
  auto [orphan, writeOrphan] = parent.WithEventManager(nullptr).CacheContextWrittenOnce();
  orphan.KVStore(s.bankKey)->Set("orphan", "1");
  EXPECT_EQ(PanicText(writeOrphan), "context has no event manager");
  EXPECT_FALSE(parent.KVStore(s.bankKey)->Has("orphan"));
}

// Looks up values and whole contexts by key, then checks that cancellation follows the base
// context.
TEST(Context, ValueAndUnwrap) {
  Stores s;
  Context ctx = NewContext(s.root, MakeHeader("c", 8, Time()), false, core::NewNopLogger())
                    .WithValue(std::string("sdk-context"), std::string("plain"));

  // A plain text key is the base context's business.
  EXPECT_EQ(std::any_cast<std::string>(ctx.Value("sdk-context")), "plain");
  // SdkContextKey is a key of its own type, so it does not meet the text key with the same
  // letters. Here the context answers with itself.
  std::any self = ctx.Value(SdkContextKey);
  // The pointer form of any_cast gives null on a wrong type instead of throwing, and the assertion
  // stops the test before the value is used.
  ASSERT_NE(std::any_cast<Context>(&self), nullptr);
  EXPECT_EQ(std::any_cast<Context>(self).BlockHeight(), 8);
  // A key of the right type with another name finds nothing, so the name is compared as well.
  EXPECT_FALSE(ctx.Value(ContextKey{"other"}).has_value());

  // As a request context, directly or under a derived one.
  const core::RequestContext& asRequest = ctx;
  EXPECT_EQ(UnwrapSDKContext(asRequest).BlockHeight(), 8);
  // The lookup passes from the derived context up to its parent, which answers with itself. The
  // height of 9 tells this context from `ctx`, which has 8.
  auto derived = core::WithValue(std::make_shared<const Context>(ctx.WithBlockHeight(9)), "x", 1);
  EXPECT_EQ(UnwrapSDKContext(*derived).BlockHeight(), 9);
  // The third way: a background context that merely holds a Context as the value under the key.
  auto holder = core::WithValue(core::Background(), core::ValueKey(SdkContextKey), std::any(ctx));
  EXPECT_EQ(UnwrapSDKContext(*holder).BlockHeight(), 8);

  const std::string want = "context is not an sdk Context and holds none under sdk-context";
  EXPECT_EQ(PanicText([] { UnwrapSDKContext(*core::Background()); }), want);
  // A value of the wrong type under the right key gives the same panic as no value at all.
  auto wrongType = core::WithValue(core::Background(), core::ValueKey(SdkContextKey), std::any(5));
  EXPECT_EQ(PanicText([&] { UnwrapSDKContext(*wrongType); }), want);

  // Cancellation and deadline come from the base context.
  auto [cancellable, cancel] = core::WithCancel(core::Background());
  // `withCancel` is derived before cancel() is called and still reports the cancellation, because
  // it asks its base context each time. `ctx` keeps its former base and is unaffected.
  Context withCancel = ctx.WithContext(cancellable);
  EXPECT_FALSE(withCancel.Err());
  cancel();
  EXPECT_EQ(withCancel.Err(), core::ErrCanceled);
  EXPECT_TRUE(withCancel.Done()->IsDone());
  EXPECT_FALSE(ctx.Err());
}

// Span that only remembers that End was called.
class FakeSpan final : public core::Span {
 public:
  void End() override { ended = true; }
  bool ended = false;
};

// Tracer that records the span names and returns the parent context extended by a "span" value.
// That value marks the returned context, so a test can tell whether the caller adopted it.
class FakeTracer final : public core::Tracer {
 public:
  std::pair<core::RequestContextRef, std::shared_ptr<core::Span>> Start(const core::RequestContextRef& parent,
                                                                        std::string_view name,
                                                                        const core::SpanOptions&) override {
    // `name` is only a view, so the text is copied to outlive the call.
    names.emplace_back(name);
    return {core::WithValue(parent, "span", std::string(name)), std::make_shared<FakeSpan>()};
  }
  std::vector<std::string> names;
};

TEST(Context, StartSpanCarriesTheSpanContext) {
  Stores s;
  Context ctx = NewContext(s.root, olvenar::types::Header(), false, core::NewNopLogger()).WithValue("k", 1);
  FakeTracer tracer;
  auto [spanned, span] = ctx.StartSpan(tracer, "deliver");
  EXPECT_EQ(tracer.names, std::vector<std::string>{"deliver"});
  // The value comes from the context the tracer returned, so StartSpan has made that one the new
  // base. "k" is still found because the tracer built its context on top of the old base.
  EXPECT_EQ(std::any_cast<std::string>(spanned.Value("span")), "deliver");
  EXPECT_EQ(std::any_cast<int>(spanned.Value("k")), 1);
  // The receiver keeps its own base and knows nothing of the span.
  EXPECT_FALSE(ctx.Value("span").has_value());
  span->End();
}

}  // namespace
}  // namespace framework::types
