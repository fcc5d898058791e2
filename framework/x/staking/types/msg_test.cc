// The staking messages: constructors, the create-validator and key-rotation
// checks in their order, the key-type check and the genesis rotation
// records.
#include "framework/x/staking/types/msg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::types {
namespace {

using math::LegacyMustNewDecFromStr;
using math::NewInt;
namespace ft = ::framework::types;

// Fills the 32 key bytes with one value, so two calls with the same byte give equal keys and a
// different byte gives a different key.
PubKeyPtr Ed(char b) { return crypto::keys::NewPubKey(crypto::keys::kEd25519, core::Bytes(32, b)); }
// A compressed secp256k1 key is 33 bytes whose first byte is 0x02 or 0x03, so the fill byte is
// overwritten at the front.
PubKeyPtr Secp(char b) {
  core::Bytes k(33, b);
  k[0] = '\x02';
  return crypto::keys::NewPubKey(crypto::keys::kSecp256k1, k);
}

// The operator text encodes twenty 0x01 bytes. GenesisRotationRecords relies on that value when it
// compares the decoded address, so changing it here means changing it there.
struct Fixture {
  std::shared_ptr<const x::tx::signing::AddressCodec> val =
      x::auth::codec_::NewBech32Codec(std::string(ft::Bech32PrefixValAddr));
  std::string op = ft::ValAddress(core::Bytes(20, '\x01')).String();
  // The crypto interfaces must be registered before a packed key can be resolved from its type
  // URL. Without this the checks that take an unpacker would refuse valid keys too.
  std::shared_ptr<codec::types::InterfaceRegistry> reg = [] {
    auto r = codec::types::NewInterfaceRegistry();
    crypto::codec::RegisterInterfaces(*r);
    return r;
  }();

  // A message that passes the checks, returned by value so that a test can edit its copy freely.
  // The self-delegation of 10 sits exactly on the minimum of 10, and the rates keep 0.1 below the
  // 0.2 maximum, so a small edit is enough to cross one limit.
  MsgCreateValidator Create() const {
    return *NewMsgCreateValidator(op, Ed('\x01'), ft::NewInt64Coin("stake", 10), NewDescription("m", "", "", "", ""),
                                  NewCommissionRates(LegacyMustNewDecFromStr("0.1"), LegacyMustNewDecFromStr("0.2"),
                                                     LegacyMustNewDecFromStr("0.01")),
                                  NewInt(10))
                .value();
  }
};

TEST(StakingMsgs, Constructors) {
  const Fixture f;
  const MsgCreateValidator c = f.Create();
  EXPECT_EQ(c.validator_address(), f.op);
  EXPECT_EQ(c.GetReflection()->GetString(c, c.GetDescriptor()->FindFieldByName("delegator_address")), "");
  EXPECT_EQ(c.pubkey().type_url(), "/halvoro.crypto.ed25519.PubKey");
  // Decimals travel as integers scaled by 10^18: 0.1 becomes 1 followed by 17 zeros.
  EXPECT_EQ(c.commission().rate(), "100000000000000000");
  EXPECT_EQ(c.min_self_delegation(), "10");
  EXPECT_EQ(c.value().amount(), "10");
  EXPECT_EQ(c.description().moniker(), "m");
  // The typed null pointer selects the overload in which the key may be absent. The call still
  // succeeds, and the missing key shows as an unset field.
  auto no_key = NewMsgCreateValidator(f.op, PubKeyPtr(), ft::NewInt64Coin("stake", 1), Description{},
                                      CommissionRates{}, NewInt(1));
  ASSERT_TRUE(no_key);
  EXPECT_FALSE((*no_key)->has_pubkey());

  // An absent minimum must stay an empty text and not turn into "0", otherwise an edit that leaves
  // the minimum alone could not be told from one that sets it to zero.
  const auto edit = NewMsgEditValidator(f.op, NewDescription("x", "", "", "", ""), LegacyMustNewDecFromStr("0.3"),
                                        std::nullopt);
  EXPECT_EQ(edit->commission_rate(), "300000000000000000");
  EXPECT_EQ(edit->min_self_delegation(), "");
  EXPECT_EQ(NewMsgEditValidator(f.op, Description{}, std::nullopt, NewInt(5))->min_self_delegation(), "5");

  const auto del = NewMsgDelegate("d", "v", ft::NewInt64Coin("stake", 3));
  // Joining the fields checks them in one comparison: "d", "v", "3" and "stake". Swapped addresses
  // would give "vd3stake".
  EXPECT_EQ(del->delegator_address() + del->validator_address() + del->amount().amount() + del->amount().denom(),
            "dv3stake");
  const auto und = NewMsgUndelegate("d", "v", ft::NewInt64Coin("stake", 4));
  EXPECT_EQ(und->amount().amount(), "4");
  const auto red = NewMsgBeginRedelegate("d", "s", "t", ft::NewInt64Coin("stake", 5));
  EXPECT_EQ(red->validator_src_address() + red->validator_dst_address(), "st");
  const auto cancel = NewMsgCancelUnbondingDelegation("d", "v", 42, ft::NewInt64Coin("stake", 6));
  EXPECT_EQ(cancel->creation_height(), 42);
  EXPECT_EQ(cancel->amount().amount(), "6");
  const auto rot = NewMsgRotateConsPubKey(f.op, Ed('\x02')).value();
  EXPECT_EQ(rot->new_pubkey().type_url(), "/halvoro.crypto.ed25519.PubKey");
  // A null key is not an error at construction. Validate is what refuses it later, with
  // ErrEmptyValidatorPubKey.
  EXPECT_FALSE(NewMsgRotateConsPubKey(f.op, nullptr).value()->has_new_pubkey());
  // Packing and then unpacking through the registry must give back the same key bytes.
  EXPECT_EQ(UnpackInterfaces(*rot, *f.reg).value()->Bytes(), Ed('\x02')->Bytes());
  EXPECT_EQ(UnpackInterfaces(c, *f.reg).value()->Bytes(), Ed('\x01')->Bytes());
}

TEST(StakingMsgs, CreateValidatorChecksInOrder) {
  const Fixture f;
  using Edit = std::function<void(MsgCreateValidator&)>;
  // One row is one edit of the valid message together with the outcome it must produce. Rows that
  // break several things at once show which check comes first.
  struct Case {
    const char* name;
    Edit edit;
    errors::Error kind;  // empty: passes
    // Compared as a prefix, so the address decoder's own wording after "invalid validator address:
    // " is left open.
    std::string text;
  } cases[] = {
      {"valid", [](MsgCreateValidator&) {}, {}, ""},
      {"self delegation equals the minimum", [](MsgCreateValidator& m) { m.mutable_value()->set_amount("10"); }, {},
       ""},
      {"bad operator", [](MsgCreateValidator& m) { m.set_validator_address("halvoro1xyz"); },
       ft::ErrInvalidAddress, "invalid validator address: "},
      {"no key", [](MsgCreateValidator& m) { m.clear_pubkey(); }, ErrEmptyValidatorPubKey,
       "empty validator public key"},
      {"zero self delegation, zero minimum, empty description",
       [](MsgCreateValidator& m) {
         // Three faults together: the amount is reported because it is checked before the
         // description and the minimum. Moving either of those checks ahead of it would change the
         // error this row sees.
         m.mutable_value()->set_amount("0");
         m.set_min_self_delegation("0");
         m.clear_description();
       },
       ft::ErrInvalidRequest, "invalid delegation amount: invalid request"},
      {"bad denomination", [](MsgCreateValidator& m) { m.mutable_value()->set_denom("1x"); }, ft::ErrInvalidRequest,
       "invalid delegation amount: invalid request"},
      {"no amount", [](MsgCreateValidator& m) { m.mutable_value()->clear_amount(); }, ft::ErrInvalidRequest,
       "invalid delegation amount: invalid request"},
      {"empty description", [](MsgCreateValidator& m) { m.clear_description(); }, ft::ErrInvalidRequest,
       "empty description: invalid request"},
      {"details alone, too long for the server's check",
       [](MsgCreateValidator& m) { *m.mutable_description() = NewDescription("", "", "", "", std::string(300, 'd')).ToProto(); },
       {}, ""},
      {"no rates", [](MsgCreateValidator& m) { m.clear_commission(); }, ft::ErrInvalidRequest,
       "empty commission: invalid request"},
      {"one rate absent", [](MsgCreateValidator& m) { m.mutable_commission()->clear_max_rate(); },
       ft::ErrInvalidRequest, "commission rates must all be set: invalid request"},
      {"zero rates",
       [](MsgCreateValidator& m) {
         *m.mutable_commission() =
             NewCommissionRates(math::LegacyZeroDec(), math::LegacyZeroDec(), math::LegacyZeroDec()).ToProto();
       },
       {}, ""},
      {"rate above max", [](MsgCreateValidator& m) { m.mutable_commission()->set_rate("300000000000000000"); },
       ErrCommissionGTMaxRate, "commission cannot be more than the max rate"},
      {"no minimum", [](MsgCreateValidator& m) { m.clear_min_self_delegation(); }, ft::ErrInvalidRequest,
       "minimum self delegation must be set: invalid request"},
      {"zero minimum", [](MsgCreateValidator& m) { m.set_min_self_delegation("0"); }, ft::ErrInvalidRequest,
       "minimum self delegation must be a positive integer: invalid request"},
      {"below the minimum", [](MsgCreateValidator& m) { m.mutable_value()->set_amount("9"); },
       ErrSelfDelegationBelowMinimum, ErrSelfDelegationBelowMinimum.Message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so an edit cannot leak into the next one.
    MsgCreateValidator m = f.Create();
    c.edit(m);
    const errors::Error err = Validate(m, *f.val);
    if (!c.kind) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    // ASSERT leaves the whole test function, so a row that wrongly passes also stops the rows
    // after it from running.
    ASSERT_TRUE(err);
    // Is finds the kind underneath the added text, which a plain comparison of messages would not
    // show.
    EXPECT_TRUE(errors::Is(err, c.kind)) << err.Message();
    EXPECT_EQ(err.Message().substr(0, c.text.size()), c.text);
  }
}

TEST(StakingMsgs, RotateConsPubKeyChecks) {
  const Fixture f;
  // Dereferenced into a plain message, so the variants below are independent copies that differ
  // from the valid one in a single field.
  auto msg = *NewMsgRotateConsPubKey(f.op, Ed('\x03')).value();
  EXPECT_FALSE(Validate(msg, *f.val, *f.reg));
  auto bad_op = msg;
  bad_op.set_validator_address("");
  EXPECT_TRUE(errors::Is(Validate(bad_op, *f.val, *f.reg), ft::ErrInvalidAddress));
  auto none = msg;
  none.clear_new_pubkey();
  EXPECT_EQ(Validate(none, *f.val, *f.reg), ErrEmptyValidatorPubKey);
  auto other = msg;
  // The value bytes are still those of a key and only the type URL changes, so the refusal has to
  // come from the type. The expected text names that type without the leading slash.
  other.mutable_new_pubkey()->set_type_url("/halvoro.staking.v1beta1.Description");
  const auto err = Validate(other, *f.val, *f.reg);
  EXPECT_TRUE(errors::Is(err, ft::ErrInvalidType));
  EXPECT_EQ(err.Message(), "expecting cryptotypes.PubKey, got halvoro.staking.v1beta1.Description: invalid type");
}

TEST(StakingMsgs, ConsensusKeyTypes) {
  EXPECT_FALSE(ValidateConsensusPubKeyType(nullptr, {"ed25519"}));
  // The match is on the second entry, so the position in the list does not matter.
  EXPECT_FALSE(ValidateConsensusPubKeyType(Ed('\x01').get(), {"secp256k1", "ed25519"}));
  const auto err = ValidateConsensusPubKeyType(Secp('\x01').get(), {"ed25519"});
  EXPECT_TRUE(errors::Is(err, ErrValidatorPubKeyTypeNotSupported));
  EXPECT_EQ(err.Message(), "got: secp256k1, expected: [ed25519]: validator pubkey type is not supported");
  // Several supported names are printed in list order, separated by a space.
  EXPECT_EQ(ValidateConsensusPubKeyType(Secp('\x01').get(), {"ed25519", "bls12_381"}).Message(),
            "got: secp256k1, expected: [ed25519 bls12_381]: validator pubkey type is not supported");
  EXPECT_TRUE(ValidateConsensusPubKeyType(Ed('\x01').get(), {"ED25519"}));  // case matters
}

TEST(StakingMsgs, GenesisRotationRecords) {
  const Fixture f;
  ConsensusKeyRotationHistory h;
  h.set_validator_address(f.op);
  h.set_old_consensus_address(ft::ConsAddress(core::Bytes(20, '\x05')).String());
  auto ok = Validate(h);
  ASSERT_TRUE(ok) << ok.error().Message();
  // The pair holds the operator bytes first and the old consensus address second. The different
  // fill bytes, 0x01 and 0x05, would reveal a swap.
  EXPECT_EQ(ok->first, core::Bytes(20, '\x01'));
  EXPECT_EQ(ok->second, core::Bytes(20, '\x05'));
  auto acc = h;
  // The same twenty bytes under the account prefix. The bytes alone would be acceptable, so what
  // fails here is the prefix.
  acc.set_old_consensus_address(ft::AccAddress(core::Bytes(20, '\x05')).String());
  const auto err = Validate(acc).error();
  // rfind with position 0 can match just at the start, which makes it a prefix test. The decoder's
  // own reason follows the colon and is not fixed.
  EXPECT_EQ(err.Message().rfind("invalid consensus key rotation old consensus address " + acc.old_consensus_address() +
                                    ": ",
                                0),
            0u);
  EXPECT_FALSE(err.Message().empty());
  auto bad_op = h;
  bad_op.set_validator_address("nope");
  EXPECT_EQ(Validate(bad_op).error().Message().rfind("invalid consensus key rotation validator address nope: ", 0), 0u);

  PendingConsensusKeyRotation p;
  p.set_validator_address(f.op);
  // Zero is the lowest height that passes; the table below shows -1 being refused.
  p.set_apply_height(0);
  auto packed = codec::types::NewAnyWithValue(std::shared_ptr<const google::protobuf::Message>(
                                                  Ed('\x07'), Ed('\x07')->AsMessage()))
                    .value();
  // The type URL and bytes are copied into the message by hand, so Validate has to rebuild the key
  // from its packed form.
  p.mutable_new_pubkey()->set_type_url(packed.TypeUrl);
  p.mutable_new_pubkey()->set_value(packed.Value);
  auto pok = Validate(p, *f.reg);
  ASSERT_TRUE(pok) << pok.error().Message();
  EXPECT_EQ(pok->second->Bytes(), Ed('\x07')->Bytes());
  struct Case {
    std::function<void(PendingConsensusKeyRotation&)> edit;
    std::string text;
  } cases[] = {
      {[](auto& r) { r.set_validator_address("x"); }, "invalid pending consensus key rotation validator address x: "},
      {[](auto& r) { r.set_apply_height(-1); },
       "pending consensus key rotation for validator " + f.op + " has negative apply height"},
      {[](auto& r) { r.clear_new_pubkey(); }, "pending consensus key rotation for validator " + f.op + " has nil new pubkey"},
      {[](auto& r) { r.mutable_new_pubkey()->set_type_url("/halvoro.staking.v1beta1.Description"); },
       "pending consensus key rotation for validator " + f.op +
           " has invalid new pubkey type halvoro.staking.v1beta1.Description"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Copied from the valid record, so a row's failure comes from its own edit.
    auto r = p;
    c.edit(r);
    auto e = Validate(r, *f.reg);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message().substr(0, c.text.size()), c.text);
    // These failures are plain errors and not the module's registered ones, so the reported
    // codespace must not be "staking".
    EXPECT_FALSE(errors::ACIInfo(e.error(), false).codespace == "staking");
  }
}

}  // namespace
}  // namespace framework::x::staking::types
