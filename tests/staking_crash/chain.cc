/*
 * Builds the requests that drive the chain: one for genesis and one for each block height.
 * InitChain takes the default genesis of the app and edits its JSON text, adding funded accounts,
 * a short unbonding time and signed validator transactions. Block derives time, hash and
 * transactions from the height alone. The two are tied together by hand-written account numbers
 * and sequences, so a change to the accounts or their order in genesis has to be carried into
 * Block.
 */
#include "tests/staking_crash/chain.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/testutil_test.h"
#include "framework/core/base64.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/staking/types/validator.h"
#include "olvenar/aci/types.pb.h"

namespace tests::staking_crash {
namespace {

namespace at = ::app::testing;
namespace st = ::framework::x::staking::types;
namespace ft = ::framework::types;

// Block time is genesis time plus 5 s for each height. An unbonding begun at height 2 (+10 s) with
// a 20 s period is due at +30 s, the time of height 6.
constexpr int64_t kGenesisTime = 1700000000;
constexpr int64_t kBlockSeconds = 5;
constexpr int kValidators = 4;
// Kept as text for the JSON; the supply in InitChain repeats the same number and has to change
// with it.
constexpr char kFunds[] = "100000000";

// alice is account 0, the operators 1 to 4.
const at::Key& Alice() {
  static const at::Key k = at::NewKey(1);
  return k;
}
// The keys are made once, from 10 to 13, apart from the 1 used for Alice. The index must be from 0
// to kValidators - 1, as it is not checked.
const at::Key& Operator(int i) {
  static const std::vector<at::Key> ks = [] {
    std::vector<at::Key> out;
    for (int j = 0; j < kValidators; ++j) out.push_back(at::NewKey(10 + j));
    return out;
  }();
  return ks[i];
}
// The operator address is the account address bytes in validator form, so one key serves both
// roles.
std::string Valoper(int i) { return ft::ValAddress(Operator(i).Address.Bytes()).String(); }

framework::crypto::keys::PubKeyPtr ConsKey(char fill) {
  return framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, std::string(32, fill));
}

ft::Coin Stake(int64_t amount) { return ft::NewInt64Coin("stake", amount); }

// The request builders have no way to return an error, so a failed Result becomes a panic.
template <typename T>
T Must(framework::errors::Result<T> r) {
  if (!r) throw framework::errors::Panic(r.error());
  return std::move(*r);
}

// Changes only the first match. Missing text throws, so a default genesis of another shape stops
// the run instead of leaving out accounts or balances.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw framework::errors::Panic("no " + from + " in " + text);
  text.replace(at, from.size(), to);
}

}  // namespace

// The position in the list is the account number written to genesis: Alice gets 0 and operator i
// gets i + 1. Block signs with these numbers.
olvenar::aci::RequestInitChain Chain::InitChain() const {
  std::vector<const at::Key*> accounts{&Alice()};
  for (int i = 0; i < kValidators; ++i) accounts.push_back(&Operator(i));
  auto g = app_.Runtime().DefaultGenesis();
  std::string list, balances;
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i) list += ",", balances += ",";
    list += fmt::format(R"({{"@type":"/halvoro.auth.v1beta1.BaseAccount","address":"{}","account_number":"{}",)"
                        R"("sequence":"0"}})",
                        accounts[i]->Text, i);
    balances += fmt::format(R"({{"address":"{}","coins":[{{"denom":"stake","amount":"{}"}}]}})", accounts[i]->Text,
                            kFunds);
  }
  Replace(g["auth"], R"("accounts":[])", R"("accounts":[)" + list + "]");
  Replace(g["bank"], R"("balances":[])", R"("balances":[)" + balances + "]");
  // The supply equals the sum of the balances: five accounts of 100000000 make 500000000.
  Replace(g["bank"], R"("supply":[])",
          fmt::format(R"("supply":[{{"denom":"stake","amount":"{}"}}])", 100000000LL * accounts.size()));
  // The default period is not known here, so the text up to the closing quote is replaced,
  // whatever it is.
  std::string& staking = g["staking"];
  const std::string field = R"("unbonding_time":")";
  const auto from = staking.find(field);
  if (from == std::string::npos) throw framework::errors::Panic("no unbonding time in " + staking);
  staking.replace(from + field.size(), staking.find('"', from + field.size()) - from - field.size(), "20s");

  // One gentx for each operator, of power 10, signed as the genesis signs.
  std::string gentxs;
  for (int i = 0; i < kValidators; ++i) {
    // The consensus keys are 32 bytes of 'a' to 'd', one letter for each validator.
    const std::string cons = framework::core::Base64Encode(std::string(32, static_cast<char>('a' + i)));
    gentxs += (i ? "," : "") + at::Gentx(*app_.TxConfig(), kChainID, Operator(i), cons, 10);
  }
  g["genutil"] = R"({"gen_txs":[)" + gentxs + "]}";

  std::string state = "{";
  // The opening brace already counts as one character, so only the second and later modules get a
  // comma before them.
  for (const auto& [k, v] : g) state += (state.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
  olvenar::aci::RequestInitChain req;
  req.set_chain_id(kChainID);
  req.set_initial_height(1);
  req.mutable_time()->set_seconds(kGenesisTime);
  req.set_app_state_bytes(state + "}");
  return req;
}

// Heights other than 1, 2 and 4 give a block without transactions.
olvenar::aci::RequestFinalizeBlock Chain::Block(int64_t height) const {
  olvenar::aci::RequestFinalizeBlock req;
  req.set_height(height);
  req.mutable_time()->set_seconds(kGenesisTime + kBlockSeconds * height);
  req.set_hash(std::string(32, static_cast<char>(height)));
  const auto& cfg = *app_.TxConfig();
  // Sequences are written by hand and must rise by one per signer across blocks: Alice uses 0, 1
  // and 2. Operators start at 1 because their genesis transaction came first.
  auto add = [&](const at::Key& from, uint64_t account, uint64_t sequence,
                 std::shared_ptr<const google::protobuf::Message> msg) {
    req.add_txs(at::SignedMsg(cfg, kChainID, from, account, sequence, std::move(msg)));
  };
  const std::string alice = Alice().Text;
  switch (height) {
    case 1:
      add(Alice(), 0, 0, st::NewMsgDelegate(alice, Valoper(1), Stake(6000000)));
      break;
    case 2:
      // Both messages draw on the 6000000 delegated at height 1 and leave 4000000 with that
      // validator.
      add(Alice(), 0, 1, st::NewMsgUndelegate(alice, Valoper(1), Stake(1000000)));
      add(Alice(), 0, 2, st::NewMsgBeginRedelegate(alice, Valoper(1), Valoper(2), Stake(1000000)));
      // The operator takes all its stake back: the validator unbonds.
      add(Operator(3), 4, 1, st::NewMsgUndelegate(Operator(3).Text, Valoper(3), Stake(10000000)));
      break;
    // This is height 4. Changing kTargetHeight moves only the rotation, because the unbondings
    // fall due by time. The new key is filled with 'z', which no validator has from genesis.
    case kTargetHeight - 2:
      add(Operator(0), 1, 1, Must(st::NewMsgRotateConsPubKey(Valoper(0), ConsKey('z'))));
      break;
    default:
      break;
  }
  return req;
}

}  // namespace tests::staking_crash
