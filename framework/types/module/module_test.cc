// The module manager: orders and their completeness, the block hooks, the
// version map and the basic manager's commands.
#include <gtest/gtest.h>

#include <functional>

#include "framework/cli/command.h"
#include "framework/cli/roots.h"
#include "framework/errors/panic.h"
#include "framework/types/module/module.h"
#include "framework/types/module/testing_modules.h"

namespace framework::types::module {
namespace {

using namespace testing;  // NOLINT

TEST(ModuleManager, OrdersStartSortedAndSettersCheckCompleteness) {
  auto log = std::make_shared<Log>();
  // The entries are written out of name order; the std::map parameter sorts them by key, so the
  // expected orders below do not depend on how this literal is arranged.
  auto mgr = NewManagerFromMap({{"c", std::make_shared<Pre>("c", log, false)},
                                {"b", std::make_shared<Begin>("b", log)},
                                {"a", std::make_shared<Pre>("a", log, false)},
                                {"d", std::make_shared<Plain>("d", log)}});
  const std::vector<std::string> all{"a", "b", "c", "d"};
  EXPECT_EQ(mgr.OrderBeginBlockers, all);
  EXPECT_EQ(mgr.OrderInitGenesis, all);
  EXPECT_EQ(mgr.OrderPrecommiters, all);
  // The pre-blocker order starts with just the modules that have the hook, a and c. The
  // begin-blocker order above starts with all four names, though only b has that hook.
  EXPECT_EQ(mgr.OrderPreBlockers, (std::vector<std::string>{"a", "c"}));
  // No value means the migration order was never set, which stays distinct from an order set to an
  // empty list.
  EXPECT_FALSE(mgr.OrderMigrations.has_value());
  EXPECT_EQ(mgr.ModuleNames(), all);

  using Setter = void (Manager::*)(std::vector<std::string>);
  // The cases run in turn on one manager, so an accepted order stays in place for the cases after
  // it and for the checks behind the loop.
  struct Case {
    Setter set;
    std::vector<std::string> names;
    std::string panic;  // empty: accepted
  } cases[] = {
      {&Manager::SetOrderBeginBlockers, {"a"}, "all modules must be defined when setting SetOrderBeginBlockers, missing: [b]"},
      // Modules without the capability may be left out; unknown and repeated names are kept.
      {&Manager::SetOrderBeginBlockers, {"zz", "b", "b"}, ""},
      {&Manager::SetOrderPreBlockers, {}, "all modules must be defined when setting SetOrderPreBlockers, missing: [a c]"},
      {&Manager::SetOrderPreBlockers, {"c", "a"}, ""},
      {&Manager::SetOrderEndBlockers, {}, ""},
      {&Manager::SetOrderMigrations, {"a", "b", "c"}, "all modules must be defined when setting SetOrderMigrations, missing: [d]"},
      {&Manager::SetOrderMigrations, {"d", "c", "b", "a"}, ""},
  };
  for (const auto& c : cases) {
    // The copy has its own order vectors, so it shows what the orders were before the call; a
    // rejected setter must leave them as they were.
    Manager before = mgr;
    try {
      (mgr.*c.set)(c.names);
      // Reached only when the setter returned normally. A case that expects a panic has a
      // non-empty text and fails here.
      EXPECT_EQ(c.panic, "") << "accepted " << fmt::format("{}", fmt::join(c.names, ","));
    } catch (const errors::Panic& p) {
      // This also catches a panic in a case meant to be accepted, because its expected text is
      // empty.
      EXPECT_EQ(p.text(), c.panic);
      EXPECT_EQ(mgr.OrderBeginBlockers, before.OrderBeginBlockers);
      EXPECT_EQ(mgr.OrderPreBlockers, before.OrderPreBlockers);
      EXPECT_EQ(mgr.OrderMigrations, before.OrderMigrations);
    }
  }
  // The list {a} was rejected for lacking b and left the order alone; {zz, b, b} was then accepted
  // and is kept as given, unknown and repeated names included.
  EXPECT_EQ(mgr.OrderBeginBlockers, (std::vector<std::string>{"zz", "b", "b"}));
  EXPECT_EQ(mgr.OrderPreBlockers, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(*mgr.OrderMigrations, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(ModuleManager, PreBlockAndBeginBlock) {
  Fixture f;
  auto a = std::make_shared<Pre>("a", f.log, false);
  auto c = std::make_shared<Pre>("c", f.log, true);
  auto b = std::make_shared<Begin>("b", f.log);
  // The manager shares these objects with the test, so an err set through a, b or c later changes
  // what the next walk meets without building a new manager.
  auto mgr = NewManagerFromMap({{"a", a}, {"b", b}, {"c", c}});
  // No pre-blockers, no begin-blockers.
  Manager empty = NewManagerFromMap({});
  // A walk over no modules succeeds and reports no change, rather than failing for want of an
  // answer.
  auto none = empty.PreBlock(f.ctx);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->IsConsensusParamsChanged());
  ASSERT_TRUE(empty.BeginBlock(f.ctx));
  EXPECT_TRUE(empty.BeginBlock(f.ctx)->Events.empty());

  // Every pre-blocker runs, even after one reported a change.
  mgr.SetOrderPreBlockers({"c", "missing", "a"});
  // The name missing has no module behind it; the walk passes over it and goes on to a.
  auto pre = mgr.PreBlock(f.ctx);
  ASSERT_TRUE(pre);
  // c answers true and a, which runs last, answers false. The result is still true, so the answers
  // are combined and the last one does not win.
  EXPECT_TRUE(pre->IsConsensusParamsChanged());
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"pre c", "pre a"}));
  // An error stops the walk and comes back unchanged.
  c->err = errors::New("pre failed");
  // The modules share one log that only grows, so it is emptied before each walk whose lines are
  // compared from the start.
  f.log->lines.clear();
  auto failed = mgr.PreBlock(f.ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), c->err);
  // c stands before a in the order set above, so its error keeps a from running and just one line
  // is logged.
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"pre c"}));

  // A name listed twice runs twice; the hook's events come back in order.
  mgr.SetOrderBeginBlockers({"b", "nope", "b"});
  f.log->lines.clear();
  auto begin = mgr.BeginBlock(f.ctx);
  ASSERT_TRUE(begin);
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"begin b", "begin b"}));
  // Each run of the hook emits one event, so listing b twice gives two events as well as two log
  // lines.
  ASSERT_EQ(begin->Events.size(), 2u);
  EXPECT_EQ(begin->Events[0].Type, "begin_b");
  EXPECT_TRUE(f.ctx.EventManager()->events().empty());  // a fresh manager, not the caller's
  // A failing begin-blocker: its events are not returned.
  b->err = errors::New("begin failed");
  // Begin emits its event before it returns err, so an event already exists when this walk fails;
  // the caller gets the error in place of a result. The err still set on c plays no part, since c
  // has no begin-block hook.
  auto bad = mgr.BeginBlock(f.ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), b->err);
}

TEST(ModuleManager, EndBlockValidatorUpdates) {
  // first and second are what modules a and c give, want holds the powers expected back in order,
  // and an empty err means the walk succeeds.
  struct Case {
    const char* name;
    ValidatorUpdates first, second;
    std::vector<int64_t> want;
    std::string err;
  } cases[] = {
      {"none", {}, {}, {}, ""},
      {"first empty, second gives", {}, {Update(7), Update(8)}, {7, 8}, ""},
      {"first gives, second empty", {Update(5)}, {}, {5}, ""},
      {"both give", {Update(5)}, {Update(6)}, {}, "validator EndBlock updates already set by a previous module"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // No setter is called, so the end-block order is the starting one, by name: a, b, c. The plain
    // end-blocker b sits between the two that can give updates.
    auto mgr = NewManagerFromMap({{"a", std::make_shared<ACIEnd>("a", f.log, c.first)},
                                  {"b", std::make_shared<End>("b", f.log)},
                                  {"c", std::make_shared<ACIEnd>("c", f.log, c.second)}});
    auto r = mgr.EndBlock(f.ctx);
    // Checked before the error case branches off: even when both a and c give updates, c's hook
    // has run, because the conflict shows only once its answer is known.
    EXPECT_EQ(f.log->lines, (std::vector<std::string>{"end a", "end b", "end c"})) << c.name;
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err);
      // A failed result holds no updates to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    std::vector<int64_t> got;
    // Update sets nothing but the power, so the powers are enough to tell which updates came back;
    // the second case yields 7 and 8.
    for (const auto& u : r->ValidatorUpdates) got.push_back(u.power());
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The plain end-blocker's error stops the walk.
  Fixture f;
  auto b = std::make_shared<End>("b", f.log);
  b->err = errors::New("end failed");
  // Both outer modules give no updates, so the conflict error cannot arise and the failure can
  // come only from b. The missing line for c shows that the walk stopped there.
  auto mgr = NewManagerFromMap({{"a", std::make_shared<ACIEnd>("a", f.log, ValidatorUpdates{})},
                                {"b", b},
                                {"c", std::make_shared<ACIEnd>("c", f.log, ValidatorUpdates{})}});
  auto r = mgr.EndBlock(f.ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), b->err);
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"end a", "end b"}));
}

TEST(ModuleManager, PrecommitPrepareCheckStateAndVersions) {
  Fixture f;
  auto a = std::make_shared<Commit>("a", f.log);
  auto b = std::make_shared<Commit>("b", f.log);
  // p has neither hook, so it leaves no line in the log in the walks below.
  auto mgr = NewManagerFromMap({{"a", a}, {"b", b}, {"p", std::make_shared<Plain>("p", f.log)}});
  // Commit answers both hooks from the same err, so this one assignment makes both walks fail at
  // a. The log then holds one line for each walk and none from b.
  a->err = errors::New("first fails");
  EXPECT_EQ(mgr.Precommit(f.ctx), a->err);
  EXPECT_EQ(mgr.PrepareCheckState(f.ctx), a->err);
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"precommit a", "check a"}));
  a->err = {};
  f.log->lines.clear();
  // An Error tests true when it holds a failure, so false here means that both modules succeeded.
  EXPECT_FALSE(mgr.Precommit(f.ctx));
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"precommit a", "precommit b"}));

  // 0 without a consensus version, 1 for a genesis-only module.
  struct GenesisOnly final : AppModuleGenesis {
    std::string Name() const override { return "genutil"; }
    void RegisterGRPCGatewayRoutes(const framework::client::Context&, ServeMux&) override {}
    void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
    void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
    RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override { return "{}"; }
    errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const TxEncodingConfig*, const RawJSON&) override {
      return {};
    }
    ValidatorUpdates InitGenesis(const Context&, const framework::codec::JSONCodec&, const RawJSON&) override { return {}; }
    RawJSON ExportGenesis(const Context&, const framework::codec::JSONCodec&) override { return "{}"; }
  };
  // The wrapper takes the genesis module as a shared pointer and forwards to it; the name checked
  // next comes from the inner module.
  auto g = std::make_shared<GenesisOnlyAppModule>(std::make_shared<GenesisOnly>());
  EXPECT_EQ(g->Name(), "genutil");
  mgr = NewManagerFromMap({{"p", std::make_shared<Plain>("p", f.log)}, {"genutil", g}});
  // p does not implement HasConsensusVersion and is still listed, with 0, so the map covers
  // modules without a version of their own. The wrapper's fixed answer gives the 1.
  EXPECT_EQ(mgr.GetVersionMap(), (VersionMap{{"genutil", 1}, {"p", 0}}));
  // No hooks and no services in the wrapper.
  EXPECT_EQ(dynamic_cast<::core::appmodule::HasBeginBlocker*>(g.get()), nullptr);
  EXPECT_EQ(dynamic_cast<HasServices*>(g.get()), nullptr);
}

// Core modules offering commands or not; the adaptor forwards them.
struct WithCmds : Base, HasGetTxCmd, HasGetQueryCmd {
  WithCmds(std::string n, std::shared_ptr<Log> l, bool give) : Base(std::move(n), std::move(l)), give(give) {}
  // With give false the module still has both command interfaces but answers null, a different
  // case from a module lacking the interfaces.
  std::unique_ptr<framework::cli::Command> Cmd(const std::string& use) {
    if (!give) return nullptr;
    auto c = std::make_unique<framework::cli::Command>();
    c->Use = use;
    return c;
  }
  // The suffixes differ between the two kinds, so a query command added under the tx root would
  // show up in the comparison.
  std::unique_ptr<framework::cli::Command> GetTxCmd() override { return Cmd(name + "-tx"); }
  std::unique_ptr<framework::cli::Command> GetQueryCmd() override { return Cmd(name + "-q"); }
  bool give;
};

TEST(ModuleManager, BasicManagerCommands) {
  auto log = std::make_shared<Log>();
  // nil offers the command interfaces but returns null, while plain lacks them altogether; neither
  // may add a command.
  std::map<std::string, ModulePtr> mods{{"bank", std::make_shared<WithCmds>("bank", log, true)},
                                        {"auth", std::make_shared<WithCmds>("auth", log, true)},
                                        {"nil", std::make_shared<WithCmds>("nil", log, false)},
                                        {"plain", std::make_shared<Plain>("plain", log)}};
  // With no custom basic modules, each of the four entries is presented through the core adaptor.
  auto basic = NewBasicManagerFromManager(mods, {});
  ASSERT_EQ(basic.Modules.size(), 4u);
  // WithCmds has a name field but does not implement HasName, so this Name has to come from the
  // adaptor.
  EXPECT_EQ(basic.Modules.at("bank")->Name(), "bank");
  auto tx = framework::cli::NewTxRootCmd();
  auto query = framework::cli::NewQueryRootCmd();
  EXPECT_EQ(tx->Use, "tx");
  EXPECT_EQ(query->Use, "query");
  basic.AddTxCommands(*tx);
  basic.AddQueryCommands(*query);
  std::vector<std::string> txUses, qUses;
  for (const auto& c : tx->Commands()) txUses.push_back(c->Use);
  for (const auto& c : query->Commands()) qUses.push_back(c->Use);
  // auth comes before bank although the literal above lists bank first: the commands are added in
  // name order.
  EXPECT_EQ(txUses, (std::vector<std::string>{"auth-tx", "bank-tx"}));
  EXPECT_EQ(qUses, (std::vector<std::string>{"auth-q", "bank-q"}));
}

}  // namespace
}  // namespace framework::types::module
