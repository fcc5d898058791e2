// Any vesting message through the vesting handlers on a fixed state (a
// funded sender, an existing account, a blocked module account, a
// send-disabled denomination). The first byte picks the message kind (bits
// 0-1) and the block time (bits 2-7, in steps of 1000 seconds); the rest is
// the message's protobuf bytes. Each input answers with an error or success,
// or a recovered abort (errors::Panic, which the engine turns into the
// transaction's error); nothing else may escape, and no input may crash.
#include <string>

#include "framework/x/auth/testutil/stub_bank.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/std/codec.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/vesting/msg_server.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "halvoro/vesting/v1beta1/tx.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace sdk = framework::types;
namespace auth = framework::x::auth;
namespace vestingpb = halvoro::vesting::v1beta1;

struct State {
  std::shared_ptr<framework::codec::types::InterfaceRegistry> registry = [] {
    framework::codec::types::InterfaceRegistryOptions o;
    o.ProtoFiles = &framework::x::tx::signing::GlobalFiles();
    o.SigningOptions.AddressCodec = std::make_shared<auth::tx::Bech32AddressCodec>("halvoro");
    o.SigningOptions.ValidatorAddressCodec = std::make_shared<auth::tx::Bech32AddressCodec>("halvorovaloper");
    auto r = framework::codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
    framework::std_::RegisterInterfaces(*r);
    auth::types::RegisterInterfaces(*r);
    auth::vesting::types::RegisterInterfaces(*r);
    return r;
  }();
  sdk::StoreKeyRef acc = framework::store::types::NewKVStoreKey("acc");
  sdk::StoreKeyRef bank = framework::store::types::NewKVStoreKey("bank");
  std::shared_ptr<framework::store::types::MultiStore> root = framework::store::cachemulti::NewStore(
      framework::store::cachemulti::StoreMap{
          {acc, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())},
          {bank, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())}});
  std::shared_ptr<auth::keeper::AccountKeeper> ak = std::make_shared<auth::keeper::AccountKeeper>(
      framework::codec::ProtoCodec(registry), framework::runtime::services::NewKVStoreService(acc),
      auth::types::ProtoBaseAccount, auth::keeper::PermissionMap{{"fee_collector", {}}, {"bonded", {"staking"}}},
      std::make_shared<auth::tx::Bech32AddressCodec>("halvoro"), "halvoro", "authority");
  std::shared_ptr<auth::testutil::StubBank> stub = std::make_shared<auth::testutil::StubBank>(ak, bank);
  auth::vesting::MsgServer server{ak, stub};

  State() {
    const sdk::Context ctx = Ctx(1700000000);
    // The addresses of the seeds: 0x01 repeated funds, 0x02 repeated exists.
    for (char c : {'\x01', '\x02'}) {
      const sdk::AccAddress addr(std::string(20, c));
      ak->SetAccount(ctx, ak->NewAccountWithAddress(ctx, addr));
    }
    stub->SetBalances(ctx, sdk::AccAddress(std::string(20, '\x01')), *sdk::ParseCoinsNormalized("1000000stake,500uatom"));
    stub->Block(*ak->GetModuleAddress("bonded"));
    stub->DisableSend("nosend");
  }
  sdk::Context Ctx(int64_t t) const {
    olvenar::types::Header h;
    h.set_height(3);
    h.mutable_time()->set_seconds(t);
    return sdk::NewContext(root, h, false, framework::core::NewNopLogger());
  }
};

template <class M, class Run>
void RunOne(const std::string& bytes, const sdk::Context& ctx, Run run) {
  M msg;
  if (!msg.ParseFromString(bytes)) return;
  const framework::core::RequestContextRef rctx = std::make_shared<sdk::Context>(ctx);
  auto r = run(rctx, &msg);
  (void)r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State state;
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Each input on its own branch, dropped afterwards: the state stays fixed.
  auto [ctx, write] = state.Ctx(1700000000 + 1000 * static_cast<int64_t>(selector >> 2)).CacheContext();
  (void)write;
  ctx = ctx.WithEventManager(std::make_shared<sdk::EventManager>());
  const auth::vesting::MsgServer& s = state.server;
  try {
    switch (selector & 0x03) {
      case 0:
        RunOne<vestingpb::MsgCreateVestingAccount>(
            bytes, ctx, [&](const auto& c, const auto* m) { return s.CreateVestingAccount(c, m); });
        break;
      case 1:
        RunOne<vestingpb::MsgCreatePermanentLockedAccount>(
            bytes, ctx, [&](const auto& c, const auto* m) { return s.CreatePermanentLockedAccount(c, m); });
        break;
      default:
        RunOne<vestingpb::MsgCreatePeriodicVestingAccount>(
            bytes, ctx, [&](const auto& c, const auto* m) { return s.CreatePeriodicVestingAccount(c, m); });
        break;
    }
  } catch (const framework::errors::Panic&) {
    // Recovered by the engine as the transaction's error.
  }
  return 0;
}
