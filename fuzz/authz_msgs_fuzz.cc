// The authorisation message server on untrusted messages: the first byte
// picks MsgGrant, MsgRevoke or MsgExec, the rest is decoded by the codec
// and delivered on a fresh store holding one grant ('a' to 'b', a send
// limit of 50stake) and funded accounts 'a' and 'b'. Packed authorisations
// and messages are resolved through the interface registry. Every input
// ends in a response or an error; a refused message runs on a branch that
// is dropped, as the transaction runner does.
#include <cstdint>
#include <memory>

#include "framework/x/authz/keeper/msg_server.h"
#include "framework/x/authz/keeper/testutil_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace {

namespace tu = framework::x::authz::keeper::testutil;
namespace apb = halvoro::authz::v1beta1;

template <class M>
std::unique_ptr<google::protobuf::Message> Decode(const tu::Fixture& f, std::string_view bytes) {
  auto m = std::make_unique<M>();
  if (f.cdc.Unmarshal(bytes, *m)) return nullptr;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tu::Fixture f;
  f.Fund(tu::Addr('a'), 1000);
  f.Fund(tu::Addr('b'), 1000);
  if (f.k.SaveGrant(f.ctx, tu::Addr('b'), tu::Addr('a'), tu::SendAuth(50), std::nullopt)) return 0;
  const auto bytes = fuzz::AsView(data + 1, size - 1);
  std::unique_ptr<google::protobuf::Message> msg;
  switch (data[0] % 3) {
    case 0: msg = Decode<apb::MsgGrant>(f, bytes); break;
    case 1: msg = Decode<apb::MsgExec>(f, bytes); break;
    default: msg = Decode<apb::MsgRevoke>(f, bytes); break;
  }
  if (msg == nullptr) return 0;
  framework::x::authz::keeper::MsgServer s(f.k);
  auto [branch, write] = f.ctx.CacheContext();
  auto call = std::make_shared<framework::types::Context>(branch);
  bool ok = false;
  if (auto* g = dynamic_cast<apb::MsgGrant*>(msg.get())) {
    auto r = s.Grant(call, g);
    ok = r.has_value();
    if (!ok) (void)r.error().Message();
  } else if (auto* e = dynamic_cast<apb::MsgExec*>(msg.get())) {
    auto r = s.Exec(call, e);
    ok = r.has_value();
    if (!ok) (void)r.error().Message();
  } else {
    auto r = s.Revoke(call, dynamic_cast<apb::MsgRevoke*>(msg.get()));
    ok = r.has_value();
    if (!ok) (void)r.error().Message();
  }
  if (ok) write();
  // Whatever happened, the store still reads: the grants walk and export.
  auto out = f.k.ExportGenesis(f.ctx);
  FUZZ_CHECK(!framework::x::authz::ValidateGenesis(out));
  return 0;
}
