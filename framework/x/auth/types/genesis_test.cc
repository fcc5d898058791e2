/*
 * Checks the module's parameters and its genesis section: the order of validation, renumbering,
 * and the JSON round trip through a registry. Most cases sit in tables whose want column holds the
 * exact error message, empty for success. Accounts get simple addresses from Addr, so that each
 * test controls which ones collide.
 */
#include "framework/x/auth/types/genesis.h"

#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/x/auth/types/testing_test.h"
#include "halvoro/auth/v1beta1/auth.pb.h"

namespace framework::x::auth::types {
namespace {

using ::framework::types::AccAddress;

// One character repeated 20 times, so different characters give different addresses.
AccAddress Addr(char c) { return AccAddress(core::Bytes(20, c)); }

TEST(AuthParamsGenesis, ParamsChecksInOrder) {
  EXPECT_FALSE(DefaultParams().Validate());
  EXPECT_FALSE(NewParams(1, 1, 1, 1, 1, 1).Validate());
  // Each row zeroes the fields of its own and every later check, so the
  // message names the first field in the checking order.
  struct Case {
    Params p;
    std::string want;
  };
  // Reading down the rows shows which argument each check looks at: the second, fourth, fifth,
  // sixth, first and third, in that order. Setting the second to 1, for instance, moves the error
  // from the signature limit to the ED25519 cost.
  const Case cases[] = {
      {NewParams(0, 0, 0, 0, 0, 0), "invalid tx signature limit: 0"},
      {NewParams(0, 1, 0, 0, 0, 0), "invalid ED25519 signature verification cost: 0"},
      {NewParams(0, 1, 0, 1, 0, 0), "invalid SECP256k1 signature verification cost: 0"},
      {NewParams(0, 1, 0, 1, 1, 0), "invalid ML-DSA-65 signature verification cost: 0"},
      {NewParams(0, 1, 0, 1, 1, 1), "invalid max memo characters: 0"},
      {NewParams(1, 1, 0, 1, 1, 1), "invalid tx size cost per byte: 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.Validate().Message(), c.want);
  // The signed type is refused even though the value 3 would fit. The name "long" holds on
  // platforms where int64_t is long, such as 64-bit Linux.
  EXPECT_EQ(validateTxSigLimit(std::any(int64_t{3})).Message(), "invalid parameter type: long");
  EXPECT_FALSE(validateTxSigLimit(std::any(uint64_t{3})));
  // Half of the fifth argument, rounded down: 1001 gives 500, and 1 gives 0.
  EXPECT_EQ(NewParams(1, 1, 1, 1, 1001, 1).SigVerifyCostSecp256r1(), 500u);
  EXPECT_EQ(NewParams(1, 1, 1, 1, 1, 1).SigVerifyCostSecp256r1(), 0u);
  EXPECT_EQ(DefaultParams().SigVerifyCostSecp256r1(), 500u);
}

std::vector<uint64_t> Numbers(const GenesisAccounts& accs) {
  std::vector<uint64_t> out;
  for (const auto& a : accs) out.push_back(a->GetAccountNumber());
  return out;
}

TEST(AuthParamsGenesis, SanitizeRenumbers) {
  struct Case {
    std::vector<uint64_t> in, assigned;
  };
  // In the last row the first 1 and the first 0 keep their numbers. The other 0 is served first
  // and gets 2, then the other 1 gets 3. The second row shows that the search for a free number
  // starts at 0, not after the duplicate.
  const Case cases[] = {
      {{0, 0, 3, 0, 1}, {0, 2, 3, 4, 1}},
      {{5, 5}, {5, 0}},
      {{0, 0, 0}, {0, 1, 2}},
      {{9, 2, 4}, {9, 2, 4}},
      {{1, 1, 0, 0}, {1, 3, 0, 2}},  // duplicates of 0 are numbered before those of 1
  };
  for (const auto& c : cases) {
    GenesisAccounts accs;
    for (size_t i = 0; i < c.in.size(); ++i) {
      accs.push_back(NewBaseAccount(Addr(static_cast<char>('a' + i)), nullptr, c.in[i], 0));
    }
    // Copies the pointers, not the accounts: the new numbers are visible through this list, which
    // keeps the input order that sorting destroys in accs.
    const GenesisAccounts original = accs;
    SanitizeGenesisAccounts(accs);
    std::vector<uint64_t> assigned;
    for (const auto& a : original) assigned.push_back(a->GetAccountNumber());
    EXPECT_EQ(assigned, c.assigned);
    auto sorted = c.assigned;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Numbers(accs), sorted);
  }
}

TEST(AuthParamsGenesis, ValidateGenesisAccounts) {
  const auto key = crypto::keys::NewPrivKey("secp256k1", core::Bytes(32, 9))->PubKey();
  // The key hashes to some other address than 20 times 'm', so this account fails its own
  // Validate.
  auto mismatched = NewBaseAccount(Addr('m'), key, 0, 0);
  struct Case {
    const char* name;
    GenesisAccounts accs;
    std::string want;
  };
  // In the duplicate row the second account also has a key of another address, so the message
  // shows which check comes first. Account numbers are not compared by this validation.
  const Case cases[] = {
      {"empty", {}, ""},
      {"duplicate reported before the second's validity",
       {NewBaseAccountWithAddress(Addr('d')), NewBaseAccount(Addr('d'), key, 1, 0)},
       "duplicate account found in genesis state; address: " + Addr('d').String()},
      {"key of another address", {mismatched},
       "invalid account found in genesis state; address: " + Addr('m').String() +
           ", error: account address and pubkey address do not match"},
      {"module accounts", {NewEmptyModuleAccount("a"), NewEmptyModuleAccount("b")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateGenAccounts(c.accs).Message(), c.want) << c.name;

  EXPECT_FALSE(ValidateGenesis(DefaultGenesisState()));
  EXPECT_EQ(DefaultGenesisState().Accounts.size(), 0u);
  // Building a state does not check the parameters, so an invalid one can be made here and must be
  // caught by ValidateGenesis.
  GenesisState bad = NewGenesisState(NewParams(0, 0, 1, 1, 1, 1), {});
  EXPECT_EQ(ValidateGenesis(bad).Message(), "invalid tx signature limit: 0");
  GenesisState uncached = DefaultGenesisState();
  // A default Any caches no account, as with a state whose accounts were not unpacked.
  uncached.Accounts.emplace_back();
  EXPECT_EQ(ValidateGenesis(uncached).Message(), "expected genesis account");
}

TEST(AuthParamsGenesis, JSONRoundTripAndUnregisteredGenesisType) {
  codec::ProtoCodec cdc(testing::NewAuthRegistry());
  GenesisState s = NewGenesisState(DefaultParams(), {NewBaseAccount(Addr('a'), nullptr, 3, 4), NewEmptyModuleAccount("m")});
  auto json = MarshalGenesisJSON(cdc, s);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_NE(json->find("\"@type\":\"/halvoro.auth.v1beta1.BaseAccount\""), std::string::npos) << *json;
  // The protobuf JSON mapping writes 64-bit integers as quoted strings.
  EXPECT_NE(json->find("\"max_memo_characters\":\"256\""), std::string::npos) << *json;
  auto back = UnmarshalGenesisJSON(cdc, *json);
  ASSERT_TRUE(back) << back.error().Message();
  auto accs = UnpackAccounts(back->Accounts);
  ASSERT_TRUE(accs);
  ASSERT_EQ(accs->size(), 2u);
  EXPECT_EQ((*accs)[0]->GetAccountNumber(), 3u);
  // The second account must come back as a module account, not just as its base account.
  EXPECT_TRUE(dynamic_cast<const ModuleAccountI*>((*accs)[1].get()));
  EXPECT_EQ(back->Params, DefaultParams());

  // Params written out even when all zero.
  auto zero = MarshalGenesisJSON(cdc, NewGenesisState(Params(), {}));
  EXPECT_NE(zero->find("\"params\":{"), std::string::npos) << *zero;

  // A type registered as an account but not as a genesis account.
  auto reg = testing::NewAuthRegistry([](codec::types::InterfaceRegistry& r) {
    // Adds ModuleCredential under the account interface only, so its type is known to the registry
    // while the genesis interface still has no entry for it.
    r.RegisterImplementations(AccountInterface(), {codec::types::Implementation(
                                                      halvoro::auth::v1beta1::ModuleCredential::default_instance())});
  });
  codec::ProtoCodec only_account(reg);
  auto refused = UnmarshalGenesisJSON(
      only_account, "{\"params\":{},\"accounts\":[{\"@type\":\"/halvoro.auth.v1beta1.ModuleCredential\",\"module_name\":\"x\"}]}");
  ASSERT_FALSE(refused);
  // Only part of the message is matched, so the rest of its wording may change.
  EXPECT_NE(refused.error().Message().find("no concrete type registered"), std::string::npos) << refused.error().Message();
}

}  // namespace
}  // namespace framework::x::auth::types
