// What the flag tests share: a complete builder over the bech32 codecs of
// the chain's prefixes, fixed addresses (testdata/gen_vectors.py), a
// command line parsed against a flag set, and a "test" keyring in a
// temporary directory.
#ifndef FRAMEWORK_AUTOCLI_FLAG_TESTUTIL_TEST_H_
#define FRAMEWORK_AUTOCLI_FLAG_TESTUTIL_TEST_H_

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/autocli/flag/builder.h"
#include "framework/autocli/internal/version.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "testpb/autocli.pb.h"

namespace framework::autocli::flag::testutil {

// 20 bytes of 0x01 as account and operator addresses; 20 bytes of 0x02.
inline const std::string kAddr1 = "halvoro1qyqszqgpqyqszqgpqyqszqgpqyqszqgpgqp2an";
inline const std::string kVal1 = "halvorovaloper1qyqszqgpqyqszqgpqyqszqgpqyqszqgptv3zyw";
inline const std::string kAddr2 = "halvoro1qgpqyqszqgpqyqszqgpqyqszqgpqyqszey80k9";
// The ed25519 key of the bytes 0 to 31 and its consensus address.
inline const std::string kEdKeyJSON =
    R"({"@type":"/halvoro.crypto.ed25519.PubKey","key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})";
inline const std::string kEdCons = "halvorovalcons1vvxu62txcsekdygj23ythvjmfl6p9fyucasuat";
inline const std::string kEdAcc = "halvoro1vvxu62txcsekdygj23ythvjmfl6p9fyu0znggh";
inline const std::string kEdVal = "halvorovaloper1vvxu62txcsekdygj23ythvjmfl6p9fyuvwrq32";

inline std::shared_ptr<Builder> NewBuilder() {
  auto b = std::make_shared<Builder>();
  b->TypeResolver = internal::GlobalTypeResolver();
  b->FileResolver = google::protobuf::DescriptorPool::generated_pool();
  b->AddressCodec = x::auth::codec_::NewBech32Codec("halvoro");
  b->ValidatorAddressCodec = x::auth::codec_::NewBech32Codec("halvorovaloper");
  b->ConsensusAddressCodec = x::auth::codec_::NewBech32Codec("halvorovalcons");
  return b;
}

// A generated command in miniature: its flag set, context slot and binder.
struct Cmd {
  std::shared_ptr<Builder> builder = NewBuilder();
  CtxRef slot = std::make_shared<CtxSlot>();
  cli::FlagSet flags;
  halvoro::autocli::v1::RpcCommandOptions options;
  std::shared_ptr<MessageBinder> binder;

  errors::Error Build(const google::protobuf::Message& type) {
    auto b = builder->AddMessageFlags(slot, flags, type, options);
    if (!b) return b.error();
    binder = *b;
    return {};
  }
  // Parses the command line and builds the request; `ctx`, when given, is
  // put into the slot after the flags are parsed, as the command does.
  template <typename M>
  errors::Result<M> Run(const std::vector<std::string>& args, const cli::CommandContext* ctx = nullptr) {
    auto positional = cli::ParseFlags(
        args, [this](std::string_view n) { return flags.Lookup(n); },
        [this](std::string_view s) { return flags.ShorthandLookup(s); });
    if (!positional) return errors::Fail(positional.error());
    if (binder->ArgsRule) {
      cli::Command none;
      if (auto err = binder->ArgsRule(none, *positional)) return errors::Fail(err);
    }
    slot->Context = ctx;
    errors::Error err;
    auto msg = binder->BuildMessage(*positional, err);
    if (err) return errors::Fail(err);
    M out;
    out.CopyFrom(*msg);
    return out;
  }
};

// Runs `args` on `cmd` (built for EchoRequest) and checks the request's
// text, its page request left out, or, when `error` is not empty, the error.
inline void ExpectEcho(Cmd& cmd, const std::vector<std::string>& args, const std::string& request,
                       const std::string& error) {
  const std::string where = args.empty() ? "" : args.back();
  auto req = cmd.Run<testpb::autocli::EchoRequest>(args);
  if (!error.empty()) {
    ASSERT_FALSE(req) << where;
    EXPECT_EQ(req.error().Message(), error);
    return;
  }
  ASSERT_TRUE(req) << where << ": " << req.error().Message();
  EXPECT_TRUE(req->has_page());  // always set
  req->clear_page();
  EXPECT_EQ(req->ShortDebugString(), request) << where;
}

// A "test" keyring in a directory of its own, removed at the end.
class TestKeyring {
 public:
  TestKeyring() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "autocli-keyring-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto kr = crypto::keyring::New("quorvane", "test", dir_);
    EXPECT_TRUE(kr) << kr.error().Message();
    keyring_ = std::shared_ptr<crypto::keyring::Keyring>(std::move(*kr));
  }
  ~TestKeyring() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::shared_ptr<crypto::keyring::Keyring>& Keyring() const { return keyring_; }
  // Stores the ed25519 key of kEdKeyJSON under `name`.
  void AddEdKey(const std::string& name) {
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
    auto r = keyring_->SaveOfflineKey(name, crypto::keys::NewPubKey(crypto::keys::kEd25519, key));
    ASSERT_TRUE(r) << r.error().Message();
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  std::shared_ptr<crypto::keyring::Keyring> keyring_;
};

}  // namespace framework::autocli::flag::testutil

#endif  // FRAMEWORK_AUTOCLI_FLAG_TESTUTIL_TEST_H_
