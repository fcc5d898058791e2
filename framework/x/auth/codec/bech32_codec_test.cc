#include "framework/x/auth/codec/bech32_codec.h"

#include <gtest/gtest.h>

#include "framework/types/address.h"
#include "framework/types/errors.h"
#include "framework/x/auth/tx/config.h"

namespace framework::x::auth::codec_ {
namespace {

// Texts from tests/oracles/auth_vectors.py (a BIP-173 encoder of its own).
constexpr char kEmpty[] = "halvoro185xua0";
constexpr char kAddr20[] = "halvoro1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc593v2kn";
constexpr char kValoper20[] = "halvorovaloper1qypqxpq9qcrsszg2pvxq6rs0zqg3yyc5xauz0w";
constexpr char kAddr32[] = "halvoro1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0suqqzx2";

core::Bytes Seq(int from, int n) {
  core::Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(from + i));
  return b;
}

TEST(AuthAddressCodec, StringToBytesTable) {
  const bech32Codec acc("halvoro");
  const core::Bytes big255(255, '\x07'), big256(256, '\x07');
  auto text255 = acc.BytesToString(big255);
  auto text256 = acc.BytesToString(big256);
  ASSERT_TRUE(text255 && text256);
  struct Case {
    std::string name, text, want_error;
    core::Bytes want;
  };
  const Case cases[] = {
      {"spaces", "   ", "empty address string is not allowed", {}},
      {"tab and newline", "\t\n", "empty address string is not allowed", {}},
      {"validator prefix", kValoper20,
       "hrp does not match bech32 prefix: expected 'halvoro' got 'halvorovaloper': internal logic error", {}},
      {"empty payload", kEmpty, "addresses cannot be empty: unknown address", {}},
      {"256 bytes", *text256, "address max length is 255, got 256: unknown address", {}},
      {"255 bytes", *text255, "", big255},
      {"20 bytes", kAddr20, "", Seq(1, 20)},
      {"32 bytes", kAddr32, "", Seq(0, 32)},
      {"not bech32", "halvoro1qqqq", "decoding bech32 failed", {}},
  };
  for (const auto& c : cases) {
    auto got = acc.StringToBytes(c.text);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message().rfind(c.want_error, 0), 0u) << c.name << ": " << got.error().Message();
    }
  }
  // The prefix refusal carries the logic error's code for the callers.
  EXPECT_TRUE(errors::Is(acc.StringToBytes(kValoper20).error(), ::framework::types::ErrLogic));
}

TEST(AuthAddressCodec, BytesToStringEncodesEveryInput) {
  const bech32Codec acc("halvoro");
  EXPECT_EQ(*acc.BytesToString(Seq(1, 20)), kAddr20);
  EXPECT_EQ(*acc.BytesToString(Seq(0, 32)), kAddr32);
  // Empty bytes are encoded like any other input, and the text does not
  // come back: the empty address does not survive the round trip.
  EXPECT_EQ(*acc.BytesToString({}), kEmpty);
  EXPECT_FALSE(acc.StringToBytes(kEmpty));
  // The keepers' codec keeps its own rule: empty bytes give the empty text.
  EXPECT_EQ(*::framework::types::Bech32Codec("halvoro").BytesToString({}), "");
  for (int n : {20, 32}) EXPECT_EQ(*acc.StringToBytes(*acc.BytesToString(Seq(9, n))), Seq(9, n));
}

// The transaction configuration's default signing options use this codec
// under the configured prefixes, not the keepers' one.
TEST(AuthAddressCodec, DefaultSigningOptionsUseIt) {
  auto opts = x::auth::tx::NewDefaultSigningOptions();
  EXPECT_EQ(*opts.AddressCodec->BytesToString({}), kEmpty);
  EXPECT_EQ(*opts.AddressCodec->BytesToString(Seq(1, 20)), kAddr20);
  EXPECT_EQ(*opts.ValidatorAddressCodec->BytesToString(Seq(1, 20)), kValoper20);
}

}  // namespace
}  // namespace framework::x::auth::codec_
