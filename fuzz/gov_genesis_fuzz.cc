// Governance genesis import on untrusted state: the input is decoded as a
// GenesisState by the codec (its proposals' messages resolved through the
// interface registry where they can be) and imported on a branch. Every
// refusal is a panic start-up would report; what imports exports again
// with the same starting id.
#include <cstdint>
#include <memory>

#include "framework/x/gov/keeper/genesis.h"
#include "framework/x/gov/keeper/testutil_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {
namespace gk = ::framework::x::gov::keeper;
namespace tu = ::framework::x::gov::keeper::testutil;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tu::Fixture f;
  ::halvoro::gov::v1::GenesisState rec;
  if (f.cdc.Unmarshal(fuzz::AsView(data, size), rec)) return 0;
  auto g = framework::x::gov::types::v1::GenesisState::FromProto(std::move(rec));
  (void)g.UnpackInterfaces(*f.registry);
  auto [branch, write] = f.ctx.CacheContext();
  try {
    gk::InitGenesis(branch, *f.accounts, *f.bank, f.K(), g);
  } catch (const framework::errors::Panic& p) {
    (void)p.text();
    return 0;
  }
  auto out = gk::ExportGenesis(branch, f.K());
  FUZZ_CHECK(out.has_value());
  FUZZ_CHECK(out->Record.starting_proposal_id() == g.Record.starting_proposal_id());
  FUZZ_CHECK(out->Proposals.size() <= g.Proposals.size());
  return 0;
}
