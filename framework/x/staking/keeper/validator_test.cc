// The validator store: records and their consensus-address index, the power
// index and its walk, re-indexing on changes of tokens, commission updates,
// removal, listings, last powers, jailing and the unbonding-validator queue.
#include <gtest/gtest.h>

#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/keeper/testutil_test.h"

namespace framework::x::staking::keeper {
namespace {

using testutil::Addr;
using testutil::Fixture;
using testutil::M;
using testutil::PanicText;

// The code and the full text of an error.
void ExpectStakingError(const errors::Error& err, uint32_t code, std::string_view text) {
  // ASSERT_TRUE leaves this helper alone when there is no error, so the calling test goes on with
  // its later checks. The text is compared in full, wrapping included, which means a reworded
  // message fails here even when its code is unchanged.
  ASSERT_TRUE(err);
  const auto info = errors::ACIInfo(err, false);
  EXPECT_EQ(info.codespace, "staking") << err.Message();
  EXPECT_EQ(info.code, code) << err.Message();
  EXPECT_EQ(err.Message(), text);
}

// Amounts come in as text because some of them do not fit an int64, such as
// 9223372036854775807000000 in the power vectors. Text that is no number panics, so a typing slip
// in a table cannot pass as a zero amount.
Int TokensOf(std::string_view text) {
  auto [n, ok] = math::NewIntFromString(text);
  if (!ok) throw errors::Panic(std::string("bad test amount"));
  return n;
}

// A validator of operator `op` and a key made from it, not stored.
st::Validator ValidatorAt(Fixture& f, BytesView op, const Int& tokens, st::BondStatus status = st::Bonded) {
  // The key starts as 32 bytes of 'k' and takes up to 32 leading bytes of the operator address. A
  // one-byte operator still gets a key of full length: the byte ab gives ab followed by 31 times
  // 'k'.
  Bytes key_bytes(32, 'k');
  for (size_t i = 0; i < op.size() && i < 32; ++i) key_bytes[i] = op[i];
  auto v = st::NewValidator(f.ValText(op), crypto::keys::NewPubKey(crypto::keys::kEd25519, key_bytes),
                            st::NewDescription("m", "", "", "", ""))
               .value();
  v.Tokens = tokens;
  // Precision 0 makes the shares equal to the tokens as a decimal, so the record starts at one
  // share per token.
  v.DelegatorShares = math::LegacyNewDecFromIntWithPrec(tokens, 0);
  v.Status = status;
  return v;
}

// Expected keys are built from the record's present tokens and operator address. A caller must
// pass the record in the state whose entry it expects, since a change of tokens can change the
// key.
Bytes PowerIndexKeyOf(const Fixture& f, const st::Validator& v) {
  return st::GetValidatorsByPowerIndexKey(v, f.keeper->PowerReduction(), *f.valCodec);
}

// ---- records and lookups ----

TEST(ValidatorStore, RecordsAndLookups) {
  Fixture f;
  ExpectStakingError(f.keeper->GetValidator(f.ctx, Addr('v')).error(), 3, "validator does not exist");
  // The address is two 'v' bytes, 0x76 each, which the panic text prints as 7676. The text ends in
  // a newline, and that is part of the comparison.
  EXPECT_EQ(PanicText([&] { f.keeper->mustGetValidator(f.ctx, Addr('v', 2)); }),
            "validator record not found for address: 7676\n");
  // NewVal stores the record with its consensus-address and power-index entries unless told not
  // to, so both lookup paths below have something to find.
  const auto v = f.NewVal('v', 3000000, st::Bonded);
  f.NewVal('a', 1000000, st::Bonded);
  auto got = f.keeper->GetValidator(f.ctx, Addr('v'));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Equal(v));
  const Bytes cons = *v.GetConsAddr();
  // The variant that panics returns a plain validator. Wrapping it in a Result gives both lookups
  // one type, and the loop can hold them to the same checks.
  for (auto by_cons : {f.keeper->GetValidatorByConsAddr(f.ctx, cons),
                       errors::Result<st::Validator>(f.keeper->mustGetValidatorByConsAddr(f.ctx, cons))}) {
    ASSERT_TRUE(by_cons);
    EXPECT_EQ(*by_cons->OperatorAddress, *v.OperatorAddress);
  }
  ExpectStakingError(f.keeper->GetValidatorByConsAddr(f.ctx, Addr('q')).error(), 3, "validator does not exist");
  EXPECT_EQ(PanicText([&] { f.keeper->mustGetValidatorByConsAddr(f.ctx, Addr('q')); }),
            "validator with consensus-Address " + f.consCodec->BytesToString(Addr('q')).value() + " not found");

  // Rewriting the record through SetValidator is enough to change this answer. The
  // consensus-address entry leads to the operator's record, and the flag is read from there, so
  // the index needs no update when a validator is jailed.
  EXPECT_EQ(f.keeper->IsValidatorJailed(f.ctx, cons).value(), false);
  auto jailed = v;
  jailed.Jailed = true;
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, jailed));
  EXPECT_EQ(f.keeper->IsValidatorJailed(f.ctx, cons).value(), true);
  EXPECT_TRUE(errors::Is(f.keeper->IsValidatorJailed(f.ctx, Addr('q')).error(), st::ErrNoValidatorFound));

  auto pk = f.keeper->GetPubKeyByConsAddr(f.ctx, cons);
  ASSERT_TRUE(pk);
  EXPECT_EQ(pk->ed25519(), Bytes(32, 'v'));
  EXPECT_TRUE(errors::Is(f.keeper->GetPubKeyByConsAddr(f.ctx, Addr('q')).error(), st::ErrNoValidatorFound));

  // A record that does not decode is an error, not a crash.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetValidatorKey(Addr('b')), core::OptView("\xff"));
  // One bad record fails both listings as a whole instead of being left out. The limit of 5 does
  // not help, because the bad record lies within the first five.
  EXPECT_FALSE(f.keeper->GetValidator(f.ctx, Addr('b')));
  EXPECT_FALSE(f.keeper->GetAllValidators(f.ctx));
  EXPECT_FALSE(f.keeper->GetValidators(f.ctx, 5));
}

// The common consensus keys are read without the registry's generic decode;
// every form must come out as the registry makes it, errors included.
TEST(ValidatorStore, ConsensusKeysReadAsTheRegistryReadsThem) {
  Fixture f;
  // The two key kinds differ in length: 32 bytes for ed25519, and 33 for compressed secp256k1,
  // which puts a prefix byte before the 32 of the coordinate.
  const Bytes k32(32, '\x07'), k33 = "\x02" + Bytes(32, '\x09');
  struct Case {
    const char* what;
    std::string url;
    Bytes value;
  };
  // Each value is a protobuf message. 0x0a is the tag of field 1 as bytes, and the next byte is
  // the length: 0x20 for 32 bytes, 0x21 for 33, 0x1f for 31. The short key is therefore well
  // formed with a wrong key size, while the cut record promises 32 bytes and holds 31. The
  // trailing 0x10 0x01 is field 2 as a varint.
  for (const Case& c : std::vector<Case>{
           {"ed25519", "/halvoro.crypto.ed25519.PubKey", "\x0a\x20" + k32},
           {"secp256k1", "/halvoro.crypto.secp256k1.PubKey", "\x0a\x21" + k33},
           {"ed25519, an unknown field after the key", "/halvoro.crypto.ed25519.PubKey", "\x0a\x20" + k32 + "\x10\x01"},
           {"ed25519, a short key", "/halvoro.crypto.ed25519.PubKey", "\x0a\x1f" + k32.substr(1)},
           {"ed25519 bytes under the secp256k1 URL", "/halvoro.crypto.secp256k1.PubKey", "\x0a\x20" + k32},
           {"ed25519, a cut record", "/halvoro.crypto.ed25519.PubKey", "\x0a\x20" + k32.substr(1)},
           {"an unregistered URL", "/halvoro.crypto.none.PubKey", "\x0a\x20" + k32},
       }) {
    SCOPED_TRACE(c.what);
    // The URL and value are changed on the message and not on the validator, so forms that no key
    // object could produce still reach the decoder.
    auto p = ValidatorAt(f, Addr('c'), math::NewInt(M)).ToProto();
    p.mutable_consensus_pubkey()->set_type_url(c.url);
    p.mutable_consensus_pubkey()->set_value(c.value);
    const std::string bytes = p.SerializeAsString();
    // Writing straight to the store goes around the keeper's own encoding. Each round replaces the
    // bytes under the same operator key, so a decoded copy kept from the round before must not
    // answer for the new bytes.
    f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetValidatorKey(Addr('c')), bytes);
    const auto got = f.keeper->GetValidator(f.ctx, Addr('c'));
    // The table does not say which cases fail. The generic decode of the same bytes decides that,
    // and the keeper's read has to agree with it both in outcome and in error text.
    const auto want = st::UnmarshalValidator(f.cdc, bytes);
    ASSERT_EQ(got.has_value(), want.has_value());
    // The check without the conversion agrees.
    const errors::Error checked = internal::ValidatorMessageError(f.cdc, p);
    EXPECT_EQ(checked.Message(), want ? "" : want.error().Message());
    if (!want) {
      EXPECT_EQ(got.error().Message(), want.error().Message());
      continue;
    }
    const auto& a = *got->ConsensusPubkey;
    const auto& b = *want->ConsensusPubkey;
    EXPECT_EQ(a.TypeUrl, b.TypeUrl);
    EXPECT_EQ(a.Value, b.Value);
    EXPECT_EQ(a.GetCompat(), b.GetCompat());
    // The cached value is the unpacked key object. The two decodes make separate objects, so they
    // are compared by type and bytes instead of by pointer.
    const auto ka = std::dynamic_pointer_cast<const framework::types::PubKey>(a.GetCachedValue());
    const auto kb = std::dynamic_pointer_cast<const framework::types::PubKey>(b.GetCachedValue());
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(ka->Type(), kb->Type());
    EXPECT_EQ(ka->Bytes(), kb->Bytes());
    EXPECT_TRUE(got->Equal(*want));
  }
  // A registry that does not know the key's type refuses it the same way.
  codec::ProtoCodec bare{codec::types::NewInterfaceRegistry()};
  // The internal functions are called directly here because the fixture's keeper is bound to a
  // codec that knows the key types. With an empty registry, the shortcut for common keys must not
  // accept what the generic decode refuses.
  auto p = ValidatorAt(f, Addr('c'), math::NewInt(M)).ToProto();
  const auto got = internal::ValidatorFromMessage(bare, p);
  const auto want = st::UnmarshalValidator(bare, p.SerializeAsString());
  ASSERT_FALSE(want);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), want.error().Message());
  EXPECT_EQ(internal::ValidatorMessageError(bare, p).Message(), want.error().Message());
}

// IsValidatorJailed checks the record without building it: every record the
// conversion refuses gives the same error, the first bad field first.
TEST(ValidatorStore, JailedFlagReadsFailAsTheRecordReadFails) {
  Fixture f;
  const st::Validator v = ValidatorAt(f, Addr('c'), math::NewInt(M));
  // This writes the consensus-address entry and no record. The loop below puts the record bytes in
  // place itself, and one index entry serves all rounds because the operator and the key stay the
  // same.
  ASSERT_FALSE(f.keeper->SetValidatorByConsAddr(f.ctx, v));
  const Bytes cons = *v.GetConsAddr();
  using Msg = halvoro::staking::v1beta1::Validator;
  struct Case {
    const char* what;
    // The edit works on the wire message, where the number fields are plain strings and can hold
    // text that the typed record could not.
    std::function<void(Msg&)> spoil;
  };
  for (const Case& c : std::vector<Case>{
           {"sound", [](Msg&) {}},
           {"jailed", [](Msg& m) { m.set_jailed(true); }},
           {"tokens", [](Msg& m) { m.set_tokens("12x"); }},
           {"delegator shares", [](Msg& m) { m.set_delegator_shares("1.5"); }},
           {"commission rate", [](Msg& m) { m.mutable_commission()->mutable_commission_rates()->set_rate("r"); }},
           {"max rate", [](Msg& m) { m.mutable_commission()->mutable_commission_rates()->set_max_rate("r"); }},
           {"max change rate",
            [](Msg& m) { m.mutable_commission()->mutable_commission_rates()->set_max_change_rate("r"); }},
           {"min self delegation", [](Msg& m) { m.set_min_self_delegation("-"); }},
           {"tokens and min self delegation",
            [](Msg& m) {
              // Spoiling two fields at once shows which error is reported. The order of these two
              // calls has no effect, since the reader meets the fields of the finished message in
              // its own order.
              m.set_min_self_delegation("-");
              m.set_tokens("t");
            }},
           {"no key", [](Msg& m) { m.clear_consensus_pubkey(); }},
           {"undecodable record", [](Msg&) {}},
       }) {
    SCOPED_TRACE(c.what);
    Msg p = v.ToProto();
    c.spoil(p);
    // A lone 0xff cannot be parsed: its high bit says that another byte of the varint follows, and
    // there is none. Wrapping the name in a std::string makes the comparison one of text, not of
    // pointers.
    const std::string bytes = std::string(c.what) == "undecodable record" ? "\xff" : p.SerializeAsString();
    f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Set(st::GetValidatorKey(Addr('c')), bytes);
    // The full read is the reference. It goes through the same consensus-address entry and the
    // same bytes, so a difference from the flag read can come from the record check alone.
    const auto want = f.keeper->GetValidatorByConsAddr(f.ctx, cons);
    const auto got = f.keeper->IsValidatorJailed(f.ctx, cons);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*got, want->Jailed);
    } else {
      EXPECT_EQ(got.error().Message(), want.error().Message());
    }
  }
}

// Reads of one stored record are kept decoded: each read is still a record
// of its own, a new write is seen at once, and a read under another unpack
// budget decodes as that budget does.
TEST(ValidatorStore, RepeatedReadsAreOwnCopiesOfTheStoredBytes) {
  Fixture f;
  const auto v = f.NewVal('c', 3000000, st::Bonded);
  auto first = f.keeper->GetValidator(f.ctx, Addr('c'));
  ASSERT_TRUE(first);
  // The changes cover a field behind Mut(), a plain field and a vector. If a read handed out the
  // kept record itself, or shared parts of it, one of them would show up in the second read.
  first->Description.Mut().Moniker = "changed";
  first->Tokens = math::NewInt(1);
  first->UnbondingIds.push_back(7);
  const auto second = f.keeper->GetValidator(f.ctx, Addr('c'));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Equal(v));
  EXPECT_EQ(second->Description->Moniker, "vc");

  // The second write puts the first bytes back. The read after it must give the unjailed record
  // again, so a kept decode has to follow the stored bytes and not the order in which they were
  // written.
  auto jailed = v;
  jailed.Jailed = true;
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, jailed));
  EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('c')).value().Jailed);
  ASSERT_FALSE(f.keeper->SetValidator(f.ctx, v));
  EXPECT_FALSE(f.keeper->GetValidator(f.ctx, Addr('c')).value().Jailed);

  const auto bytes = f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Get(st::GetValidatorKey(Addr('c')));
  ASSERT_TRUE(bytes);
  // The budget is shared by the whole process, so the old value is held and put back. By now these
  // same bytes have been read under the normal budget. With the budget at 0, a kept decode from
  // that read must not be returned if a fresh decode would fail.
  const int calls = codec::types::MaxUnpackAnySubCalls.exchange(0);
  const auto got = f.keeper->GetValidator(f.ctx, Addr('c'));
  const auto want = st::UnmarshalValidator(f.cdc, *bytes);
  // The budget is restored before the first assertion, because an ASSERT that fails returns from
  // the test and would leave later tests with a budget of 0.
  codec::types::MaxUnpackAnySubCalls.store(calls);
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) {
    EXPECT_EQ(got.error().Message(), want.error().Message());
  }
}

TEST(ValidatorStore, WritesRefuseWhatCannotBeKeyed) {
  Fixture f;
  // The record is built without being stored, so the store holds nothing of it and a partial write
  // by one of the cases would be visible.
  auto bad = f.NewVal('v', M, st::Bonded, /*store=*/false);
  bad.OperatorAddress.Mut() = "halvorovaloper1nonsense";
  struct Case {
    const char* name;
    std::function<errors::Error(const st::Validator&)> write;
  };
  const std::vector<Case> cases = {
      {"SetValidator", [&](const st::Validator& v) { return f.keeper->SetValidator(f.ctx, v); }},
      {"SetValidatorByConsAddr", [&](const st::Validator& v) { return f.keeper->SetValidatorByConsAddr(f.ctx, v); }},
      {"SetValidatorByPowerIndex",
       [&](const st::Validator& v) { return f.keeper->SetValidatorByPowerIndex(f.ctx, v); }},
      {"SetNewValidatorByPowerIndex",
       [&](const st::Validator& v) { return f.keeper->SetNewValidatorByPowerIndex(f.ctx, v); }},
  };
  // A fresh fixture holds the parameters alone. Comparing the complete key list after each refused
  // write shows that the address is checked before anything is written.
  const std::vector<Bytes> params_only = f.Keys();
  for (const auto& c : cases) {
    EXPECT_TRUE(c.write(bad)) << c.name;
    EXPECT_EQ(f.Keys(), params_only) << c.name;
  }
  // The key builder itself cannot return the error: deleting panics with it.
  EXPECT_NE(PanicText([&] { (void)f.keeper->DeleteValidatorByPowerIndex(f.ctx, bad); }), "no panic");

  // A consensus key that is not a public key.
  auto keyless = f.NewVal('w', M, st::Bonded, /*store=*/false);
  // An empty Any carries no unpacked key, hence the nil in the message. The operator address of
  // this record is good, so the refusal comes from the consensus key.
  keyless.ConsensusPubkey = codec::types::Any();
  auto err = f.keeper->SetValidatorByConsAddr(f.ctx, keyless);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "expecting cryptotypes.PubKey, got <nil>: invalid type");
  EXPECT_EQ(f.Keys(), params_only);
}

// An empty address is not refused by these two key builders. It gives the bare prefix, so reading
// or writing with it touches a real store key that belongs to no operator.
TEST(ValidatorStore, EmptyOperatorAddressKeysAreThePrefixAlone) {
  Fixture f;
  EXPECT_EQ(st::GetValidatorKey(""), Bytes("\x21"));
  EXPECT_EQ(st::GetLastValidatorPowerKey(""), Bytes("\x11"));
  const auto v = f.NewVal('v', M, st::Bonded, /*store=*/false);
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // The record is placed under the bare prefix by hand. The read returns it although its own
  // operator address differs, so a lookup does not compare the key with the address inside the
  // record.
  store->Set(Bytes("\x21"), st::MustMarshalValidator(v));
  auto got = f.keeper->GetValidator(f.ctx, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->OperatorAddress, *v.OperatorAddress);
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, "", 4));
  // The stored value is a protobuf message: 0x08 is the tag of field 1 as a varint, and 0x04 is
  // the power.
  EXPECT_EQ(*store->Get(Bytes("\x11")), Bytes("\x08\x04"));
}

// The records are created as c, a, b and come back as a, b, c, because the listing follows the
// byte order of the store keys and not the order of creation.
TEST(ValidatorStore, ListingsInOperatorOrder) {
  Fixture f;
  f.NewVal('c', M);
  f.NewVal('a', M);
  f.NewVal('b', M);
  struct Case {
    uint32_t max;
    std::vector<std::string> monikers;
  };
  // The limit is a ceiling: 0 gives an empty list without an error, 1 stops after the smallest
  // address, and 7 returns the three that exist.
  for (const auto& c : std::vector<Case>{{0, {}}, {1, {"va"}}, {3, {"va", "vb", "vc"}}, {7, {"va", "vb", "vc"}}}) {
    auto got = f.keeper->GetValidators(f.ctx, c.max);
    ASSERT_TRUE(got) << c.max;
    std::vector<std::string> monikers;
    for (const auto& v : *got) monikers.push_back(v.GetMoniker());
    EXPECT_EQ(monikers, c.monikers) << c.max;
    // For small limits the room is reserved up front, even when fewer records exist: at limit 7
    // the list holds three but has space for seven. For very large limits the reservation is
    // capped, which the last test checks.
    EXPECT_GE(got->capacity(), c.max) << c.max;
  }
  auto all = f.keeper->GetAllValidators(f.ctx);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].GetMoniker(), "vc");
  // Decoded records carry their key unpacked.
  EXPECT_TRUE((*all)[0].ConsPubKey());
}

TEST(ValidatorStore, JailOnceLeavesThePowerIndex) {
  Fixture f;
  const auto v = f.NewVal('v', 2000000, st::Bonded);
  // One call does both halves of jailing: it stores the flag and takes out the power entry. A
  // jailed validator thus drops out of the walk by power while its record remains.
  ASSERT_FALSE(f.keeper->jailValidator(f.ctx, v));
  EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('v'))->Jailed);
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  // The record is read again so that it carries the flag; v is still the unjailed copy. The text
  // is matched in part because the printed validator follows it.
  auto err = f.keeper->jailValidator(f.ctx, *f.keeper->GetValidator(f.ctx, Addr('v')));
  EXPECT_TRUE(errors::Is(err, st::ErrValidatorJailed));
  EXPECT_NE(err.Message().find("cannot jail already jailed validator, validator: "), std::string::npos);
}

// The queue keeps one entry for each pair of time and height, holding a list of operator
// addresses. Two validators with time 500 and height 7 therefore share one key.
TEST(ValidatorStore, UnbondingQueueSlices) {
  Fixture f;
  auto a = f.NewVal('a', 0, st::Unbonding);
  auto b = f.NewVal('b', 0, st::Unbonding);
  a.UnbondingTime = b.UnbondingTime = core::Time::Unix(500, 0);
  a.UnbondingHeight = b.UnbondingHeight = 7;
  ASSERT_FALSE(f.keeper->InsertUnbondingValidatorQueue(f.ctx, a));
  ASSERT_FALSE(f.keeper->InsertUnbondingValidatorQueue(f.ctx, b));
  const Bytes key = st::GetValidatorQueueKey(a.UnbondingTime, 7);
  EXPECT_EQ(f.Keys(st::ValidatorQueueKey), std::vector<Bytes>{key});
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  st::ValAddresses got;
  ASSERT_TRUE(got.ParseFromString(*store->Get(key)));
  EXPECT_EQ(got.addresses_size(), 2);
  // An insert appends to the list already stored, so b comes second. Overwriting the entry would
  // lose a, which would then not be found when the time is reached.
  EXPECT_EQ(got.addresses(1), *b.OperatorAddress);
  // While other addresses remain, a deletion rewrites the list without the one removed. The entry
  // itself goes with the last address, so the queue holds no empty lists.
  ASSERT_FALSE(f.keeper->DeleteValidatorQueue(f.ctx, a));
  // Parsing into the same message is sound because ParseFromString clears it first; the addresses
  // of the earlier read do not add to the count.
  ASSERT_TRUE(got.ParseFromString(*store->Get(key)));
  EXPECT_EQ(got.addresses_size(), 1);
  ASSERT_FALSE(f.keeper->DeleteValidatorQueue(f.ctx, b));
  EXPECT_TRUE(f.Keys(st::ValidatorQueueKey).empty());
}

// ---- the power index ----

// From tests/oracles/staking_power_index_vectors.py (struct and a byte-wise
// XOR): operator hex, tokens, the power-index key hex.
struct PowerVector {
  const char* name;
  const char* op;
  const char* tokens;
  const char* key;
};
// A key is the prefix 23, the power in eight big-endian bytes, the address length, and the address
// with its bits inverted. For a20_p3, 3000000 tokens give power 3, 0x14 is a length of 20, and
// 0x11 becomes 0xee. For b20_p3, 3999999 tokens also give 3, as the remainder is dropped.
const PowerVector kPowerVectors[] = {
    {"a20_p3", "1111111111111111111111111111111111111111", "3000000",
     "23000000000000000314eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
    {"b20_p3", "2222222222222222222222222222222222222222", "3999999",
     "23000000000000000314dddddddddddddddddddddddddddddddddddddddd"},
    {"c32_p3", "0505050505050505050505050505050505050505050505050505050505050505", "3000000",
     "23000000000000000320fafafafafafafafafafafafafafafafafafafafafafafafafafafafafafafafa"},
    {"d20_p0", "0101010101010101010101010101010101010101", "999999",
     "23000000000000000014fefefefefefefefefefefefefefefefefefefefe"},
    {"e20_p0", "0000000000000000000000000000000000000000", "0",
     "23000000000000000014ffffffffffffffffffffffffffffffffffffffff"},
    {"f20_big", "000102030405060708090a0b0c0d0e0f10111213", "9223372036854775807000000",
     "237fffffffffffffff14fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedec"},
    {"g1_p7", "ab", "7000000", "2300000000000000070154"},
    {"h20_p1", "00ff10ee20dd30cc40bb50aa60997088807790aa", "1234567",
     "23000000000000000114ff00ef11df22cf33bf44af559f668f777f886f55"},
};
// The oracle's walk: highest power, then the longer address, then the
// bytewise smaller one.
const std::vector<std::string> kPowerWalk = {"f20_big", "g1_p7",  "c32_p3", "a20_p3",
                                             "b20_p3",  "h20_p1", "e20_p0", "d20_p0"};

// The walk goes from the largest key down, so the key layout alone decides the order. At power 3,
// length 0x20 sorts above 0x14, which puts c32 before a20. Inverting the address makes the smaller
// one sort higher: a20 turns into ee bytes and b20 into dd, so a20 comes first.
TEST(ValidatorPowerIndex, KeysAndWalkOrderMatchIndependentVectors) {
  Fixture f;
  std::map<Bytes, std::string> name_of;
  for (const auto& vec : kPowerVectors) {
    const Bytes op = *core::HexDecode(vec.op);
    name_of[op] = vec.name;
    // Only index entries are written here, no records. That is enough for the raw iterator, which
    // reads the index alone, whereas GetBondedValidatorsByPower would panic on the missing
    // records.
    ASSERT_FALSE(f.keeper->SetValidatorByPowerIndex(f.ctx, ValidatorAt(f, op, TokensOf(vec.tokens)))) << vec.name;
    auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
    auto got = store->Get(*core::HexDecode(vec.key));
    ASSERT_TRUE(got.has_value()) << vec.name << " key " << vec.key << " not written";
    // The value repeats the operator address in plain form, so a walk can find the record without
    // inverting the bytes in the key.
    EXPECT_EQ(*got, op) << vec.name;
  }
  // An equal count shows that no two vectors fell on the same key and that no write left a second
  // entry.
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), std::size(kPowerVectors));

  auto it = f.keeper->ValidatorsPowerStoreIterator(f.ctx);
  ASSERT_TRUE(it);
  std::vector<std::string> walk;
  for (; (*it)->Valid(); (*it)->Next()) walk.push_back(name_of[Bytes(*(*it)->Value())]);
  EXPECT_EQ(walk, kPowerWalk);
}

// The key has room for an int64 power, so the largest is 2^63 - 1. Tokens of
// 9223372036854775807999999 still fit, since division by 1000000 drops the remainder and gives
// 9223372036854775807. One more token makes the power 2^63, and the conversion panics before
// anything is written.
TEST(ValidatorPowerIndex, TokensPastInt64PowerPanic) {
  Fixture f;
  // (2^63) × 10^6: one power unit past the largest key.
  const auto v = ValidatorAt(f, Addr('v'), TokensOf("9223372036854775808000000"));
  EXPECT_EQ(PanicText([&] { (void)f.keeper->SetValidatorByPowerIndex(f.ctx, v); }), "Int64() out of bound");
  // The power is always tokens / 1000000, whatever the parameters say.
  EXPECT_EQ(PowerIndexKeyOf(f, ValidatorAt(f, Addr('v'), TokensOf("9223372036854775807999999"))).substr(1, 8),
            Bytes("\x7f\xff\xff\xff\xff\xff\xff\xff"));
}

TEST(ValidatorPowerIndex, JailingKeepsNoEntryAndUnjailingRestoresTheKey) {
  Fixture f;
  const auto v = f.NewVal('v', 5 * M, st::Bonded);
  const std::vector<Bytes> before = f.Keys(st::ValidatorsByPowerIndexKey);
  ASSERT_EQ(before, std::vector<Bytes>{PowerIndexKeyOf(f, v)});

  auto jailed = v;
  jailed.Jailed = true;
  // The key does not depend on the jailed flag, so the jailed copy finds the entry written for the
  // unjailed record. The order in which a caller sets the flag and deletes the entry does not
  // matter.
  ASSERT_FALSE(f.keeper->DeleteValidatorByPowerIndex(f.ctx, jailed));  // jailed or not
  // For a jailed validator this write does nothing and reports no error, which lets callers
  // re-index without testing the flag themselves.
  ASSERT_FALSE(f.keeper->SetValidatorByPowerIndex(f.ctx, jailed));
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());

  auto unjailed = jailed;
  unjailed.Jailed = false;
  ASSERT_FALSE(f.keeper->SetValidatorByPowerIndex(f.ctx, unjailed));
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), before);

  // A validator just created is indexed whatever its flag.
  ASSERT_FALSE(f.keeper->DeleteValidatorByPowerIndex(f.ctx, v));
  // This variant does not look at the flag. It suits a validator at creation; used on one that was
  // jailed later, it would put it back into the walk.
  ASSERT_FALSE(f.keeper->SetNewValidatorByPowerIndex(f.ctx, jailed));
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), before);
}

// The index key holds the power, so a change of tokens must delete the old entry before the new
// one is written. Each case checks the returned record, the stored record and the index together,
// because the three must agree after the call.
TEST(ValidatorPowerIndex, TokenChangesMoveTheEntry) {
  struct Case {
    const char* name;
    bool jailed;
    std::function<errors::Result<st::Validator>(Fixture&, const st::Validator&)> change;
    int64_t want_tokens;
    const char* want_shares;
  };
  const std::vector<Case> cases = {
      {"add", false,
       [](Fixture& f, const st::Validator& v) -> errors::Result<st::Validator> {
         auto r = f.keeper->AddValidatorTokensAndShares(f.ctx, v, math::NewInt(M));
         if (!r) return errors::Fail(r.error());
         EXPECT_EQ(r->second.String(), "500000.000000000000000000");  // at the record's 2:1 rate
         return r->first;
       },
       5 * M, "2500000.000000000000000000"},
      {"remove shares", false,
       [](Fixture& f, const st::Validator& v) -> errors::Result<st::Validator> {
         auto r = f.keeper->RemoveValidatorTokensAndShares(f.ctx, v, math::LegacyNewDec(M));
         if (!r) return errors::Fail(r.error());
         EXPECT_EQ(r->second.Int64(), 2 * M);
         return r->first;
       },
       2 * M, "1000000.000000000000000000"},
      {"remove tokens", false,
       [](Fixture& f, const st::Validator& v) { return f.keeper->RemoveValidatorTokens(f.ctx, v, math::NewInt(3 * M)); },
       M, "2000000.000000000000000000"},
      {"add while jailed", true,
       [](Fixture& f, const st::Validator& v) -> errors::Result<st::Validator> {
         auto r = f.keeper->AddValidatorTokensAndShares(f.ctx, v, math::NewInt(M));
         if (!r) return errors::Fail(r.error());
         return r->first;
       },
       5 * M, "2500000.000000000000000000"},
      {"remove tokens while jailed", true,
       [](Fixture& f, const st::Validator& v) { return f.keeper->RemoveValidatorTokens(f.ctx, v, math::NewInt(M)); },
       3 * M, "2000000.000000000000000000"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto v = f.NewVal('v', 4 * M, st::Bonded, /*store=*/false);
    // With 4000000 tokens and 2000000 shares, a token is worth half a share. Adding 1000000 tokens
    // issues 500000 shares, and removing 1000000 shares pays out 2000000 tokens. Removing tokens
    // alone leaves the shares as they were, so each share is then worth less. A one-to-one rate
    // would hide a mix-up of tokens and shares.
    v.DelegatorShares = math::LegacyNewDec(2 * M);
    f.Store(v);
    v.Jailed = c.jailed;  // the entry of the unjailed record is still there: it goes too
    auto changed = c.change(f, v);
    ASSERT_TRUE(changed) << c.name;
    EXPECT_EQ(changed->Tokens.Int64(), c.want_tokens) << c.name;
    EXPECT_EQ(changed->DelegatorShares.String(), c.want_shares) << c.name;
    EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('v'))->Equal(*changed)) << c.name;
    // A jailed validator still has its tokens changed, but its new entry is not written. The entry
    // stored before the flag was set must be gone as well, so the index ends up empty.
    const std::vector<Bytes> want = c.jailed ? std::vector<Bytes>{} : std::vector<Bytes>{PowerIndexKeyOf(f, *changed)};
    EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey), want) << c.name;
  }

  // The entry taken out is the one of the record as passed in.
  Fixture f;
  const auto v = f.NewVal('v', 4 * M, st::Bonded);
  // The stale copy claims 9000000 tokens, so the deletion aims at the key of power 9, which does
  // not exist, and this is no error. The entry of power 4 stays, and a new one of power 10 is
  // added. Callers must therefore pass the record just as it is stored, or the index is left with
  // two entries for one operator.
  auto stale = v;
  stale.Tokens = math::NewInt(9 * M);
  ASSERT_TRUE(f.keeper->AddValidatorTokensAndShares(f.ctx, stale, math::NewInt(M)));
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), 2u);
  // The record passed in holds 4000000 tokens, so taking 5000000 would go below zero. That case
  // and a negative amount panic instead of returning an error, so a caller must check the amount
  // first.
  EXPECT_NE(PanicText([&] { (void)f.keeper->RemoveValidatorTokens(f.ctx, v, math::NewInt(5 * M)); }), "no panic");
  EXPECT_NE(PanicText([&] { (void)f.keeper->RemoveValidatorTokens(f.ctx, v, math::NewInt(-1)); }), "no panic");
}

TEST(ValidatorPowerIndex, BondedByPowerTakesBondedFromTheTop) {
  Fixture f;
  Params p = *f.keeper->GetParams(f.ctx);
  // The limit counts validators returned, not entries visited. The walk passes a and c over for
  // their status, collects b, d and e, and stops at three before it gets to g. Between e and g,
  // both of power 0, the smaller address comes first.
  p.set_max_validators(3);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  f.NewVal('a', 9 * M, st::Unbonding);  // skipped, does not count
  f.NewVal('b', 8 * M, st::Bonded);
  f.NewVal('c', 7 * M, st::Unbonded);
  f.NewVal('d', 6 * M, st::Bonded);
  f.NewVal('e', 0, st::Bonded);  // power 0 still walks
  f.NewVal('g', 0, st::Bonded);  // beyond the limit
  auto got = f.keeper->GetBondedValidatorsByPower(f.ctx);
  ASSERT_TRUE(got);
  std::vector<std::string> monikers;
  for (const auto& v : *got) monikers.push_back(v.GetMoniker());
  EXPECT_EQ(monikers, (std::vector<std::string>{"vb", "vd", "ve"}));
  EXPECT_TRUE((*got)[0].ConsPubKey());

  // An index entry without its record.
  f.ctx.MultiStore()->GetKVStore(f.stakingKey)->Delete(st::GetValidatorKey(Addr('b')));
  EXPECT_EQ(PanicText([&] { (void)f.keeper->GetBondedValidatorsByPower(f.ctx); }),
            "validator record not found for address: " + core::HexUpper(Addr('b')) + "\n");
}

// The walk skips records of other statuses without decoding them; the
// status it goes by is the one a full decode gives.
TEST(ValidatorPowerIndex, BondedByPowerReadsTheStatusAsADecodeDoes) {
  Fixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  // A repeated field 4: the last occurrence counts.
  const auto x = f.NewVal('x', 5 * M, st::Bonded);
  // The two bytes are field 4 as a varint, since 0x20 is 4 shifted left by three bits, and they
  // land behind the status already in the record. The value 1 takes x out of the bonded set, and
  // the 3 appended to y makes it bonded. Reading the first occurrence would select x in place of
  // y.
  store->Set(st::GetValidatorKey(Addr('x')), st::MustMarshalValidator(x) + "\x20\x01");
  const auto y = f.NewVal('y', 4 * M, st::Unbonded);
  store->Set(st::GetValidatorKey(Addr('y')), st::MustMarshalValidator(y) + "\x20\x03");
  auto got = f.keeper->GetBondedValidatorsByPower(f.ctx);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at(0).GetMoniker(), "vy");
  EXPECT_EQ(got->at(0).Status, st::Bonded);
  // A record cut inside a field is no record, whatever its status says.
  const auto z = f.NewVal('z', 6 * M, st::Unbonding);
  // A lone tag has no value behind it, so the record does not parse. Its status is unbonding, and
  // going by that alone would skip it; the walk must still check that the whole record is well
  // formed. With the highest power, z is met first, and the panic is the same as for an absent
  // record.
  store->Set(st::GetValidatorKey(Addr('z')), st::MustMarshalValidator(z) + "\x20");
  EXPECT_EQ(PanicText([&] { (void)f.keeper->GetBondedValidatorsByPower(f.ctx); }),
            "validator record not found for address: " + core::HexUpper(Addr('z')) + "\n");
}

// An open iterator keeps to the entries as they were when it was made. Code that walks the index
// may therefore change validators on the way without skipping or repeating any, but it will also
// meet entries that are already deleted.
TEST(ValidatorPowerIndex, WritesDuringAWalkAreNotSeenByIt) {
  Fixture f;
  f.NewVal('a', 3 * M, st::Bonded);
  f.NewVal('b', 2 * M, st::Bonded);
  f.NewVal('c', 1 * M, st::Bonded);
  auto it = f.keeper->ValidatorsPowerStoreIterator(f.ctx);
  ASSERT_TRUE(it);
  std::vector<Bytes> walked;
  for (; (*it)->Valid(); (*it)->Next()) {
    walked.emplace_back(*(*it)->Value());
    if (walked.size() == 1) {
      // A new entry below the cursor and the removal of one ahead of it.
      f.NewVal('z', M / 2, st::Bonded);
      // The record of b is read from the store so that its tokens give the right key. The walk
      // still returns b afterwards, while the final count covers the live index. The entry of z
      // has power 0, as 500000 tokens make less than one unit.
      ASSERT_FALSE(f.keeper->DeleteValidatorByPowerIndex(f.ctx, *f.keeper->GetValidator(f.ctx, Addr('b'))));
    }
  }
  EXPECT_EQ(walked, (std::vector<Bytes>{Addr('a'), Addr('b'), Addr('c')}));
  EXPECT_EQ(f.Keys(st::ValidatorsByPowerIndexKey).size(), 3u);  // a, c, z
}

// ---- commission ----

TEST(ValidatorCommission, ChecksInOrderAndStoresNothing) {
  const core::Time updated = core::Time::Unix(100000, 0);
  // Starting from an int64 matters: 24 * 3600 * 1000000000 is 86400000000000, which overflows a
  // 32-bit int.
  const int64_t day = int64_t{24} * 3600 * 1000000000;
  struct Case {
    const char* name;
    int64_t since_ns;
    const char* rate;
    const char* min_rate;
    uint32_t code;  // 0: passes; 1: the plain minimum-rate error
    std::string text;
  };
  // Every case starts from rate 0.1, maximum 0.5 and largest change 0.1. A new rate of 0.21 rises
  // by 0.11 and is refused, while 0.2 rises by exactly 0.1 and passes. Some cases break two rules
  // to fix the order of the checks: -1 within the 24 hours reports the time, and 0.51 reports the
  // maximum rate although its rise is too large as well.
  const std::vector<Case> cases = {
      {"exactly 24 h", day, "0.15", "0", 0, ""},
      {"24 h less 1 ns", day - 1, "0.15", "0", 12, "commission cannot be changed more than once in 24h"},
      {"time before rate", day - 1, "-1", "0", 12, "commission cannot be changed more than once in 24h"},
      {"negative", day, "-0.01", "0", 9, "commission must be positive"},
      {"above max rate", day, "0.51", "0", 11, "commission cannot be more than the max rate"},
      {"rise past max change", day, "0.21", "0", 15, "commission cannot be changed more than max change rate"},
      {"rise of max change", day, "0.2", "0", 0, ""},
      {"any decrease", day, "0", "0", 0, ""},
      {"below minimum", day, "0.05", "0.06", 1,
       "cannot set validator commission to less than minimum rate of 0.060000000000000000"},
      {"at minimum", day, "0.06", "0.06", 0, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    Params p = *f.keeper->GetParams(f.ctx);
    SetMinCommissionRate(p, math::LegacyMustNewDecFromStr(c.min_rate));
    ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
    auto v = f.NewVal('v', M, st::Bonded, /*store=*/false);
    v.Commission = st::Commission{st::NewCommissionRates(math::LegacyMustNewDecFromStr("0.1"),
                                                         math::LegacyMustNewDecFromStr("0.5"),
                                                         math::LegacyMustNewDecFromStr("0.1")),
                                  updated};
    f.Store(v);
    // The nanoseconds are split into seconds and a remainder. One nanosecond less than a day is
    // 86399 seconds and 999999999 ns, so the block time is just short of 186400 seconds.
    const core::Time now = core::Time::Unix(updated.UnixSeconds() + c.since_ns / 1000000000, c.since_ns % 1000000000);
    const Context ctx = f.ctx.WithBlockTime(now);
    auto got = f.keeper->UpdateValidatorCommission(ctx, v, math::LegacyMustNewDecFromStr(c.rate));
    if (c.code == 0) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_TRUE(got->CommissionRates.Rate.Equal(math::LegacyMustNewDecFromStr(c.rate))) << c.name;
      EXPECT_EQ(got->UpdateTime, now) << c.name;
      EXPECT_EQ(got->CommissionRates.MaxRate.String(), "0.500000000000000000") << c.name;
      EXPECT_EQ(got->CommissionRates.MaxChangeRate.String(), "0.100000000000000000") << c.name;
    } else if (c.code == 1) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.text) << c.name;
      // The minimum-rate error carries no staking code, so callers cannot tell it apart by code as
      // they can the others.
      EXPECT_FALSE(errors::ACIInfo(got.error(), false).codespace == "staking") << c.name;
    } else {
      ExpectStakingError(got.error(), c.code, c.text);
    }
    // The stored commission is unchanged in the passing cases too. The method returns the new
    // commission, and its caller has to put it on the validator and store the record.
    EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('v'))->Commission == *v.Commission) << c.name;
  }
}

// ---- removal ----

// Passes every call through and notes the keys deleted.
class DeleteLog final : public testutil::PassThroughStore {
 public:
  DeleteLog(std::shared_ptr<::core::store::KVStore> inner, std::vector<Bytes>* deleted)
      : PassThroughStore(std::move(inner)), deleted_(deleted) {}
  errors::Error Delete(BytesView k) override {
    // The key is noted before the call goes on, so the log shows the order in which deletions were
    // asked for, whether or not the inner store reports an error.
    deleted_->emplace_back(k);
    return PassThroughStore::Delete(k);
  }

 private:
  std::vector<Bytes>* deleted_;
};

class DeleteLogService final : public ::core::store::KVStoreService {
 public:
  explicit DeleteLogService(std::shared_ptr<const ::core::store::KVStoreService> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<::core::store::KVStore> OpenKVStore(const core::RequestContext& ctx) const override {
    // Each opened store is a new wrapper, but all of them write to the one list of this service.
    // They hold a plain pointer to it, so the service must outlive the stores it has opened.
    return std::make_shared<DeleteLog>(inner_->OpenKVStore(ctx), &deleted);
  }
  // The list is mutable because OpenKVStore is const and still has to hand out a pointer through
  // which it is filled.
  mutable std::vector<Bytes> deleted;

 private:
  std::shared_ptr<const ::core::store::KVStoreService> inner_;
};

TEST(ValidatorRemoval, GuardsThenDeletesThreeEntriesInOrder) {
  Fixture f;
  // The logging service wraps the real one for the same store key. The second keeper and the
  // fixture's keeper thus work on the same data, but the log holds the deletions of k alone, and
  // setup through f.keeper stays out of it.
  auto service = std::make_shared<DeleteLogService>(runtime::services::NewKVStoreService(f.stakingKey));
  Keeper k(f.cdc, service, f.accounts, f.bank, testutil::kAuthority, f.valCodec, f.consCodec);
  auto rec = std::make_shared<testutil::RecHooks>();
  k.SetHooks(rec);

  // Absent: nothing at all happens.
  ASSERT_FALSE(k.RemoveValidator(f.ctx, Addr('n')));
  EXPECT_TRUE(service->deleted.empty());
  EXPECT_TRUE(rec->events.empty());

  struct Case {
    st::BondStatus status;
    int64_t tokens;
    std::string want;
  };
  // The status is checked before the tokens: an unbonding validator with 5 tokens gets the status
  // error, and the token error appears only once the status is unbonded.
  for (const auto& c : std::vector<Case>{
           {st::Bonded, 0, "cannot call RemoveValidator on bonded or unbonding validators: failed to remove validator"},
           {st::Unbonding, 0,
            "cannot call RemoveValidator on bonded or unbonding validators: failed to remove validator"},
           {st::Unbonding, 5, "cannot call RemoveValidator on bonded or unbonding validators: failed to remove validator"},
           {st::Unbonded, 5, "attempting to remove a validator which still contains tokens: failed to remove validator"},
       }) {
    // Each round overwrites the same three keys. Balances of 0 and 5 both give power 0, so the
    // power-index key does not change between rounds and no stray entry is left to upset the count
    // below.
    f.NewVal('v', c.tokens, c.status);
    ExpectStakingError(k.RemoveValidator(f.ctx, Addr('v')), 8, c.want);
    EXPECT_TRUE(f.keeper->GetValidator(f.ctx, Addr('v')));
    EXPECT_TRUE(service->deleted.empty());
  }

  const auto v = f.NewVal('v', 0, st::Unbonded);
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('v'), 3));
  ASSERT_FALSE(f.keeper->SetDelegation(f.ctx, f.Del('d', 'v', 10)));
  // The count is taken after the last power and the delegation are stored. It allows for exactly
  // three removals: the record, its consensus-address entry and its power entry.
  const size_t others = f.Keys().size() - 3;
  ASSERT_FALSE(k.RemoveValidator(f.ctx, Addr('v')));
  const Bytes cons = *v.GetConsAddr();
  // The record goes first, yet the other two keys are derived from its contents, so the removal
  // has to work from a copy read before the deletion.
  EXPECT_EQ(service->deleted, (std::vector<Bytes>{st::GetValidatorKey(Addr('v')), st::GetValidatorByConsAddrKey(cons),
                                                  PowerIndexKeyOf(f, v)}));
  EXPECT_TRUE(f.Keys(st::ValidatorsKey).empty());
  EXPECT_TRUE(f.Keys(st::ValidatorsByConsAddrKey).empty());
  EXPECT_TRUE(f.Keys(st::ValidatorsByPowerIndexKey).empty());
  // The last power and the delegation stay.
  EXPECT_EQ(f.Keys().size(), others);
  EXPECT_EQ(f.keeper->GetLastValidatorPower(f.ctx, Addr('v')).value(), 3);
  EXPECT_TRUE(f.keeper->GetDelegation(f.ctx, Addr('d'), Addr('v')));
  // One event in total shows that the refused removals above called no hook. The hook gets the
  // addresses as arguments, since the record can no longer be looked up when it runs.
  EXPECT_EQ(rec->events, std::vector<std::string>{"AfterValidatorRemoved(" + core::HexLower(cons) + "," +
                                                  core::HexLower(Addr('v')) + ")"});
}

// The hook runs after the entries are deleted, so its failure is written to the log and
// RemoveValidator still reports success. A caller does not learn of it from the return value.
TEST(ValidatorRemoval, AFailingHookIsLoggedAndTheRemovalStands) {
  Fixture f;
  auto rec = std::make_shared<testutil::RecHooks>();
  rec->fail.insert("AfterValidatorRemoved");
  f.keeper->SetHooks(rec);
  f.NewVal('v', 0, st::Unbonded);
  ASSERT_FALSE(f.keeper->RemoveValidator(f.ctx, Addr('v')));
  EXPECT_TRUE(errors::Is(f.keeper->GetValidator(f.ctx, Addr('v')).error(), st::ErrNoValidatorFound));
  ASSERT_EQ(f.logger->Lines().size(), 1u);
  const auto& line = f.logger->Lines()[0];
  EXPECT_EQ(line.level, core::LogLevel::kError);
  EXPECT_EQ(line.msg, "error in after validator removed hook");
  EXPECT_EQ(line.fields.at("error"), "AfterValidatorRemoved failed");
  EXPECT_EQ(line.fields.at("module"), "x/staking");
}

// ---- last powers ----

TEST(LastValidatorPowers, StoredAsInt64ValueAndReadBack) {
  Fixture f;
  auto store = f.ctx.MultiStore()->GetKVStore(f.stakingKey);
  EXPECT_EQ(f.keeper->GetLastValidatorPower(f.ctx, Addr('v')).value(), 0);  // no entry, no error
  struct Case {
    int64_t power;
    Bytes stored;
  };
  // The value is a protobuf message with the power in field 1. Zero is the default and is not
  // written, so power 0 is stored as an empty value. 300 takes two varint bytes: 300 = 2 * 128 +
  // 44, so 0xac is 44 with the high bit set, followed by 0x02.
  for (const auto& c : std::vector<Case>{{0, Bytes()}, {5, Bytes("\x08\x05")}, {300, Bytes("\x08\xac\x02")}}) {
    ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('v'), c.power));
    EXPECT_EQ(*store->Get(st::GetLastValidatorPowerKey(Addr('v'))), c.stored) << c.power;
    EXPECT_EQ(f.keeper->GetLastValidatorPower(f.ctx, Addr('v')).value(), c.power);
  }
  ASSERT_FALSE(f.keeper->DeleteLastValidatorPower(f.ctx, Addr('v')));
  // A deleted entry is gone from the store, while an entry of power 0 is present and empty.
  // GetLastValidatorPower returns 0 for both, so only the store or a walk can tell them apart.
  EXPECT_FALSE(store->Get(st::GetLastValidatorPowerKey(Addr('v'))).has_value());

  // A value that does not decode: an error, and the walk ends with it.
  store->Set(st::GetLastValidatorPowerKey(Addr('x')), core::OptView("\xff"));
  EXPECT_FALSE(f.keeper->GetLastValidatorPower(f.ctx, Addr('x')));
  EXPECT_TRUE(f.keeper->IterateLastValidatorPowers(f.ctx, [](BytesView, int64_t) { return false; }));
}

TEST(LastValidatorPowers, WalksInOperatorOrder) {
  Fixture f;
  f.NewVal('b', 2000000, st::Bonded);
  f.NewVal('a', 1000000, st::Bonded);
  f.NewVal('c', 9000000, st::Bonded);
  // The entries are written from c to a with the largest power on c. An order by insertion or by
  // power would thus give a different result from the order by address.
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('c'), 9));
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('b'), 2));
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('a'), 1));
  std::vector<std::pair<Bytes, int64_t>> seen;
  ASSERT_FALSE(f.keeper->IterateLastValidatorPowers(f.ctx, [&](BytesView op, int64_t p) {
    seen.emplace_back(op, p);
    return seen.size() == 2;  // stops without an error
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<Bytes, int64_t>>{{Addr('a'), 1}, {Addr('b'), 2}}));
  auto last = f.keeper->GetLastValidators(f.ctx);
  ASSERT_EQ(last->size(), 3u);
  EXPECT_EQ(last->at(0).GetMoniker(), "va");  // by address, not by power
  EXPECT_EQ(last->at(2).GetMoniker(), "vc");

  // The limit is now 2 with three entries stored, and the listing panics instead of cutting the
  // list. Once the entry of a is deleted, two entries against a limit of 2 pass, so the limit
  // itself is allowed.
  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(2);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  EXPECT_EQ(PanicText([&] { (void)f.keeper->GetLastValidators(f.ctx); }), "more validators than maxValidators found");

  ASSERT_FALSE(f.keeper->DeleteLastValidatorPower(f.ctx, Addr('a')));
  EXPECT_EQ(f.keeper->GetLastValidators(f.ctx)->size(), 2u);
  // A last power whose record is gone is the lookup's error.
  ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr('z'), 1));
  // The limit is raised because b, c and z make three entries, and at 2 the panic over the count
  // could hide the lookup error that is wanted here.
  p.set_max_validators(5);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  EXPECT_TRUE(errors::Is(f.keeper->GetLastValidators(f.ctx).error(), st::ErrNoValidatorFound));
  // The key builder's guard on the address it takes back out.
  EXPECT_EQ(PanicText([] { (void)st::AddressFromLastValidatorPowerKey("\x11\x01"); }),
            "expected key of length at least 3, got 2");
}

// MaxValidators is only kept from 0, so a parameter update may set it to
// the largest uint32; a list reserved at that size fails every block.
TEST(LastValidatorPowers, ListsOfTheLargestMaxValidatorsReserveLittle) {
  Fixture f;
  Params p = *f.keeper->GetParams(f.ctx);
  p.set_max_validators(4294967295u);
  ASSERT_FALSE(f.keeper->SetParams(f.ctx, p));
  // Each validator gets a record, a power entry and a last power, so that every one of the three
  // listings has the same three validators to return.
  for (char c : {'a', 'b', 'c'}) {
    f.NewVal(c, 2 * M, st::Bonded);
    ASSERT_FALSE(f.keeper->SetLastValidatorPower(f.ctx, Addr(c), 2));
  }
  struct Case {
    const char* name;
    std::function<errors::Result<std::vector<st::Validator>>()> list;
  };
  const std::vector<Case> cases = {
      {"GetBondedValidatorsByPower", [&] { return f.keeper->GetBondedValidatorsByPower(f.ctx); }},
      {"GetLastValidators", [&] { return f.keeper->GetLastValidators(f.ctx); }},
      {"GetValidators", [&] { return f.keeper->GetValidators(f.ctx, 4294967295u); }},
  };
  for (const auto& c : cases) {
    // The result is declared outside the macro so that it can be inspected after the call. An
    // attempt to reserve 4294967295 validators would typically throw, and the macro turns that
    // into a failure that names the listing.
    errors::Result<std::vector<st::Validator>> got;
    ASSERT_NO_THROW(got = c.list()) << c.name;
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->size(), 3u) << c.name;
    // The bound is on the reserved room, not on the result. Together with the lower bound in the
    // listing test, it says that small limits are reserved in full and large ones are capped, with
    // the vector left to grow as records arrive.
    EXPECT_LE(got->capacity(), 1024u) << c.name;
  }
}

}  // namespace
}  // namespace framework::x::staking::keeper
