// The staking message server on untrusted messages: the first byte picks
// one of the eight messages, the rest is decoded as it by the codec (its key
// Any unpacked as the transaction decoder does) and delivered through the
// message router on a fresh branch of a small state: validators 'a' and 'b'
// bonded, 'c' unbonded, delegator 'd' with a delegation to 'a' and an
// unbonding entry at height 10. Every input ends in a response or an error;
// a refused message leaves the three stores exactly as they were.
#include <cstdint>
#include <memory>

#include "framework/errors/panic.h"
#include "framework/x/staking/keeper/msg_server_testutil_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace tu = framework::x::staking::keeper::testutil;
namespace st = framework::x::staking::types;

struct State {
  tu::MsgFixture f;
  framework::types::Context base;
  State() {
    f.Create('a', 10 * tu::M);
    f.Create('b', 10 * tu::M);
    f.Bond();
    f.Create('c', tu::M);
    f.FundAcc('d', 10 * tu::M);
    if (auto o = f.Deliver(*f.DelegateMsg('d', 'a', tu::MsgFixture::Stake(5 * tu::M))); !o.ok()) {
      throw framework::errors::Panic(o.err);
    }
    if (auto o = f.Deliver(*f.UndelegateMsg('d', 'a', tu::MsgFixture::Stake(tu::M))); !o.ok()) {
      throw framework::errors::Panic(o.err);
    }
    std::dynamic_pointer_cast<framework::store::types::CacheMultiStore>(f.ctx.MultiStore())->Write();
    base = f.ctx;
  }
};

template <class M>
std::unique_ptr<google::protobuf::Message> Decode(const tu::MsgFixture& f, std::string_view bytes) {
  auto m = std::make_unique<M>();
  if (f.cdc.Unmarshal(bytes, *m)) return nullptr;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State* s = new State();
  if (size == 0) return 0;
  const auto bytes = fuzz::AsView(data + 1, size - 1);
  tu::MsgFixture& f = s->f;
  std::unique_ptr<google::protobuf::Message> msg;
  switch (data[0] % 8) {
    case 0: msg = Decode<st::MsgCreateValidator>(f, bytes); break;
    case 1: msg = Decode<st::MsgEditValidator>(f, bytes); break;
    case 2: msg = Decode<st::MsgDelegate>(f, bytes); break;
    case 3: msg = Decode<st::MsgBeginRedelegate>(f, bytes); break;
    case 4: msg = Decode<st::MsgUndelegate>(f, bytes); break;
    case 5: msg = Decode<st::MsgCancelUnbondingDelegation>(f, bytes); break;
    case 6: msg = Decode<st::MsgUpdateParams>(f, bytes); break;
    default: msg = Decode<st::MsgRotateConsPubKey>(f, bytes); break;
  }
  if (msg == nullptr) return 0;

  f.ctx = s->base.WithMultiStore(f.root->CacheMultiStore())
              .WithEventManager(framework::types::NewEventManager());
  f.rec->events.clear();
  const tu::MsgFixture::State before = f.Snapshot();
  const tu::Outcome o = f.Deliver(*msg);
  if (!o.ok()) {
    (void)o.info.log;
    FUZZ_CHECK(f.Snapshot() == before);
  }
  return 0;
}
