// Test support: a chain of the assembled application whose genesis grants
// fee allowances, and fee-granted sends to run on it.
#ifndef APP_FEEGRANT_TESTUTIL_TEST_H_
#define APP_FEEGRANT_TESTUTIL_TEST_H_

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/testutil_test.h"
#include "framework/core/logger.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/types/coin_proto.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/types/types.pb.h"

namespace app::feegrant_testing {


namespace at = ::app::testing;
// The same id goes to the application, to InitChain and to the signing helper; a signature is made
// for one chain id, so they must agree.
inline constexpr char kChain[] = "quorvane-test";

// Each call opens a fresh in-memory database, so chains share no state and leave nothing on disk;
// a failure to open it throws.
inline std::unique_ptr<App> OpenMem() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  if (!db.has_value()) throw framework::errors::Panic(db.error());
  return App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)), true,
                  std::make_shared<framework::server::types::MapAppOptions>(),
                  {framework::baseapp::SetChainID(kChain)});
}

// A send of `amount` stake from `from`, paying `fee` stake with `granter`
// as the fee granter, signed in direct mode.
inline framework::core::Bytes GrantedSend(const framework::x::auth::tx::TxConfig& config, const at::Key& from,
                                   uint64_t number, uint64_t sequence, const std::string& to, int64_t amount,
                                   int64_t fee, const at::Key& granter) {
  auto send = std::make_shared<halvoro::bank::v1beta1::MsgSend>();
  send->set_from_address(from.Text);
  send->set_to_address(to);
  framework::types::CoinsToProto({framework::types::NewInt64Coin("stake", amount)}, send->mutable_amount());
  auto b = config.NewTxBuilder();
  if (auto err = b->SetMsgs({send}); err) throw framework::errors::Panic(err);
  b->SetGasLimit(300000);
  b->SetFeeAmount({framework::types::NewInt64Coin("stake", fee)});
  b->SetFeeGranter(granter.Address.Bytes());
  // Signing comes last because the signature covers the message, gas, fee and granter set above; a
  // later change to the builder would not be in the result.
  return at::SignAndEncode(config, kChain, from, number, sequence, *b);
}

struct Chain {
  at::Key granter = at::NewKey(1), grantee = at::NewKey(2), other = at::NewKey(3);
  std::unique_ptr<App> app = OpenMem();
  // Height of the last block run. It starts at 0 so that the first Run makes block 1, the initial
  // height given to InitChain.
  int64_t height = 0;

  // Accounts 0 and 1; the granter lets the grantee spend `limit` stake on
  // fees; `more` are further grants in genesis JSON, each with a leading
  // comma.
  explicit Chain(int64_t limit = 10, const std::string& more = "") {
    std::string state = at::FundedAppState(*app, std::vector<std::string>{granter.Text, grantee.Text});
    const std::string section = R"("feegrant":{"allowances":[{"granter":")" + granter.Text + R"(","grantee":")" +
                                grantee.Text +
                                R"(","allowance":{"@type":"/halvoro.feegrant.v1beta1.BasicAllowance",)"
                                R"("spend_limit":[{"denom":"stake","amount":")" + std::to_string(limit) +
                                R"("}]}})" + more + "]}";
    // Cuts from the section's key to the first closing brace after its empty list, so
    // "feegrant":{"allowances":[]} is replaced whole. This relies on the generated genesis holding
    // no grants, since the search looks for "[]".
    const auto at_ = state.find("\"feegrant\":");
    if (at_ == std::string::npos) throw framework::errors::Panic("no feegrant section");
    const auto end = state.find('}', state.find("[]", at_)) + 1;
    state.replace(at_, end - at_, section);
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kChain);
    init.set_initial_height(1);
    // Block h is stamped 5 * h seconds after this, so a grant expiring at 1700000005 is live at
    // genesis and reaches its end in block 1.
    init.mutable_time()->set_seconds(1700000000);
    init.set_app_state_bytes(state);
    auto ir = app->Base().InitChain(init);
    if (!ir.has_value()) throw framework::errors::Panic(ir.error());
  }
  // Finalises and commits a block holding just tx. Trouble with the block throws, while a
  // transaction that fails still yields a result whose code the caller must check.
  olvenar::aci::ExecTxResult Run(const framework::core::Bytes& tx) {
    olvenar::aci::RequestFinalizeBlock block;
    block.set_height(++height);
    block.mutable_time()->set_seconds(1700000000 + 5 * height);
    // 32 bytes, each the low byte of the height: block 3 gets 0x03 repeated, so neighbouring
    // blocks have different hashes.
    block.set_hash(std::string(32, static_cast<char>(height)));
    block.add_txs(tx);
    auto fr = app->Base().FinalizeBlock(block);
    if (!fr.has_value()) throw framework::errors::Panic(fr.error());
    if (!app->Base().Commit().has_value()) throw framework::errors::Panic("commit failed");
    return fr->tx_results(0);
  }
  framework::types::Context Ctx() {
    olvenar::types::Header h;
    h.set_chain_id(kChain);
    return app->Base().NewUncachedContext(false, h);
  }
  std::string Balance(const at::Key& k) { return app->BankKeeper->GetBalance(Ctx(), k.Address, "stake").Amount.String(); }
  // What remains of the grantee's limit: 1000000 after 50 fees of 1 gives "999950stake". A missing
  // grant gives "none", and a grant without a limit "no limit".
  std::string Left() {
    auto a = app->FeegrantKeeper->GetAllowance(Ctx(), granter.Address, grantee.Address);
    if (!a) return "none";
    // The reference cast throws std::bad_cast for another kind of allowance; the genesis above
    // writes a BasicAllowance.
    auto& basic = dynamic_cast<framework::x::feegrant::BasicAllowance&>(**a);
    return basic.SpendLimit() ? basic.SpendLimit()->String() : "no limit";
  }
};

}  // namespace app::feegrant_testing

#endif  // APP_FEEGRANT_TESTUTIL_TEST_H_
