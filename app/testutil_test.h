// Test and benchmark support: keys and signed bank sends for the assembled
// application, without the ante fixtures (whose test messages would stand
// in the program's protobuf files).
#ifndef APP_TESTUTIL_TEST_H_
#define APP_TESTUTIL_TEST_H_

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "framework/client/context.h"
#include "framework/core/request_context.h"
#include "framework/core/base64.h"
#include "framework/crypto/keys/keys.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/x/auth/signing/verify.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/staking/types/msg.h"
#include "framework/x/staking/types/validator.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "halvoro/tx/signing/v1beta1/signing.pb.h"

namespace app::testing {

struct Key {
  framework::crypto::keys::PrivKeyPtr Priv;
  std::shared_ptr<const framework::types::PubKey> Pub;
  framework::types::AccAddress Address;
  std::string Text;
};

inline Key NewKey(uint32_t seed) {
  framework::core::Bytes secret(32, '\0');
  const uint32_t v = seed + 1;
  for (int i = 0; i < 4; ++i) secret[31 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  Key k;
  k.Priv = framework::crypto::keys::NewPrivKey(framework::crypto::keys::kSecp256k1, secret);
  k.Pub = k.Priv->PubKey();
  k.Address = framework::types::AccAddress(k.Pub->Address());
  k.Text = k.Address.String();
  return k;
}

// Signs the transaction under construction as `from`'s only signature in
// direct mode and encodes it.
inline framework::core::Bytes SignAndEncode(const framework::x::auth::tx::TxConfig& config, const std::string& chain,
                                            const Key& from, uint64_t accountNumber, uint64_t sequence,
                                            framework::x::auth::tx::Wrapper& b) {
  namespace tsig = ::framework::types::tx::signing;
  const auto mode = halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
  std::vector<tsig::SignatureV2> sigs{{from.Pub, std::make_shared<tsig::SingleSignatureData>(mode, ""), sequence}};
  if (auto err = b.SetSignatures(sigs); err) throw framework::errors::Panic(err);
  framework::x::auth::signing::SignerData data{from.Text, chain, accountNumber, sequence, from.Pub};
  auto bytes = framework::x::auth::signing::GetSignBytesAdapter(*framework::core::Background(),
                                                                 config.SignModeHandler(), mode, data, &b, "tx");
  if (!bytes.has_value()) throw framework::errors::Panic(bytes.error());
  auto sig = from.Priv->Sign(*bytes);
  if (!sig.has_value()) throw framework::errors::Panic(sig.error());
  sigs[0].Data = std::make_shared<tsig::SingleSignatureData>(mode, *sig);
  if (auto err = b.SetSignatures(sigs); err) throw framework::errors::Panic(err);
  auto out = config.GetTxEncoder()(b);
  if (!out.has_value()) throw framework::errors::Panic(out.error());
  return *out;
}

// A transaction with the one message, signed in direct mode by `from`.
inline framework::core::Bytes SignedMsg(const framework::x::auth::tx::TxConfig& config, const std::string& chain,
                                        const Key& from, uint64_t accountNumber, uint64_t sequence,
                                        std::shared_ptr<const google::protobuf::Message> msg) {
  auto b = config.NewTxBuilder();
  if (auto err = b->SetMsgs({std::move(msg)}); err) throw framework::errors::Panic(err);
  b->SetGasLimit(300000);
  return SignAndEncode(config, chain, from, accountNumber, sequence, *b);
}

// A transaction with one MsgSend of `amount` stake, signed in direct mode.
inline framework::core::Bytes SignedSend(const framework::x::auth::tx::TxConfig& config, const std::string& chain,
                                         const Key& from, uint64_t accountNumber, uint64_t sequence,
                                         const std::string& to, const std::string& amount) {
  auto send = std::make_shared<halvoro::bank::v1beta1::MsgSend>();
  send->set_from_address(from.Text);
  send->set_to_address(to);
  auto* c = send->add_amount();
  c->set_denom("stake");
  c->set_amount(amount);
  return SignedMsg(config, chain, from, accountNumber, sequence, std::move(send));
}

// Finalises block `h` at `time` (seconds) with the transactions and
// commits it; a failure panics.
inline olvenar::aci::ResponseFinalizeBlock FinalizeAndCommit(App& a, int64_t h, int64_t time,
                                                             std::vector<std::string> txs = {}) {
  olvenar::aci::RequestFinalizeBlock b;
  b.set_height(h);
  b.mutable_time()->set_seconds(time);
  b.set_hash(std::string(32, static_cast<char>(h)));
  for (auto& t : txs) b.add_txs(std::move(t));
  auto r = a.Base().FinalizeBlock(b);
  if (!r) throw framework::errors::Panic(r.error());
  if (auto c = a.Base().Commit(); !c) throw framework::errors::Panic(c.error());
  return *r;
}

// The client context of a node serving the application.
inline framework::client::Context ClientContextOf(const App& a, const std::string& chain) {
  framework::client::Context c;
  c.InterfaceRegistry = a.InterfaceRegistry();
  c.Codec = a.AppCodec();
  c.TxConfig = a.TxConfig();
  c.ChainID = chain;
  return c;
}

// A validator's genesis transaction: `op` creates a validator with
// `consensus` (an ed25519 public key in base64) and bonds `power` units of
// stake from its own account, signed in direct mode as account 0, sequence 0
// (as every gentx is), in the transaction JSON the gentx files hold.
inline std::string Gentx(const framework::x::auth::tx::TxConfig& config, const std::string& chain, const Key& op,
                         const std::string& consensus, int64_t power) {
  namespace st = ::framework::x::staking::types;
  auto raw = framework::core::Base64Decode(consensus);
  if (!raw.has_value()) throw framework::errors::Panic(raw.error());
  auto valoper = config.SigningContext().GetValidatorAddressCodec().BytesToString(op.Address.Bytes());
  if (!valoper.has_value()) throw framework::errors::Panic(valoper.error());
  const auto one = framework::math::LegacyOneDec();
  auto msg = st::NewMsgCreateValidator(
      *valoper, framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, *raw),
      framework::types::NewCoin("stake", framework::math::NewInt(power).Mul(framework::math::NewInt(1000000))),
      st::NewDescription("v-" + op.Text.substr(op.Text.size() - 6), "", "", "", ""),
      st::NewCommissionRates(framework::math::LegacyNewDecWithPrec(1, 1), one, one), framework::math::NewInt(1));
  if (!msg.has_value()) throw framework::errors::Panic(msg.error());
  auto b = config.NewTxBuilder();
  if (auto err = b->SetMsgs({*msg}); err) throw framework::errors::Panic(err);
  b->SetGasLimit(1000000);
  // Signed as the file holds it: the node signs the body the JSON decodes
  // to, whose packed messages keep their empty fields.
  auto unsigned_json = config.GetTxJSONEncoder()(*b);
  if (!unsigned_json.has_value()) throw framework::errors::Panic(unsigned_json.error());
  auto decoded = config.GetTxJSONDecoder()(*unsigned_json);
  if (!decoded.has_value()) throw framework::errors::Panic(decoded.error());
  (void)SignAndEncode(config, chain, op, 0, 0, **decoded);
  auto json = config.GetTxJSONEncoder()(**decoded);
  if (!json.has_value()) throw framework::errors::Panic(json.error());
  return std::string(json->begin(), json->end());
}

// The operator of the i-th validator FundedAppState makes.
inline Key GenesisOperator(size_t i = 0) { return NewKey(7777 + static_cast<uint32_t>(i)); }

// The application's default genesis with each of `funded` (address texts)
// holding 1000000 stake, as accounts 0, 1, ... in order, and one validator
// of `power` for each of `validators` (ed25519 public keys in base64), each
// made by a gentx of its operator (GenesisOperator(i)), an account after
// the funded ones that holds its self-delegation and `spare` stake more.
// The gentxs are signed for `chain`, by default the application's chain id.
inline std::string FundedAppStateWithValidators(App& a, const std::vector<std::string>& funded,
                                                const std::vector<std::string>& validators, std::string chain = "",
                                                int64_t power = 10, int64_t spare = 0) {
  if (chain.empty()) chain = a.Base().ChainID();
  auto g = a.Runtime().DefaultGenesis();
  std::vector<std::pair<std::string, int64_t>> holders;
  for (const auto& f : funded) holders.emplace_back(f, 1000000);
  std::string gentxs;
  for (size_t i = 0; i < validators.size(); ++i) {
    const Key op = GenesisOperator(i);
    holders.emplace_back(op.Text, power * 1000000 + spare);
    gentxs += (i ? "," : "") + Gentx(*a.TxConfig(), chain, op, validators[i], power);
  }
  std::string accounts, balances;
  int64_t supply = 0;
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i) accounts += ",", balances += ",";
    accounts += R"({"@type":"/halvoro.auth.v1beta1.BaseAccount","address":")" + holders[i].first +
                R"(","account_number":")" + std::to_string(i) + R"(","sequence":"0"})";
    balances += R"({"address":")" + holders[i].first + R"(","coins":[{"denom":"stake","amount":")" +
                std::to_string(holders[i].second) + R"("}]})";
    supply += holders[i].second;
  }
  g["auth"] = R"({"params":{"max_memo_characters":"256","tx_sig_limit":"7","tx_size_cost_per_byte":"10",)"
              R"("sig_verify_cost_ed25519":"590","sig_verify_cost_secp256k1":"1000","sig_verify_cost_mldsa65":"750"},)"
              R"("accounts":[)" + accounts + "]}";
  std::string& bank = g["bank"];
  auto put = [&](const std::string& field, const std::string& value) {
    auto at = bank.find("\"" + field + "\":[]");
    if (at == std::string::npos) throw framework::errors::Panic("no " + field + " in the bank genesis: " + bank);
    bank.replace(at, field.size() + 5, "\"" + field + "\":" + value);
  };
  put("balances", "[" + balances + "]");
  put("supply", R"([{"denom":"stake","amount":")" + std::to_string(supply) + R"("}])");
  g["genutil"] = R"({"gen_txs":[)" + gentxs + "]}";
  std::string out = "{";
  for (const auto& [k, v] : g) out += (out.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
  return out + "}";
}

// The same with one validator.
inline std::string FundedAppState(App& a, const std::vector<std::string>& funded,
                                  const std::string& validator = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=") {
  return FundedAppStateWithValidators(a, funded, {validator});
}

// One funded address as account 0.
inline std::string FundedAppState(App& a, const std::string& funded) {
  return FundedAppState(a, std::vector<std::string>{funded});
}

}  // namespace app::testing

#endif  // APP_TESTUTIL_TEST_H_
