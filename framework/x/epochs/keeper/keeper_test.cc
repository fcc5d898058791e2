// The epochs keeper over a memory store with a real Context: the advance at
// block begin, the hooks around it, genesis import and the read service.
#include "framework/x/epochs/keeper/keeper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/status.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::epochs::keeper {
namespace {

namespace ft = ::framework::types;
using core::Time;

// Collects level and message of each log call and drops the fields, so Has matches on the exact
// message text alone.
struct Lines final : core::Logger {
  std::vector<std::pair<core::LogLevel, std::string>> lines;
  void Log(core::LogLevel level, std::string_view msg, std::span<const core::LogField>) override {
    lines.emplace_back(level, std::string(msg));
  }
  std::shared_ptr<Logger> With(std::vector<core::LogField>) override { return nullptr; }
  bool Has(core::LogLevel level, const std::string& msg) const {
    for (const auto& [l, m] : lines) {
      if (l == level && m == msg) return true;
    }
    return false;
  }
};

// A hook that writes a key into the "side" store and emits an event, and
// fails when told to.
struct Hook final : types::EpochHooks {
  std::shared_ptr<store::types::KVStoreKey> side;
  std::string name;
  bool fail = false;
  // Points at the fixture's list, so a hook must not be called after its fixture is gone.
  std::vector<std::string>* calls;
  errors::Error Act(const core::RequestContext& rc, const char* what, std::string_view id, int64_t n) {
    // Recorded outside the store and before anything can fail, so the call shows up even when the
    // keeper drops the branch the hook ran in.
    calls->push_back(name + " " + what + " " + std::string(id) + " " + std::to_string(n));
    auto ctx = ft::UnwrapSDKContext(rc);
    ctx.KVStore(side)->Set(std::string(what) + std::to_string(n), name);
    ctx.EventManager()->EmitEvent(ft::NewEvent(std::string("hook_") + what));
    // Fails last, after the write and the event, so a test can check that both are dropped along
    // with the branch.
    if (fail) return errors::Newf("{} refuses", name);
    return {};
  }
  errors::Error AfterEpochEnd(const core::RequestContext& c, std::string_view id, int64_t n) override {
    return Act(c, "end", id, n);
  }
  errors::Error BeforeEpochStart(const core::RequestContext& c, std::string_view id, int64_t n) override {
    return Act(c, "start", id, n);
  }
};

// The fraction of a second is deliberate to keep: stored times must match it to the nanosecond,
// while the start event shows whole seconds.
const Time kG = Time::Date(2025, 3, 4, 5, 6, 7, 890000000);

// Holds one keeper over two in-memory stores, the keeper's own and the side store the hooks write
// to. Both sit under one root, so a branch of the context covers them together and a dropped
// branch takes the side writes with it.
struct Fixture {
  std::shared_ptr<store::types::KVStoreKey> key = store::types::NewKVStoreKey("epochs");
  std::shared_ptr<store::types::KVStoreKey> side = store::types::NewKVStoreKey("side");
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {key, store::dbadapter::NewStore(store::db::NewMemDB())},
      {side, store::dbadapter::NewStore(store::db::NewMemDB())}});
  std::shared_ptr<Keeper> k = NewKeeper(runtime::services::NewKVStoreService(key), codec::ProtoCodec());
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  std::vector<std::string> calls;

  // Each call makes a new context over the same root, so stored epochs carry over from block to
  // block while each block's events can be read on their own.
  ft::Context At(int64_t height, Time t) const {
    olvenar::types::Header h;
    h.set_height(height);
    return ft::NewContext(root, h, false, log).WithBlockTime(t);
  }
  // One block begin; its events as "type epoch_number[ epoch_start_time]".
  std::vector<std::string> Begin(int64_t height, Time t) const {
    auto ctx = At(height, t);
    auto err = k->BeginBlocker(ctx);
    EXPECT_FALSE(err) << err.Message();
    std::vector<std::string> out;
    for (const auto& e : ctx.EventManager()->events()) {
      std::string s = e.Type;
      for (const auto& a : e.Attributes) s += " " + a.Key + "=" + a.Value;
      out.push_back(s);
    }
    return out;
  }
  // Height and time are arbitrary here, as a plain read uses neither.
  EpochInfo Get(const std::string& id) const { return k->GetEpochInfo(At(0, kG), id).value(); }
  // The defaults give a zero start, which AddEpochInfo turns into now. Tests that pass height 0 do
  // so to keep the stored start height at 0 even when the start is already reached, so a later
  // non-zero height must come from a block begin.
  void Add(const std::string& id, int64_t seconds, Time start = Time(), int64_t height = 1, Time now = kG) const {
    EpochInfo e;
    e.set_identifier(id);
    e.mutable_duration()->set_seconds(seconds);
    types::TimeToProto(start, e.mutable_start_time());
    // ASSERT leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_FALSE(k->AddEpochInfo(At(height, now), e));
  }
  std::shared_ptr<Hook> NewHook(std::string name, bool fail = false) {
    auto h = std::make_shared<Hook>();
    h->side = side;
    h->name = std::move(name);
    h->fail = fail;
    h->calls = &calls;
    return h;
  }
  std::string Side(const std::string& k2) const {
    // An absent key reads as the empty string, which is how a dropped hook write is recognised.
    return std::string(root->GetKVStore(side)->Get(k2).value_or(""));
  }
};

// Shifts whole seconds and keeps the nanoseconds; s may be negative, as in the negative duration
// case.
Time Plus(Time t, int64_t s) { return Time::Unix(t.UnixSeconds() + s, t.Nanosecond()); }
// The quotes belong to the expected attribute value: protobuf's JSON form writes 64-bit integers
// as strings.
std::string StartEvent(int64_t n, int64_t secs) {
  return "halvoro.epochs.v1beta1.EventEpochStart epoch_number=\"" + std::to_string(n) + "\" epoch_start_time=\"" +
         std::to_string(secs) + "\"";
}
std::string EndEvent(int64_t n) { return "halvoro.epochs.v1beta1.EventEpochEnd epoch_number=\"" + std::to_string(n) + "\""; }

// Genesis is imported at height 7, and the first block comes five seconds later at height 8. The
// epochs must still start at genesis time, not at the block's, while their start height moves from
// 7 to 8.
TEST(EpochsBeginBlock, DefaultGenesisStartsEveryEpochAtGenesisTime) {
  Fixture f;
  ASSERT_FALSE(f.k->InitGenesis(f.At(7, kG), types::DefaultGenesis()));
  for (const auto& e : *f.k->AllEpochInfos(f.At(7, kG))) {
    EXPECT_EQ(types::TimeFromProto(e.start_time()), kG) << e.identifier();
    EXPECT_EQ(e.current_epoch_start_height(), 7) << e.identifier();
  }
  const auto events = f.Begin(8, Plus(kG, 5));
  // Identifier order, one start each, no end; the start time is genesis's,
  // its seconds rounded toward the past.
  EXPECT_EQ(events, std::vector<std::string>(4, StartEvent(1, kG.UnixSeconds())));
  for (const char* id : {"day", "hour", "minute", "week"}) {
    const EpochInfo e = f.Get(id);
    EXPECT_TRUE(e.epoch_counting_started());
    EXPECT_EQ(e.current_epoch(), 1);
    EXPECT_EQ(types::TimeFromProto(e.current_epoch_start_time()), kG);
    EXPECT_EQ(e.current_epoch_start_height(), 8);
  }
  EXPECT_TRUE(f.log->Has(core::LogLevel::kDebug, "Starting new epoch with identifier day epoch number 1"));
}

TEST(EpochsBeginBlock, Transitions) {
  // One block begin with the events it must emit and the record it must leave. While epoch is 0,
  // start_offset is not compared, because no epoch has set a start time yet.
  struct Step {
    int64_t offset;  // block time: seconds after kG
    std::vector<std::string> events;
    int64_t epoch, start_offset, start_height;
  };
  // In the gap case the duration is 10 and the second block is at 35. Epoch 1 ended at 10, so
  // epoch 2 starts at 10, not 35. Blocks at 36 and 37 open epochs 3 and 4, starting at 20 and 30.
  // Epoch 4 ends at 40, so the block at 38 does nothing. The 290-year case is about 9.1e18
  // nanoseconds, which fits in an int64 by itself, but its end counted in nanoseconds from 1970
  // would be about 1.09e19 and would not.
  struct Case {
    const char* name;
    int64_t duration;
    int64_t start_offset;  // the epoch's start_time
    std::vector<Step> steps;
  } cases[] = {
      {"before the start nothing; at it the first epoch",
       10, 100, {{99, {}, 0, 0, 0}, {100, {StartEvent(1, kG.UnixSeconds() + 100)}, 1, 100, 2}}},
      {"the end instant itself does not end the epoch",
       10, 0, {{0, {StartEvent(1, kG.UnixSeconds())}, 1, 0, 1}, {10, {}, 1, 0, 1},
               {11, {EndEvent(1), StartEvent(2, kG.UnixSeconds() + 10)}, 2, 10, 3}}},
      {"a gap of three durations catches up one epoch per block",
       10, 0, {{0, {StartEvent(1, kG.UnixSeconds())}, 1, 0, 1},
               {35, {EndEvent(1), StartEvent(2, kG.UnixSeconds() + 10)}, 2, 10, 2},
               {36, {EndEvent(2), StartEvent(3, kG.UnixSeconds() + 20)}, 3, 20, 3},
               {37, {EndEvent(3), StartEvent(4, kG.UnixSeconds() + 30)}, 4, 30, 4},
               {38, {}, 4, 30, 4}}},
      {"a negative duration ends in every block",
       -10, 0, {{0, {StartEvent(1, kG.UnixSeconds())}, 1, 0, 1},
                {0, {EndEvent(1), StartEvent(2, kG.UnixSeconds() - 10)}, 2, -10, 2},
                {1, {EndEvent(2), StartEvent(3, kG.UnixSeconds() - 20)}, 3, -20, 3}}},
      {"a 290-year epoch from 2025 does not end in 2026",
       290LL * 365 * 86400, 0, {{0, {StartEvent(1, kG.UnixSeconds())}, 1, 0, 1}, {400 * 86400, {}, 1, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since all of them store their epoch under the same identifier.
    Fixture f;
    f.Add("e", c.duration, Plus(kG, c.start_offset), 0);
    int64_t h = 0;
    for (const auto& s : c.steps) {
      // Raised before use, so the first step is block 1 and start_height counts steps from there.
      ++h;
      SCOPED_TRACE(h);
      EXPECT_EQ(f.Begin(h, Plus(kG, s.offset)), s.events);
      const EpochInfo e = f.Get("e");
      EXPECT_EQ(e.current_epoch(), s.epoch);
      if (s.epoch > 0) {
        EXPECT_EQ(types::TimeFromProto(e.current_epoch_start_time()), Plus(kG, s.start_offset));
      }
      EXPECT_EQ(e.current_epoch_start_height(), s.start_height);
    }
  }
}

// Covers both ways the start values are filled in, the block count that depends on them, and the
// two refusals.
TEST(EpochsBeginBlock, AddEpochInfo) {
  Fixture f;
  // Zero start: the block time, and the block's height.
  f.Add("now", 60, Time(), 4);
  EXPECT_EQ(types::TimeFromProto(f.Get("now").start_time()), kG);
  EXPECT_EQ(f.Get("now").current_epoch_start_height(), 4);
  // A future start keeps height 0 until it starts, and has not started.
  f.Add("later", 60, Plus(kG, 100), 4);
  EXPECT_EQ(f.Get("later").current_epoch_start_height(), 0);
  auto n = f.k->NumBlocksSinceEpochStart(f.At(9, kG), "later");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "epoch with identifier later has not started yet: start time: " +
                                     Plus(kG, 100).String());
  // Height 9 less the start height 4 stored above.
  EXPECT_EQ(f.k->NumBlocksSinceEpochStart(f.At(9, kG), "now").value(), 5);
  EXPECT_EQ(f.k->NumBlocksSinceEpochStart(f.At(9, kG), "none").error().Message(),
            "epoch with identifier none not found");

  // An unchanged copy passes validation, so it is the identifier check that refuses it. Below, the
  // new identifier leaves the zero duration as the only reason to refuse.
  EpochInfo again = f.Get("now");
  EXPECT_EQ(f.k->AddEpochInfo(f.At(1, kG), again).Message(), "epoch with identifier now already exists");
  again.set_identifier("zero");
  again.mutable_duration()->set_seconds(0);
  EXPECT_EQ(f.k->AddEpochInfo(f.At(1, kG), again).Message(), "epoch duration should NOT be 0");
}

// Puts undeclared fields into a stored record by hand and expects the keeper's read to give back
// the record as it was before.
TEST(EpochsBeginBlock, StoredRecordsReadWithoutUndeclaredFields) {
  Fixture f;
  f.Add("e", 10, kG, 0);
  // Read straight from the store, past the keeper, so the key needs the map's prefix byte in front
  // of the identifier.
  const std::string stored = std::string(f.root->GetKVStore(f.key)->Get(std::string("\x01") + "e").value());
  // Field 7 (never declared) at the top and field 9 inside the duration.
  std::string extra = stored + std::string("\x38\x05", 2);
  EpochInfo inner = f.Get("e");
  std::string dur = inner.duration().SerializeAsString() + std::string("\x48\x01", 2);
  // Appends a second copy of the duration field. Protobuf merges a repeated embedded message into
  // the first, so the declared values stay the same and only the undeclared field is new. The
  // one-byte length holds for sizes below 128; here it is 4.
  extra += std::string("\x1a", 1) + static_cast<char>(dur.size()) + dur;
  f.root->GetKVStore(f.key)->Set(std::string("\x01") + "e", extra);
  const EpochInfo read = f.Get("e");
  // Comparing the encoded bytes catches an undeclared field left at either level, which comparing
  // declared values would miss.
  EXPECT_EQ(read.SerializeAsString(), stored);
}

// A failing hook costs its whole branch, including what the succeeding member next to it wrote,
// but neither stops the other member nor holds back the epoch.
TEST(EpochsHooks, FailingEndHookDropsItsEffectsOnly) {
  Fixture f;
  f.k->SetHooks(std::make_shared<types::MultiEpochHooks>(
      std::vector<types::EpochHooksPtr>{f.NewHook("alpha", true), f.NewHook("zeta")}));
  f.Add("e", 10, kG, 0);
  f.Begin(1, kG);
  // Block 1 already ran the start hooks for epoch 1; clearing leaves only the calls of the block
  // under test.
  f.calls.clear();
  const auto events = f.Begin(2, Plus(kG, 11));
  // Both members run each time; the end branch fails as a whole, the start
  // branch too (alpha fails there as well), the epoch advances regardless.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"alpha end e 1", "zeta end e 1", "alpha start e 2", "zeta start e 2"}));
  // No hook_end or hook_start appears: the hooks' events go with their branches, while the
  // keeper's own events stay.
  EXPECT_EQ(events, (std::vector<std::string>{EndEvent(1), StartEvent(2, kG.UnixSeconds() + 10)}));
  EXPECT_EQ(f.Side("end1"), "");
  EXPECT_EQ(f.Get("e").current_epoch(), 2);
  EXPECT_TRUE(f.log->Has(core::LogLevel::kError, "Error after epoch end with identifier e epoch number 1"));
  EXPECT_TRUE(f.log->Has(core::LogLevel::kError, "Error before epoch start with identifier e epoch number 2"));

  // Calls the fan-out directly, without the keeper. The errors of a and c are joined by a newline
  // in member order, and b adds nothing.
  auto joined = types::MultiEpochHooks({f.NewHook("a", true), f.NewHook("b"), f.NewHook("c", true)})
                    .AfterEpochEnd(f.At(3, kG), "x", 1);
  EXPECT_EQ(joined.Message(), "a refuses\nc refuses");
  EXPECT_FALSE(types::MultiEpochHooks().BeforeEpochStart(f.At(3, kG), "x", 1));
}

TEST(EpochsHooks, SucceedingHooksKeepEffectsInOrder) {
  Fixture f;
  f.k->SetHooks(std::make_shared<types::MultiEpochHooks>(std::vector<types::EpochHooksPtr>{f.NewHook("h")}));
  f.Add("e", 10, kG, 0);
  // Each hook event follows the keeper event it belongs to. Block 1 opens the first epoch, so
  // there is no end to report.
  EXPECT_EQ(f.Begin(1, kG), (std::vector<std::string>{StartEvent(1, kG.UnixSeconds()), "hook_start"}));
  EXPECT_EQ(f.Begin(2, Plus(kG, 11)), (std::vector<std::string>{EndEvent(1), "hook_end",
                                                                 StartEvent(2, kG.UnixSeconds() + 10), "hook_start"}));
  EXPECT_EQ(f.Side("end1"), "h");
  EXPECT_EQ(f.Side("start2"), "h");
  try {
    f.k->SetHooks(std::make_shared<types::MultiEpochHooks>());
    // Reached only if SetHooks did not throw, which would otherwise let the test pass unnoticed.
    ADD_FAILURE() << "a second installation passed";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "cannot set epochs hooks twice");
  }
}

TEST(EpochsQuery, InfosAndCurrentEpoch) {
  Fixture f;
  f.Add("b", 10, kG, 0);
  // Added second but expected first below, so the answer shows identifier order and not insertion
  // order. Its start lies 100 seconds ahead, which leaves it at epoch 0 after the block.
  f.Add("a", 10, Plus(kG, 100), 0);
  f.Begin(1, kG);
  auto q = std::make_shared<Querier>(f.k);
  auto call = std::make_shared<ft::Context>(f.At(1, kG));
  // EpochInfos never looks at its request, so null is accepted here, unlike in CurrentEpoch.
  auto infos = q->EpochInfos(call, nullptr);
  ASSERT_TRUE(infos);
  ASSERT_EQ(infos->epochs_size(), 2);
  EXPECT_EQ(infos->epochs(0).identifier(), "a");
  EXPECT_EQ(infos->epochs(1).identifier(), "b");

  struct Case {
    const char* id;  // null: no request
    int64_t epoch;
    uint32_t code;  // 0: answered; 2: a plain error
    std::string err;
  } cases[] = {
      {"b", 1, 0, ""},
      {"a", 0, 0, ""},  // not started
      {"z", 0, 2, "identifier not available"},
      {"", 0, errors::kGrpcInvalidArgument, "identifier is empty"},
      {nullptr, 0, errors::kGrpcInvalidArgument, "empty request"},
  };
  for (const auto& c : cases) {
    halvoro::epochs::v1beta1::QueryCurrentEpochRequest req;
    // An empty id still sends a request, just without an identifier, which keeps that case apart
    // from the null one.
    if (c.id != nullptr) req.set_identifier(c.id);
    auto r = q->CurrentEpoch(call, c.id != nullptr ? &req : nullptr);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->current_epoch(), c.epoch) << c.id;
      continue;
    }
    ASSERT_FALSE(r);
    const auto st = errors::GRPCStatusOf(r.error());
    EXPECT_EQ(st.code, c.code) << c.err;
    // For a plain error the error's own message is compared; for one raised with a gRPC code, the
    // message inside its status.
    EXPECT_EQ(c.code == 2 ? r.error().Message() : st.message, c.err);
  }
}

}  // namespace
}  // namespace framework::x::epochs::keeper
