// Test support for the signing library and the transaction commands: a
// "test" keyring in a temporary directory with three secp256k1 keys and a
// 2-of-3 multisignature key over them, the test messages' TxConfig, an
// account retriever answering from a table, and a command tree to run the
// commands in process.
#ifndef FRAMEWORK_X_AUTH_CLIENT_TESTING_H_
#define FRAMEWORK_X_AUTH_CLIENT_TESTING_H_

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/client/tx.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/coin.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/signing/verify.h"
#include "framework/types/tx/testing.h"

#include <gtest/gtest.h>

namespace framework::x::auth::client::testing {

namespace tt = types::tx::testing;

// A fixed phrase gives the same keys and addresses in every run.
inline constexpr char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The chain ID is part of what is signed, so signing and checking have to use this same value.
inline constexpr char kChainID[] = "test-chain";

// Account numbers and sequences by address; unknown addresses fail.
class TableRetriever final : public framework::client::AccountRetriever {
 public:
  void Set(const types::AccAddress& a, uint64_t number, uint64_t sequence) {
    std::lock_guard l(mu_);
    // A second call for the same address replaces its numbers.
    table_[a.String()] = {number, sequence};
  }
  errors::Error EnsureExists(const framework::client::Context&, const types::AccAddress& a) const override {
    // Counted before the table is searched, so failed lookups count too.
    ++lookups;
    std::lock_guard l(mu_);
    if (!table_.count(a.String())) return errors::Newf("account {} not found", a.String());
    return {};
  }
  errors::Result<std::pair<uint64_t, uint64_t>> GetAccountNumberSequence(const framework::client::Context&,
                                                                        const types::AccAddress& a) const override {
    ++lookups;
    std::lock_guard l(mu_);
    auto it = table_.find(a.String());
    if (it == table_.end()) return errors::Fail(errors::Newf("account {} not found", a.String()));
    return it->second;
  }
  // Mutable because the lookups are const methods, and atomic because it is changed outside the
  // lock. Tests reset it to 0 before a run they want to measure.
  mutable std::atomic<int> lookups{0};

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<uint64_t, uint64_t>> table_;
};

// Holds what a command run needs, with the context built last from the other members. The members
// are initialised in the order declared: cdc needs reg, and cfg needs cdc, so these three must
// keep their order. Tests may change ctx between runs, for example to swap the retriever, without
// touching accounts.
struct Env {
  std::filesystem::path dir;
  std::shared_ptr<codec::types::InterfaceRegistry> reg = tt::NewRegistry();
  codec::ProtoCodec cdc{reg};
  std::shared_ptr<const x::auth::tx::TxConfig> cfg = x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
  std::shared_ptr<crypto::keyring::Keyring> kr;
  std::shared_ptr<TableRetriever> accounts = std::make_shared<TableRetriever>();
  std::map<std::string, crypto::keyring::Record> keys;
  std::map<std::string, types::AccAddress> addr;
  framework::client::Context ctx;

  Env() {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv_txcmds_XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The directory and service name have to be set before the keyring is opened, since it is
    // created from this context.
    ctx.KeyringDir = dir.string();
    ctx.KeyringServiceName = "quorvane";
    kr = framework::client::NewKeyringFromBackend(ctx, "test").value();
    const char* names[] = {"alice", "bob", "carol"};
    std::vector<crypto::keys::PubKeyPtr> members;
    for (int i = 0; i < 3; ++i) {
      // One phrase gives three different keys because the last part of the path changes: 0 for
      // alice, 1 for bob and 2 for carol.
      auto r = kr->NewAccount(names[i], kMnemonic, "", "m/44'/118'/0'/0/" + std::to_string(i),
                              *crypto::keyring::Secp256k1Algo())
                   .value();
      members.push_back(std::dynamic_pointer_cast<const crypto::keys::PubKey>(r.PubKey));
      keys[names[i]] = r;
      addr[names[i]] = r.GetAddress().value();
    }
    // Any two of the three members are enough to sign for this key.
    auto multi = crypto::multisig::NewLegacyLodexPubKey(2, members);
    keys["multi"] = kr->SaveMultisig("multi", multi).value();
    addr["multi"] = keys["multi"].GetAddress().value();
    // Each account has its own number and sequence, so a signature made with another account's
    // numbers does not verify.
    accounts->Set(addr["alice"], 4, 11);
    accounts->Set(addr["bob"], 5, 21);
    accounts->Set(addr["carol"], 6, 31);
    accounts->Set(addr["multi"], 9, 40);
    ctx.TxConfig = cfg;
    ctx.Codec = cdc;
    ctx.InterfaceRegistry = reg;
    ctx.Keyring = kr;
    ctx.AccountRetriever = accounts;
    ctx.ChainID = kChainID;
    // No node flag reaches a real node: the commands keep this one.
    ctx.NodeURI = "tcp://127.0.0.1:1";
  }
  ~Env() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // An unsigned send from `from` to `to` (names or addresses).
  std::unique_ptr<x::auth::tx::Wrapper> Unsigned(const std::string& from, const std::string& to = "bob",
                                                 uint64_t gas = 200000, const std::string& fee = "",
                                                 const std::string& amount = "10") {
    auto b = cfg->NewTxBuilder();
    // The count test comes first because operator[] would insert an empty address for an unknown
    // name. Text that is not a key name is passed on unchanged as an address.
    const std::string f = addr.count(from) ? addr[from].String() : from;
    const std::string t = addr.count(to) ? addr[to].String() : to;
    EXPECT_FALSE(b->SetMsgs({tt::Send(f.c_str(), t.c_str(), amount.c_str())}));
    b->SetGasLimit(gas);
    // An empty string leaves the fee unset.
    if (!fee.empty()) b->SetFeeAmount(types::ParseCoinsNormalized(fee).value());
    return b;
  }
  std::string JSON(x::auth::tx::Wrapper& b) {
    auto j = cfg->GetTxJSONEncoder()(b).value();
    return std::string(j.begin(), j.end());
  }
  std::shared_ptr<x::auth::tx::Wrapper> Decode(std::string_view json) {
    auto t = cfg->GetTxJSONDecoder()(core::BytesView(json.data(), json.size()));
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().Message()) << "\n" << json;
    // A failed decode is recorded as a test failure but does not stop the test, and the caller
    // then gets null.
    return t ? *t : nullptr;
  }
  std::string Write(const std::string& name, const std::string& content) {
    const auto p = dir / name;
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned. Writing the same name again replaces the earlier content.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// Checks every signature of `tx` over its own sequence and the account
// number given, as the node's signature check would.
inline errors::Error VerifySignatures(const x::auth::tx::TxConfig& cfg, x::auth::tx::Wrapper& tx,
                                      uint64_t account_number) {
  // Stops at the first signature that fails. With no signatures the loop does nothing and the
  // result is no error, so callers that expect some must check the count themselves.
  auto sigs = tx.GetSignaturesV2();
  if (!sigs) return sigs.error();
  for (const auto& sig : *sigs) {
    x::tx::signing::SignerData signer;
    signer.Address = types::AccAddress(sig.PubKey->Address()).String();
    signer.ChainID = kChainID;
    // One number serves for all signatures, so with several signers the check passes only if they
    // were all signed over that same number.
    signer.AccountNumber = account_number;
    // Taken from the signature itself, so a stale sequence is not noticed here, unlike in
    // validate-signatures, which asks the account retriever.
    signer.Sequence = sig.Sequence;
    if (auto err = x::auth::signing::VerifySignature(*core::Background(), *sig.PubKey, signer, sig.Data,
                                                     cfg.SignModeHandler(), tx.GetSigningTxData())) {
      return err;
    }
  }
  return {};
}

// The outcome of one command run.
struct Run {
  errors::Error err;
  std::string out;
  std::string errText;
};

// Runs `cmd` as the only sub-command of a "tx" group holding `ctx`.
inline Run RunCmd(std::unique_ptr<framework::cli::Command> cmd, framework::client::Context ctx,
                  std::vector<std::string> args) {
  framework::cli::Command root;
  root.Use = "tx";
  // With both silenced, the error comes back only in Run::err, and errText holds just what the
  // command itself wrote.
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  root.AddCommand(std::move(cmd));
  std::ostringstream out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  // Commands may write through the context or through the command's own stream, so both lead to
  // the same buffer. ctx is a copy, so the caller's context keeps its own output.
  ctx.Output = &out;
  // Has to come before ExecuteArgs, because the command takes its context from the command tree
  // while it runs.
  framework::client::SetCmdClientContext(root, std::move(ctx));
  Run r;
  // The first argument must be the sub-command's name, such as "sign", as root has no action of
  // its own.
  r.err = root.ExecuteArgs(args);
  r.out = out.str();
  r.errText = err.str();
  return r;
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and the final line end adds no extra
  // entry. Empty text gives an empty list.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace framework::x::auth::client::testing

#endif  // FRAMEWORK_X_AUTH_CLIENT_TESTING_H_
