// Shared fixtures of the genutil tests: a codec and transaction
// configuration that know the staking message, gentx makers, a fixed
// balance list and a temporary directory.
#ifndef FRAMEWORK_X_GENUTIL_TESTUTIL_TEST_H_
#define FRAMEWORK_X_GENUTIL_TESTUTIL_TEST_H_

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/types/address.h"
#include "framework/types/tx/testing.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/genutil/gentx.h"
#include "framework/x/staking/types/codec.h"
#include "framework/x/staking/types/msg.h"

namespace genutil_test {

namespace fs = std::filesystem;
namespace gu = framework::x::genutil;
namespace st = framework::x::staking::types;
namespace ft = framework::types;
using framework::errors::Error;
using framework::math::Int;

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as stored, so
// results can be compared exactly.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The stream is closed on return, so a read that follows sees the
// whole text.
inline void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A fixed list of balances, whatever the application state holds.
class FakeBalances final : public gu::GenesisBalancesIterator {
 public:
  std::vector<framework::x::bank::types::Balance> list;
  Error IterateGenesisBalances(const framework::codec::ProtoCodec&, const gu::AppState&,
                               const std::function<bool(const framework::x::bank::types::GenesisBalance&)>& cb)
      const override {
    for (const auto& b : list) {
      // A callback that returns true ends the walk early, and that still counts as success.
      if (cb(b)) break;
    }
    return {};
  }
};

inline ft::Coins Coins(const std::string& denom, int64_t amount) { return ft::Coins(std::vector<ft::Coin>{ft::NewCoin(denom, framework::math::NewInt(amount))}); }

// The codec and transaction configuration with the staking message known.
struct Env {
  // The order matters: the address codecs go into the options before the registry is made from
  // them, and cdc, cfg and enc are each built from the one before.
  Env() {
    // The registry the application builds: the message interface with the
    // staking message (and a foreign message for the type check).
    framework::codec::types::InterfaceRegistryOptions o;
    o.ProtoFiles = &framework::x::tx::signing::GlobalFiles();
    o.SigningOptions.AddressCodec = std::make_shared<framework::x::auth::tx::Bech32AddressCodec>("halvoro");
    o.SigningOptions.ValidatorAddressCodec =
        std::make_shared<framework::x::auth::tx::Bech32AddressCodec>("halvorovaloper");
    auto reg = framework::codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
    reg->RegisterInterface("halvoro.base.v1beta1.Msg", ft::tx::MsgInterface(), {testpb::MsgSend::default_instance()});
    ft::tx::RegisterInterfaces(*reg);
    framework::crypto::codec::RegisterInterfaces(*reg);
    st::RegisterInterfaces(*reg);
    framework::x::auth::types::RegisterInterfaces(*reg);
    framework::x::auth::vesting::types::RegisterInterfaces(*reg);
    cdc = framework::codec::ProtoCodec(reg);
    cfg = framework::x::auth::tx::NewTxConfigWithOptions(cdc, {}).value();
    enc = gu::EncodingConfigOf(*cfg);
  }

  // A validator operator whose account bytes are `byte` repeated 20 times.
  static std::string Operator(char byte) { return val_codec.BytesToString(std::string(20, byte)).value(); }
  // The same 20 bytes as Operator(byte), written as an account address, so Operator('\x01') and
  // Account('\x01') belong to one holder.
  static std::string Account(char byte) { return ft::AccAddress(std::string(20, byte)).String(); }

  // The byte `op` decides both the operator address and the 32-byte public key: two different
  // bytes give two distinct validators, while the same byte repeats both. The key is made of
  // repeated bytes and comes from no private key, so nothing here can sign for it.
  std::shared_ptr<st::MsgCreateValidator> CreateValidator(char op, const std::string& moniker, int64_t amount) const {
    auto key = framework::crypto::keys::NewPubKey(framework::crypto::keys::kEd25519, std::string(32, op));
    return st::NewMsgCreateValidator(Operator(op), *key, ft::NewCoin("stake", framework::math::NewInt(amount)),
                                     st::NewDescription(moniker, "", "", "", ""),
                                     st::NewCommissionRates(framework::math::LegacyZeroDec(), framework::math::LegacyZeroDec(),
                                                            framework::math::LegacyZeroDec()),
                                     framework::math::NewInt(1))
        .value();
  }

  // Sets messages and memo only; no signature is added. Any number of messages is taken, which
  // lets a test build a gentx with two of them and see it refused.
  std::string GenTx(std::vector<gu::MsgPtr> msgs, const std::string& memo) const {
    auto b = cfg->NewTxBuilder();
    // SetMsgs returns an error, so false is the good outcome. A failure is recorded in the running
    // test without leaving this function.
    EXPECT_FALSE(b->SetMsgs(msgs));
    b->SetMemo(memo);
    auto json = enc.JSONEncoder(*b).value();
    return std::string(json.begin(), json.end());
  }
  // The usual gentx: exactly one staking message, with 100 of the "stake" denomination unless told
  // otherwise.
  std::string GenTx(char op, const std::string& moniker, const std::string& memo, int64_t amount = 100) const {
    return GenTx({CreateValidator(op, moniker, amount)}, memo);
  }

  // Static so that Operator works without an Env, and inline so that the header can define it in
  // each test file that includes it.
  static inline const framework::x::auth::tx::Bech32AddressCodec val_codec{"halvorovaloper"};
  framework::codec::ProtoCodec cdc;
  std::shared_ptr<framework::x::auth::tx::TxConfig> cfg;
  gu::TxEncodingConfig enc;
};

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal. The result points into the array, and `path` copies it before the
    // array goes away.
    char tmpl[] = "/tmp/genutil_test_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // Takes the directory and everything the test left in it, also when an assertion ends the test
  // early.
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

inline gu::types::AppGenesis Genesis(std::string app_state = R"({"genutil":{"gen_txs":[]}})") {
  gu::types::AppGenesis g;
  g.ChainID = "test-chain";
  g.AppState = std::move(app_state);
  // Present but empty: ValidateAndComplete refuses a document without this section, yet fills in
  // default parameters when the section has none.
  g.Consensus = gu::types::ConsensusGenesis{};
  return g;
}

}  // namespace genutil_test

#endif  // FRAMEWORK_X_GENUTIL_TESTUTIL_TEST_H_
