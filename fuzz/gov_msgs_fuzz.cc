// The governance message services on untrusted messages: the first byte
// picks one of the seven current and four legacy messages, the rest is
// decoded by the codec (packed messages and content resolved by the
// handlers through the interface registry, metadata texts read as the
// service reads them) and delivered on a branch of a store holding a
// proposal in its voting period (1) and one in its deposit period (2), with
// funded accounts 'p' and 'd'. Every input ends in a response, an error or
// a panic a transaction would recover; the store still exports afterwards.
#include <cstdint>
#include <memory>

#include "framework/x/gov/keeper/genesis.h"
#include "framework/x/gov/keeper/services_testutil_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace gk = ::framework::x::gov::keeper;
namespace tu = ::framework::x::gov::keeper::testutil;
namespace gpb = ::halvoro::gov::v1;
namespace bpb = ::halvoro::gov::v1beta1;

template <class M, class Fn>
bool Run(const tu::Fixture& f, std::string_view bytes, Fn fn) {
  M m;
  if (f.cdc.Unmarshal(bytes, m)) return false;
  auto r = fn(&m);
  if (!r) (void)r.error().Message();
  return r.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tu::Fixture f;
  tu::Services s(f);
  f.Fund(f.Acc('p'), f.Stake(1000));
  f.Fund(f.Acc('d'), f.Stake(1000));
  if (f.K().Constitution.Set(f.ctx, "") || f.Active() != 1 || !f.Submit()) return 0;
  const auto bytes = fuzz::AsView(data + 1, size - 1);
  auto [branch, write] = f.ctx.CacheContext();
  const auto call = std::make_shared<framework::types::Context>(branch);
  const auto& m = *s.Msg;
  const auto& l = *s.Legacy;
  bool ok = false;
  try {
    switch (data[0] % 11) {
      case 0: ok = Run<gpb::MsgSubmitProposal>(f, bytes, [&](auto* x) { return m.SubmitProposal(call, x); }); break;
      case 1: ok = Run<gpb::MsgExecLegacyContent>(f, bytes, [&](auto* x) { return m.ExecLegacyContent(call, x); }); break;
      case 2: ok = Run<gpb::MsgVote>(f, bytes, [&](auto* x) { return m.Vote(call, x); }); break;
      case 3: ok = Run<gpb::MsgVoteWeighted>(f, bytes, [&](auto* x) { return m.VoteWeighted(call, x); }); break;
      case 4: ok = Run<gpb::MsgDeposit>(f, bytes, [&](auto* x) { return m.Deposit(call, x); }); break;
      case 5: ok = Run<gpb::MsgUpdateParams>(f, bytes, [&](auto* x) { return m.UpdateParams(call, x); }); break;
      case 6: ok = Run<gpb::MsgCancelProposal>(f, bytes, [&](auto* x) { return m.CancelProposal(call, x); }); break;
      case 7: ok = Run<bpb::MsgSubmitProposal>(f, bytes, [&](auto* x) { return l.SubmitProposal(call, x); }); break;
      case 8: ok = Run<bpb::MsgVote>(f, bytes, [&](auto* x) { return l.Vote(call, x); }); break;
      case 9: ok = Run<bpb::MsgVoteWeighted>(f, bytes, [&](auto* x) { return l.VoteWeighted(call, x); }); break;
      default: ok = Run<bpb::MsgDeposit>(f, bytes, [&](auto* x) { return l.Deposit(call, x); }); break;
    }
  } catch (const framework::errors::Panic& p) {
    // Out of gas and the keepers' own aborts: the transaction fails.
    (void)p.text();
    ok = false;
  }
  if (ok) write();
  FUZZ_CHECK(gk::ExportGenesis(f.ctx, f.K()).has_value());
  return 0;
}
