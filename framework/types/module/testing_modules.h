// Test modules, one per capability, that record their calls, and a Context
// over a memory store with a call log.
#ifndef FRAMEWORK_TYPES_MODULE_TESTING_MODULES_H_
#define FRAMEWORK_TYPES_MODULE_TESTING_MODULES_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collections/testing_fixture.h"
#include "framework/types/context.h"
#include "framework/types/module/module.h"
#include "olvenar/aci/types.pb.h"

namespace framework::types::module::testing {

namespace am = ::core::appmodule;

// One Log is shared by the modules of a test, so its lines show the order of calls across modules
// and not just within one.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(std::string s) {
    // The lock covers appends only. Tests read and clear lines directly, so they must do that when
    // no hook can still be running.
    std::lock_guard l(mu);
    lines.push_back(std::move(s));
  }
};

// The base is virtual because ACIEnd reaches AppModule both through Base and through
// HasACIEndBlock. Both paths then share one AppModule, and the two overrides here serve it.
struct Base : virtual am::AppModule {
  Base(std::string n, std::shared_ptr<Log> l) : name(std::move(n)), log(std::move(l)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string name;
  std::shared_ptr<Log> log;
  errors::Error err;  // what the hook answers
};

struct Begin : Base, am::HasBeginBlocker {
  using Base::Base;
  errors::Error BeginBlock(const am::RequestContext& ctx) override {
    // The line is logged and the event emitted before err is returned, so a failing hook still
    // leaves both traces.
    log->Add("begin " + name);
    UnwrapSDKContext(ctx).EventManager()->EmitEvent(NewEvent("begin_" + name));
    return err;
  }
};

struct End : Base, am::HasEndBlocker {
  using Base::Base;
  // This hook can return only an error, so unlike ACIEnd it has no way to give validator updates.
  // Both log the same "end" prefix, which lets a test compare one sequence.
  errors::Error EndBlock(const am::RequestContext&) override {
    log->Add("end " + name);
    return err;
  }
};

inline olvenar::aci::ValidatorUpdate Update(int64_t power) {
  olvenar::aci::ValidatorUpdate u;
  u.set_power(power);
  return u;
}

// A framework end-blocker that gives `updates`.
struct ACIEnd : Base, HasACIEndBlock {
  ACIEnd(std::string n, std::shared_ptr<Log> l, ValidatorUpdates u) : Base(std::move(n), std::move(l)), updates(std::move(u)) {}
  // HasACIEndBlock is a full framework AppModule, so the name and the registration methods must be
  // defined here for the type to be instantiable.
  std::string Name() const override { return name; }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  errors::Result<ValidatorUpdates> EndBlock(const am::RequestContext&) override {
    log->Add("end " + name);
    if (err) return errors::Fail(err);
    // Returns a copy, so a repeated call gives the same updates again.
    return updates;
  }
  ValidatorUpdates updates;
};

struct ChangedResponse final : am::ResponsePreBlock {
  explicit ChangedResponse(bool c) : changed(c) {}
  bool IsConsensusParamsChanged() const override { return changed; }
  bool changed;
};

struct Pre : Base, am::HasPreBlocker {
  Pre(std::string n, std::shared_ptr<Log> l, bool c) : Base(std::move(n), std::move(l)), changed(c) {}
  errors::Result<std::shared_ptr<const am::ResponsePreBlock>> PreBlock(const am::RequestContext&) override {
    log->Add("pre " + name);
    // The error is answered in place of a response, so a failing pre-blocker never reports a
    // change.
    if (err) return errors::Fail(err);
    return std::make_shared<ChangedResponse>(changed);
  }
  bool changed;
};

// Both hooks answer with the one err field, so they fail or succeed together.
struct Commit : Base, am::HasPrecommit, am::HasPrepareCheckState {
  using Base::Base;
  errors::Error Precommit(const am::RequestContext&) override {
    log->Add("precommit " + name);
    return err;
  }
  errors::Error PrepareCheckState(const am::RequestContext&) override {
    log->Add("check " + name);
    return err;
  }
};

// A plain module: no capability at all.
struct Plain : Base {
  using Base::Base;
};

// Modules built with this log write to the same list, which the test then reads through the
// fixture.
struct Fixture : collections::testing::Fixture {
  std::shared_ptr<Log> log = std::make_shared<Log>();
};

}  // namespace framework::types::module::testing

#endif  // FRAMEWORK_TYPES_MODULE_TESTING_MODULES_H_
