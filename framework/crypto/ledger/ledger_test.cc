// Ledger keys through the default discovery (no device support) and
// through a fake device; DER signatures from python3-cryptography.
#include "framework/crypto/ledger/ledger.h"

#include <gtest/gtest.h>

#include "framework/crypto/ledger/fake_device_test.h"

namespace framework::crypto::ledger {
namespace {

// Two digits make one byte, so "00ff" gives 2 bytes. A single digit left at the end is ignored,
// and a pair that does not start with a hex digit makes std::stoi throw.
core::Bytes Unhex(std::string_view h) {
  core::Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Written out, this is m/44'/118'/0'/0/0.
const hd::BIP44Params kPath{44, 118, 0, false, 0};

// The ledger settings are process-wide, so they are reset before and after each test; otherwise a
// fake device or app name would leak into the next one.
class LedgerKeys : public ::testing::Test {
 protected:
  void SetUp() override { ResetOptions(); }
  void TearDown() override { ResetOptions(); }
  // Returns the state that all devices of this test share. Changing it later affects the next
  // operation without installing anything again.
  std::shared_ptr<testing::FakeDeviceState> Install() {
    auto s = std::make_shared<testing::FakeDeviceState>();
    SetDiscoverLedger(testing::FakeDiscovery(s));
    return s;
  }
};

// Checks that every operation reports the missing device, and how the prefixes stack: only
// NewPrivKeySecp256k1 adds "failed to retrieve device: " in front of the text from GetDevice.
TEST_F(LedgerKeys, DefaultDiscoveryHasNoDevice) {
  const std::string none = "support for ledger devices is not available in this executable";
  auto made = NewPrivKeySecp256k1(kPath, "cosmos");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "failed to retrieve device: ledger nano S: " + none);
  EXPECT_EQ(NewPrivKeySecp256k1Unsafe(kPath).error().Message(), "ledger nano S: " + none);
  // These bytes need not be a valid point: NewPubKey does not check them, and discovery fails
  // before the key is compared.
  PrivKeyLedgerSecp256k1 key(keys::NewPubKey(keys::kSecp256k1, core::Bytes(33, '\x02')), kPath);
  EXPECT_EQ(key.Sign("m").error().Message(), "ledger nano S: " + none);
  EXPECT_EQ(key.SignLedgerLodexJSON("m").error().Message(), "ledger nano S: " + none);
  EXPECT_EQ(key.ValidateKey().Message(), "ledger nano S: " + none);
  EXPECT_EQ(ShowAddress(kPath, *key.PubKey(), "cosmos").Message(), "ledger nano S: " + none);
  // An empty discovery function has its own message, without the "ledger nano S: " prefix.
  SetDiscoverLedger(nullptr);
  EXPECT_EQ(NewPrivKeySecp256k1Unsafe(kPath).error().Message(), "no Ledger discovery function defined");
}

TEST_F(LedgerKeys, FakeDeviceMakesAndSigns) {
  auto s = Install();
  // Account, change and index all differ from zero, so a swapped or dropped path element shows in
  // the comparison below.
  auto made = NewPrivKeySecp256k1({44, 118, 2, true, 7}, "qv");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->second, "qv1fake");
  EXPECT_EQ(made->first.PubKey()->Bytes(), s->CompressedPubKey());
  EXPECT_EQ(s->paths.back(), (DerivationPath{44, 118, 2, 1, 7}));
  auto sig = made->first.Sign("message");
  ASSERT_TRUE(sig) << sig.error().Message();
  EXPECT_EQ(sig->size(), 64u);
  // The fake signs the SHA-256 digest of the message, so this passes only if the public key hashes
  // in the same way and the 64 bytes are in the order it expects.
  EXPECT_TRUE(made->first.PubKey()->VerifySignature("message", *sig));
  ASSERT_TRUE(made->first.SignLedgerLodexJSON("message"));
  // Sign sent mode 1 and the legacy JSON call mode 0, in the order of the calls.
  EXPECT_EQ(s->modes, (std::vector<uint8_t>{1, 0}));
  EXPECT_TRUE(made->first.ValidateKey().IsAbsent());
  EXPECT_TRUE(ShowAddress({44, 118, 2, true, 7}, *made->first.PubKey(), "qv").IsAbsent());
  // Every operation closed its connection.
  EXPECT_EQ(s->opened, s->closed);
  EXPECT_EQ(made->first.Type(), "PrivKeyLedgerSecp256k1");
}

// In the first case s starts with ee, above half the group order, and is replaced by N - s, which
// starts with 11. In the second r is the two bytes 00 ff and must be padded to 32 bytes, while s
// is already low and stays.
TEST_F(LedgerKeys, DERToSixtyFourBytes) {
  struct Case {
    const char* name;
    const char* der;
    const char* want;
  };
  const Case cases[] = {
      {"high s", "30460221008a3b5c1d2e3f40516273849506a7b8c9dadbecfd0e1f2031425364758697a8b9022100eeddccbbaa99887766ffeeddccbbaa98432643e69e266cf76a6be7043736301f",
       "8a3b5c1d2e3f40516273849506a7b8c9dadbecfd0e1f2031425364758697a8b91122334455667788990011223344556677889900112233445566778899001122"},
      {"short r", "3026020200ff02201122334455667788990011223344556677889900112233445566778899001122",
       "00000000000000000000000000000000000000000000000000000000000000ff1122334455667788990011223344556677889900112233445566778899001122"},
  };
  for (const auto& c : cases) {
    auto got = ConvertDERtoBER(Unhex(c.der));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, Unhex(c.want)) << c.name;
  }
  // The header announces two bytes of content but only one follows.
  EXPECT_FALSE(ConvertDERtoBER("\x30\x02\x01"));

  // The device's answer goes through the conversion, or not at all.
  auto s = Install();
  // Ignores the genuine signature and answers with the high-s case, so the result shows whether
  // the conversion ran.
  s->signature = [&](core::BytesView) -> errors::Result<core::Bytes> { return Unhex(cases[0].der); };
  // The cached key has to be the fake's own, or signing would stop at the key comparison.
  PrivKeyLedgerSecp256k1 key(keys::NewPubKey(keys::kSecp256k1, s->CompressedPubKey()), kPath);
  EXPECT_EQ(key.Sign("m").value(), Unhex(cases[0].want));
  SetSkipDERConversion();
  EXPECT_EQ(key.Sign("m").value(), Unhex(cases[0].der));
}

// Each step changes one answer of the same fake device and checks the resulting message.
TEST_F(LedgerKeys, DeviceRefusals) {
  auto s = Install();
  s->address_error = errors::New("denied");
  // Indexes 100 and 101 are the two sides of the limit. The device's refusal is the same, only the
  // text around it differs.
  EXPECT_EQ(NewPrivKeySecp256k1({44, 118, 0, false, 100}, "qv").error().Message(),
            "failed to recover pubkey: denied: address rejected for path m/44'/118'/0'/0/100");
  EXPECT_EQ(NewPrivKeySecp256k1({44, 118, 0, false, 101}, "qv").error().Message(),
            "failed to recover pubkey: denied: cannot derive paths where index > 100: m/44'/118'/0'/0/101 This is a "
            "security measure to avoid very hard to find derivation paths introduced by a possible attacker. You can "
            "disable this by setting expert mode in your ledger device. Do this at your own risk");
  s->address_error = {};

  s->pub_key = []() -> errors::Result<core::Bytes> { return errors::Fail(errors::New("locked")); };
  SetAppName("Quorvane");
  EXPECT_EQ(NewPrivKeySecp256k1Unsafe(kPath).error().Message(),
            "please open the Quorvane app on the Ledger device - error: locked");
  // The length is right, but a compressed point starts with 02 or 03, so parsing fails before a
  // key is made.
  s->pub_key = []() -> errors::Result<core::Bytes> { return core::Bytes(33, '\x05'); };
  // Compares only the start of the message, since the rest is worded by the point parser.
  EXPECT_EQ(NewPrivKeySecp256k1Unsafe(kPath).error().Message().rfind("error parsing public key: ", 0), 0u);

  // A device that now holds another key for the path.
  s->pub_key = nullptr;
  PrivKeyLedgerSecp256k1 stale(keys::NewPubKey(keys::kSecp256k1, s->CompressedPubKey()), kPath);
  // The secret changes after the key was cached, so the device now answers the same path with
  // another public key.
  s->secret = core::Bytes(32, '\x09');
  EXPECT_EQ(stale.Sign("m").error().Message(), "cached key does not match retrieved key");
  EXPECT_EQ(stale.ValidateKey().Message(), "cached key does not match retrieved key");
  // The silent read already differs, so this fails before the device is asked to show an address.
  EXPECT_EQ(ShowAddress(kPath, *stale.PubKey(), "qv").Message(),
            "the key's pubkey does not match with the one retrieved from Ledger. Check that the HD path and device "
            "are the correct ones");
  // Failed operations must close their connection as well.
  EXPECT_EQ(s->opened, s->closed);
}

TEST_F(LedgerKeys, CloseFailureIsOnlyReported) {
  auto s = Install();
  s->close_error = errors::New("usb gone");
  ::testing::internal::CaptureStderr();
  // The connection is closed before this call returns, so its message falls within the captured
  // output, and the key is still delivered.
  auto k = NewPrivKeySecp256k1Unsafe(kPath);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(k) << k.error().Message();
  EXPECT_EQ(err, "received error when closing ledger connectionusb gone\n");
}

TEST_F(LedgerKeys, EqualityAndLodexForm) {
  auto pub = keys::NewPubKey(keys::kSecp256k1, testing::FakeDeviceState().CompressedPubKey());
  // Same public key, different paths: equality looks at the key alone. The path of `b` has values
  // other than zero in every field, so the round trip below would reveal a lost one.
  PrivKeyLedgerSecp256k1 a(pub, kPath), b(pub, {44, 118, 5, true, 9});
  EXPECT_TRUE(a.Equals(b));
  // An ordinary private key over the fake's own secret is still not equal, because it is not a
  // ledger key.
  EXPECT_FALSE(a.Equals(*keys::NewPrivKey(keys::kSecp256k1, core::Bytes(32, '\x07'))));
  // Decoding gets no type from the caller; the registered name in the bytes selects the class,
  // which the cast then confirms.
  auto back = Cdc().UnmarshalBinaryBareInterface(b.Bytes());
  ASSERT_TRUE(back) << back.error().Message();
  auto* k = dynamic_cast<PrivKeyLedgerSecp256k1*>(back->get());
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->CachedPubKey->Equals(*pub));
  EXPECT_EQ(k->Path.String(), "m/44'/118'/5'/1/9");
}

}  // namespace
}  // namespace framework::crypto::ledger
