/*
 * Checks base accounts, module accounts and module credentials: number generation, setters,
 * validation, plain JSON and the two codecs. Range and Key build addresses and keys from small
 * seeds, so the expected values stay the same from run to run. An Error converts to true when it
 * holds a failure, which is why success is written ASSERT_FALSE, while a Result converts to true
 * on success. Whole records are compared by their serialized bytes, which covers their fields at
 * once.
 */
#include "framework/x/auth/types/account.h"

#include <gtest/gtest.h>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/proto_codec.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/types/testing_test.h"
#include "halvoro/auth/v1beta1/auth.pb.h"

namespace framework::x::auth::types {
namespace {

using ::framework::types::AccAddress;

// n consecutive byte values starting at from: Range(1, 20) is the 20 bytes 1 to 20, and
// Range(0xA0, 32) runs from 0xA0 to 0xBF.
core::Bytes Range(int from, int n) {
  core::Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(from + i));
  return b;
}

// The private key is 32 copies of seed, so equal seeds give equal public keys and a test can
// rebuild a key instead of keeping it.
PubKeyPtr Key(char seed) { return crypto::keys::NewPrivKey("secp256k1", core::Bytes(32, seed))->PubKey(); }

// Vectors from tests/oracles/auth_vectors.py (hashlib).
TEST(AuthAccounts, GenerateIDVectors) {
  testing::StoreEnv env;
  auto fee = NewEmptyModuleAccount("fee_collector");
  EXPECT_EQ(core::HexUpper(fee->GetAddress().Bytes()), "F1829676DB577682E944FC3493D451B67FF3E29F");
  EXPECT_EQ(GenerateID(env.NewCtx(0, "", -1), *fee), 9557459484173603344ull);

  const std::string app_hash = Range(0xA0, 32);
  auto base = NewBaseAccountWithAddress(AccAddress(Range(1, 20)));
  EXPECT_EQ(GenerateID(env.NewCtx(5, app_hash, 2), *base), 14473701303399883684ull);
  // Only the last context argument changed, from 2 to 3, and the number must change with it.
  EXPECT_EQ(GenerateID(env.NewCtx(5, app_hash, 3), *base), 17056080617004470712ull);
  // Same inputs, same number; the key, number and sequence play no part.
  auto other = NewBaseAccount(AccAddress(Range(1, 20)), Key(3), 77, 9);
  EXPECT_EQ(GenerateID(env.NewCtx(5, app_hash, 2), *other), 14473701303399883684ull);
  // A module account's name counts: the same address without it differs.
  auto plain = NewBaseAccountWithAddress(fee->GetAddress());
  EXPECT_NE(GenerateID(env.NewCtx(0, "", -1), *plain), 9557459484173603344ull);
  // The expected numbers above also lie past 2^63 (9223372036854775808). With the top bit set, a
  // generated number stays apart from small numbers counted up from zero.
  EXPECT_GE(GenerateID(env.NewCtx(0, "", -1), *plain), 1ull << 63);
}

TEST(AuthAccounts, BaseAccountSettersAndKeys) {
  auto acc = ProtoBaseAccount();
  const AccAddress a(Range(1, 20)), b(Range(2, 20));
  ASSERT_FALSE(acc->SetAddress(a));
  // An address can be set once; the refusal leaves the first one in place.
  EXPECT_EQ(acc->SetAddress(b).Message(), "cannot override BaseAccount address");
  EXPECT_EQ(acc->GetAddress(), a);
  ASSERT_FALSE(acc->SetPubKey(Key(1)));
  EXPECT_TRUE(acc->GetPubKey()->Equals(*Key(1)));
  // A reference into the account, not a copy: the check after SetPubKey(nullptr) reads the cleared
  // field through it.
  const auto& rec = static_cast<const halvoro::auth::v1beta1::BaseAccount&>(*acc->AsMessage());
  EXPECT_EQ(rec.pub_key().type_url(), "/halvoro.crypto.secp256k1.PubKey");
  // A null key is accepted and clears both forms, the packed one in the record and the decoded
  // one.
  ASSERT_FALSE(acc->SetPubKey(nullptr));
  EXPECT_FALSE(rec.has_pub_key());
  EXPECT_EQ(acc->GetPubKey(), nullptr);
  // Unparsable text reads as the empty address.
  auto bad = std::make_shared<BaseAccount>();
  // Written straight into the record, since SetAddress takes an AccAddress and could not carry
  // such text.
  bad->MutableRecord().set_address("not-bech32");
  EXPECT_TRUE(bad->GetAddress().Empty());
}

TEST(AuthAccounts, BaseAccountValidate) {
  const PubKeyPtr key = Key(7);
  const AccAddress own(key->Address());
  auto unparsable = std::make_shared<BaseAccount>();
  unparsable->MutableRecord().set_address("garbage");
  struct Case {
    const char* name;
    std::shared_ptr<BaseAccount> acc;
    std::string want;
  };
  // An empty want means success, as an Error without a failure has an empty message. Without a key
  // there is nothing to compare the address with, so even unparsable text passes.
  const Case cases[] = {
      {"no key, unparsable address", unparsable, ""},
      {"own key", NewBaseAccount(own, key, 0, 0), ""},
      {"foreign key", NewBaseAccount(AccAddress(Range(1, 20)), key, 0, 0),
       "account address and pubkey address do not match"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.acc->Validate().Message(), c.want) << c.name;

  // A record with a packed key nobody decoded yet: decoded for the check.
  auto packed = std::make_shared<BaseAccount::Proto>(NewBaseAccount(AccAddress(Range(1, 20)), key, 0, 0)->Record());
  EXPECT_EQ(BaseAccount(packed).Validate().Message(), "account address and pubkey address do not match");
  // A key that cannot be decoded must fail the check rather than count as no key, which would
  // pass. The wording is left open.
  packed->mutable_pub_key()->set_type_url("/no.such.Key");
  EXPECT_FALSE(BaseAccount(packed).Validate().Message().empty());
}

TEST(AuthAccounts, ModuleAccounts) {
  auto minter = NewEmptyModuleAccount("mint", {"minter"});
  EXPECT_EQ(minter->GetAddress().Bytes(), ::framework::types::Module("mint"));
  // One function, two readings: "mint" is no bech32 text and is taken as a module name, while the
  // address text on the next line is parsed.
  EXPECT_EQ(NewModuleAddressOrBech32Address("mint"), minter->GetAddress());
  EXPECT_EQ(NewModuleAddressOrBech32Address(AccAddress(Range(1, 20)).String()), AccAddress(Range(1, 20)));
  // Permissions play no part in the address.
  EXPECT_EQ(NewEmptyModuleAccount("mint")->GetAddress(), minter->GetAddress());
  EXPECT_TRUE(minter->HasPermission("minter"));
  // Permissions match by exact text: neither letter case nor a trailing blank is forgiven.
  EXPECT_FALSE(minter->HasPermission("Minter"));
  EXPECT_FALSE(minter->HasPermission("minter "));
  EXPECT_EQ(minter->SetPubKey(Key(1)).Message(), "not supported for module accounts");
  try {
    // The second permission is not an empty string, only blanks, and still counts as empty.
    NewEmptyModuleAccount("mint", {"minter", " \t"});
    FAIL() << "blank permission accepted";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "module permission is empty");
  }
  // Any other text is a permission: unknown ones are the table's business.
  EXPECT_NO_THROW(NewEmptyModuleAccount("mint", {"anything"}));

  // Same module name, but the address is derived with the extra key "k", so it differs from the
  // one Validate expects for the name alone.
  auto derived = NewModuleAccount(*NewBaseAccountWithAddress(AccAddress(::framework::types::Module("mint", {"k"}))), "mint");
  auto blank = NewEmptyModuleAccount("mint");
  // Changed after construction, so the address is still the one of "mint" and only the name is
  // blank.
  const_cast<ModuleAccount::Proto&>(blank->Record()).set_name("  ");
  auto no_base = std::make_shared<ModuleAccount>();
  // Named, so that the missing base account is what Validate objects to.
  const_cast<ModuleAccount::Proto&>(no_base->Record()).set_name("mint");
  struct Case {
    const char* name;
    std::shared_ptr<ModuleAccount> acc;
    std::string want;
  };
  const Case cases[] = {
      {"valid", minter, ""},
      {"blank name", blank, "module account name cannot be blank"},
      {"no base account", no_base, "uninitialized ModuleAccount: BaseAccount is nil"},
      {"derived with keys", derived,
       "address " + derived->Record().base_account().address() + " cannot be derived from the module name 'mint'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.acc->Validate().Message(), c.want) << c.name;
}

TEST(AuthAccounts, ModuleAccountPlainJSON) {
  auto acc = NewEmptyModuleAccount("fee_collector", {"burner", "staking"});
  ASSERT_FALSE(acc->SetAccountNumber(12));
  ASSERT_FALSE(acc->SetSequence(3));
  // Account number and sequence come out as bare numbers here, unlike the protobuf JSON mapping,
  // which quotes 64-bit integers.
  const std::string json = acc->MarshalJSON();
  EXPECT_EQ(json,
            "{\"address\":\"halvoro17xpfvakm2amg962yls6f84z3kell8c5l22r5mj\",\"public_key\":\"\",\"account_number\":12,"
            "\"sequence\":3,\"name\":\"fee_collector\",\"permissions\":[\"burner\",\"staking\"]}");
  ModuleAccount back;
  ASSERT_FALSE(back.UnmarshalJSON(json));
  EXPECT_EQ(back.Record().SerializeAsString(), acc->Record().SerializeAsString());
  EXPECT_EQ(back.GetPubKey(), nullptr);
  // Without a base account: the empty address and zeros, null permissions.
  ModuleAccount bare;
  EXPECT_EQ(bare.MarshalJSON(),
            "{\"address\":\"\",\"public_key\":\"\",\"account_number\":0,\"sequence\":0,\"name\":\"\",\"permissions\":null}");
  // -1 does not fit an unsigned account number, and the text after it is no valid address. Both
  // must be refused without touching the account, so the 12 read earlier survives.
  EXPECT_TRUE(back.UnmarshalJSON("{\"account_number\":-1}"));
  EXPECT_TRUE(back.UnmarshalJSON("{\"address\":\"halvoro1xyz\"}"));
  EXPECT_EQ(back.GetAccountNumber(), 12u);  // unchanged by the refusals
}

TEST(AuthAccounts, ModuleCredential) {
  auto plain = NewModuleCredential("group", {});
  EXPECT_EQ(plain->Address(), ::framework::types::Module("group"));
  // The length differs between the two forms: 20 bytes without derivation keys, 32 with them.
  EXPECT_EQ(plain->Address().size(), 20u);
  auto derived = NewModuleCredential("group", {"a", "b"});
  EXPECT_EQ(derived->Address().size(), 32u);
  EXPECT_EQ(derived->Address(), ::framework::types::Module("group", {"a", "b"}));
  EXPECT_FALSE(derived->VerifySignature("msg", "sig"));
  EXPECT_TRUE(derived->Equals(*NewModuleCredential("group", {"a", "b"})));
  // Equality covers both the number of derivation keys and their contents; a key of another type
  // is unequal too.
  EXPECT_FALSE(derived->Equals(*NewModuleCredential("group", {"a"})));
  EXPECT_FALSE(derived->Equals(*NewModuleCredential("group", {"a", "c"})));
  EXPECT_FALSE(derived->Equals(*Key(1)));
}

// Packed into an Any and back through the registry, every kind keeps its
// record and its decoded key; a type registered only as an account does not
// decode as a genesis account.
TEST(AuthAccounts, RegistryAndLodexRoundTrips) {
  codec::ProtoCodec cdc(testing::NewAuthRegistry());
  auto base = NewBaseAccount(AccAddress(Key(4)->Address()), Key(4), 5, 6);
  // An aliasing pointer: it points at the record inside the account but shares ownership of the
  // account, so the record cannot be freed while the codec holds it.
  auto bz = cdc.MarshalInterface(std::shared_ptr<const google::protobuf::Message>(base, base->AsMessage()));
  ASSERT_TRUE(bz) << bz.error().Message();
  std::shared_ptr<const codec::types::CachedValue> slot;
  ASSERT_FALSE(cdc.UnmarshalInterface(*bz, GenesisAccountInterface(), &slot));
  // The registry must have built a BaseAccount object around the record; a bare protobuf message
  // would make this cast null.
  auto got = std::dynamic_pointer_cast<const BaseAccount>(slot);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->GetPubKey()->Equals(*Key(4)));
  EXPECT_EQ(got->Record().SerializeAsString(), base->Record().SerializeAsString());
  // A module credential key inside an account decodes too.
  auto cred = NewBaseAccount(AccAddress(NewModuleCredential("g", {"k"})->Address()), NewModuleCredential("g", {"k"}), 1, 0);
  ASSERT_FALSE(cdc.UnmarshalInterface(*cdc.MarshalInterface(std::shared_ptr<const google::protobuf::Message>(cred, cred->AsMessage())),
                                      AccountInterface(), &slot));
  EXPECT_TRUE(std::dynamic_pointer_cast<const AccountI>(slot)->GetPubKey()->Equals(*NewModuleCredential("g", {"k"})));

  codec::LegacyLodex lodex;
  // The account holds a public key, so the codec needs the key types as well as the account types.
  crypto::codec::RegisterCrypto(lodex);
  RegisterLegacyLodexCodec(lodex);
  auto lz = lodex.Marshal(*base);
  ASSERT_TRUE(lz) << lz.error().Message();
  BaseAccount decoded;
  ASSERT_FALSE(lodex.Unmarshal(*lz, decoded));
  EXPECT_EQ(decoded.Record().SerializeAsString(), base->Record().SerializeAsString());
  auto json = lodex.MarshalJSON(*base);
  ASSERT_TRUE(json);
  // The legacy JSON names the key's registered type in place, where the account's own plain JSON
  // has a text field.
  EXPECT_NE(json->find("\"public_key\":{\"type\":\"olvenar/PubKeySecp256k1\""), std::string::npos) << *json;
  auto mod = NewEmptyModuleAccount("mint", {"minter"});
  ModuleAccount mdecoded;
  ASSERT_FALSE(lodex.Unmarshal(*lodex.Marshal(*mod), mdecoded));
  EXPECT_EQ(mdecoded.Record().SerializeAsString(), mod->Record().SerializeAsString());
}

TEST(AuthAccounts, GenesisAccountsContains) {
  // The second account has no address, so it reads as the empty one and is found by AccAddress().
  GenesisAccounts list = {NewBaseAccountWithAddress(AccAddress(Range(1, 20))), std::make_shared<BaseAccount>()};
  EXPECT_TRUE(Contains(list, AccAddress(Range(1, 20))));
  EXPECT_TRUE(Contains(list, AccAddress()));
  EXPECT_FALSE(Contains(list, AccAddress(Range(2, 20))));
}

}  // namespace
}  // namespace framework::x::auth::types
