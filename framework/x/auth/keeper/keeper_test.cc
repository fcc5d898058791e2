/*
 * Runs an account keeper over an in-test store and checks both what it returns and the raw bytes
 * it leaves under its keys. Every test builds its own KeeperEnv, so no stored state passes from
 * one test to the next. Several tests write bytes straight into the store to create records the
 * keeper would not write itself, then read or overwrite them through the keeper. Those tests build
 * the record key by hand, as byte 01 followed by the address. Failures inside account operations
 * arrive as panics, which a helper turns into text so that they can be compared.
 */
#include "framework/x/auth/keeper/keeper.h"

#include <gtest/gtest.h>

#include "framework/crypto/keys/keys.h"
#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"
#include "framework/types/errors.h"
#include "google/protobuf/any.pb.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "framework/x/auth/keeper/testing_test.h"

namespace framework::x::auth::keeper {
namespace {

using testing::Addr;
using core::Bytes;

// Gives n consecutive byte values, so Range(1, 20) is 01 to 14 in hex. Since neighbouring bytes
// differ, a shifted or reordered copy does not compare equal.
core::Bytes Range(int from, int n) {
  core::Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(from + i));
  return b;
}

// Takes two digits at a time, so "0102" gives the bytes 01 and 02. The test i + 1 < h.size() drops
// an odd last digit instead of reading past the end.
core::Bytes Unhex(std::string_view h) {
  core::Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// An empty result means that f returned normally, so tests compare with "" to tell whether a panic
// happened. Exceptions of other types are not caught here and fail the calling test.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "";
}

TEST(AccountKeeper, AccountsAreNumberedStoredAndRead) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  EXPECT_EQ(k.GetAccount(env.ctx, Addr('a')), nullptr);
  EXPECT_FALSE(k.HasAccount(env.ctx, Addr('a')));
  auto acc = k.NewAccountWithAddress(env.ctx, Addr('a'));
  // Numbers derived by hashing are expected to have the top bit set, which keeps them apart from
  // small numbers such as the 5 and 7 that other tests assign by hand.
  EXPECT_GE(acc->GetAccountNumber(), 1ull << 63);
  // Asking twice gives the same number because the first call stored nothing and advanced no
  // counter; the same context and address lead to the same result.
  EXPECT_EQ(k.NewAccountWithAddress(env.ctx, Addr('a'))->GetAccountNumber(), acc->GetAccountNumber());
  EXPECT_FALSE(k.HasAccount(env.ctx, Addr('a')));  // not stored by making it
  k.SetAccount(env.ctx, acc);
  ASSERT_TRUE(k.HasAccount(env.ctx, Addr('a')));
  auto got = k.GetAccount(env.ctx, Addr('a'));
  EXPECT_EQ(got->GetAccountNumber(), acc->GetAccountNumber());
  EXPECT_EQ(*k.GetSequence(env.ctx, Addr('a')), 0u);
  auto missing = k.GetSequence(env.ctx, Addr('b'));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errors::Is(missing.error(), ::framework::types::ErrUnknownAddress));
  // The detail comes first and the text of the wrapped error follows the colon, so a change to
  // either part breaks this comparison.
  EXPECT_EQ(missing.error().Message(), "account " + Addr('b').String() + " does not exist: unknown address");
  EXPECT_FALSE(k.GetPubKey(env.ctx, Addr('b')));
  // An account without a key is a success that holds null, while the missing account above is an
  // error. Callers have to test the result first and the pointer second.
  EXPECT_EQ(*k.GetPubKey(env.ctx, Addr('a')), nullptr);
  EXPECT_FALSE(k.UnorderedTransactionsEnabled());
  EXPECT_TRUE(AccountKeeper(env.keeper).UnorderedTransactionsEnabled() == false);
}

// Store keys from tests/oracles/auth_vectors.py.
TEST(AccountKeeper, StoreLayout) {
  testing::KeeperEnv env;
  const core::Bytes addr = Range(1, 20);
  env.keeper.SetAccount(env.ctx, types::NewBaseAccount(AccAddress(addr), nullptr, 9557459484173603344ull, 0));
  auto store = env.ctx.KVStore(env.key);
  // The record key is the byte 01 followed by the 20 address bytes, with no length in between.
  auto record = store->Get(Unhex("010102030405060708090a0b0c0d0e0f1011121314"));
  ASSERT_TRUE(record);
  // The index key is the text accountNumber followed by the number as eight bytes, highest first:
  // 9557459484173603344 is 84a2eac3655b1210 in hex. The value is the bare address.
  auto index = store->Get(Unhex("6163636f756e744e756d62657284a2eac3655b1210"));
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, addr);
  // The record is an Any of the account's type.
  google::protobuf::Any any;
  ASSERT_TRUE(any.ParseFromString(*record));
  EXPECT_EQ(any.type_url(), "/halvoro.auth.v1beta1.BaseAccount");
  auto params = env.keeper.SetParams(env.ctx, types::DefaultParams());
  ASSERT_FALSE(params);
  // Parameters sit under the single byte 00. The key is built with a count because a plain "\0"
  // literal would be taken as an empty string.
  EXPECT_TRUE(store->Get(core::Bytes(1, '\0')));
}

// Records the common decoding does not take (undeclared fields, other key
// types) go the registry's way with its rules.
TEST(AccountKeeper, StoredRecordsDecodeByTheRegistrysRules) {
  testing::KeeperEnv env;
  auto store = env.ctx.KVStore(env.key);
  const Bytes rk = Bytes(1, '\x01') + Addr('u').Bytes();
  // Replaces the record under the one key and touches no index entry, which is enough here because
  // the test only reads accounts by address.
  auto put = [&](const std::string& url, const std::string& value) {
    google::protobuf::Any any;
    any.set_type_url(url);
    any.set_value(value);
    store->Set(rk, core::OptView(any.SerializeAsString()));
  };
  halvoro::auth::v1beta1::BaseAccount rec;
  rec.set_address(Addr('u').String());
  rec.set_account_number(3);
  // Field 9 is not declared: dropped on decoding.
  put("/halvoro.auth.v1beta1.BaseAccount", rec.SerializeAsString() + std::string("\x48\x01", 2));
  auto acc = env.keeper.GetAccount(env.ctx, Addr('u'));
  ASSERT_TRUE(acc);
  // The appended tag 48 hex is 9 * 8 + 0, a varint field with number 9. Getting exactly rec's
  // bytes back shows that it left no trace in the decoded account.
  EXPECT_EQ(acc->AsMessage()->SerializeAsString(), rec.SerializeAsString());
  // The Any's fields in the other order, or one repeated (the last counts),
  // read as the same record.
  const std::string url = "/halvoro.auth.v1beta1.BaseAccount";
  const std::string value = rec.SerializeAsString();
  // 0a and 12 are the tags of length-delimited fields 1 and 2. The length is written as one byte,
  // which is valid only below 128; the type URL has 33 characters. A longer value would need a
  // two-byte varint.
  const std::string f1 = std::string("\x0a") + static_cast<char>(url.size()) + url;
  const std::string f2 = std::string("\x12") + static_cast<char>(value.size()) + value;
  // The third form starts with a type URL of just "x". It reads correctly only if the full URL
  // that comes last replaces it.
  for (const std::string& bytes : {f2 + f1, f1 + f2 + f1, std::string("\x0a\x01x") + f2 + f1}) {
    store->Set(rk, core::OptView(bytes));
    auto again = env.keeper.GetAccount(env.ctx, Addr('u'));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->AsMessage()->SerializeAsString(), value);
  }
  // Bytes after the record that are no field fail the read.
  store->Set(rk, core::OptView(f1 + f2 + std::string("\xff", 1)));
  // The byte ff announces a further varint byte that never comes, so the parser cannot finish the
  // tag.
  EXPECT_NE(PanicText([&] { env.keeper.GetAccount(env.ctx, Addr('u')); }), "");
  // A key type the registry does not know aborts the read.
  rec.mutable_pub_key()->set_type_url("/no.such.Key");
  put("/halvoro.auth.v1beta1.BaseAccount", rec.SerializeAsString());
  EXPECT_NE(PanicText([&] { env.keeper.GetAccount(env.ctx, Addr('u')); }), "");
  // Bytes that are no Any at all.
  store->Set(rk, core::OptView(std::string("\xff\xff", 2)));
  EXPECT_NE(PanicText([&] { env.keeper.GetAccount(env.ctx, Addr('u')); }), "");
}

// Reads of unchanged bytes copy the account decoded before; every read
// still hands out its own account, equal to a fresh decoding, and changed
// bytes are decoded again.
TEST(AccountKeeper, RepeatedReadsGiveIndependentAccounts) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  // A compressed secp256k1 key has 33 bytes: a prefix of 02 or 03, then 32 bytes of the
  // coordinate.
  auto key = crypto::keys::NewPubKey(crypto::keys::kSecp256k1, Bytes(1, '\x02') + Range(1, 32));
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('r'), key, 7, 2));
  std::vector<AccountPtr> reads;
  for (int i = 0; i < 4; ++i) reads.push_back(k.GetAccount(env.ctx, Addr('r')));
  for (const auto& acc : reads) {
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->GetAddress(), Addr('r'));
    EXPECT_EQ(acc->GetAccountNumber(), 7u);
    EXPECT_EQ(acc->GetSequence(), 2u);
    ASSERT_TRUE(acc->GetPubKey());
    EXPECT_EQ(acc->GetPubKey()->Bytes(), key->Bytes());
    EXPECT_EQ(acc->AsMessage()->SerializeAsString(), reads[0]->AsMessage()->SerializeAsString());
  }
  // This compares pointers, not contents: two reads of the same bytes must not hand out the same
  // object.
  EXPECT_NE(reads[2], reads[3]);
  // Both changes are made only to the account in memory. The next read must still show sequence 2
  // and the key, so neither the store nor a remembered decoding may share state with it.
  ASSERT_FALSE(reads[3]->SetSequence(9));
  ASSERT_FALSE(reads[3]->SetPubKey(nullptr));
  auto again = k.GetAccount(env.ctx, Addr('r'));
  EXPECT_EQ(again->GetSequence(), 2u);
  ASSERT_TRUE(again->GetPubKey());
  k.SetAccount(env.ctx, reads[3]);
  again = k.GetAccount(env.ctx, Addr('r'));
  EXPECT_EQ(again->GetSequence(), 9u);
  EXPECT_FALSE(again->GetPubKey());
  // Bytes that no longer decode fail even right after good reads.
  env.ctx.KVStore(env.key)->Set(Bytes(1, '\x01') + Addr('r').Bytes(), core::OptView(std::string("\xff\xff", 2)));
  // A remembered decoding has to be matched by the stored bytes. If it were found by address
  // alone, this read would return the old account instead of failing.
  EXPECT_NE(PanicText([&] { k.GetAccount(env.ctx, Addr('r')); }), "");
}

// The pair has three outcomes: (true, null) for a plain account, (true, account) for another kind
// and (false, null) when nothing is stored. A null pointer alone therefore does not mean that the
// account is missing.
TEST(AccountKeeper, ReadUnlessPlainDecodesOnlyOtherKinds) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  auto key = crypto::keys::NewPubKey(crypto::keys::kSecp256k1, Bytes(1, '\x02') + Range(1, 32));
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('p'), nullptr, 3, 0));
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('q'), key, 4, 1));
  // The request also creates and stores the module account, so the table below has a record of
  // another kind to read.
  const AccAddress mint = k.GetModuleAccount(env.ctx, "mint")->GetAddress();
  struct Case {
    AccAddress addr;
    bool exists, decoded;
  };
  for (const Case& c : {Case{Addr('p'), true, false}, Case{Addr('q'), true, false}, Case{mint, true, true},
                        Case{Addr('z'), false, false}}) {
    SCOPED_TRACE(c.addr.String());
    auto [exists, acc] = k.GetAccountUnlessPlain(env.ctx, c.addr);
    EXPECT_EQ(exists, c.exists);
    ASSERT_EQ(acc != nullptr, c.decoded);
    if (acc) {
      EXPECT_EQ(acc->GetAddress(), c.addr);
    }
  }
  // Bytes that do not decode fail as GetAccount's do.
  env.ctx.KVStore(env.key)->Set(Bytes(1, '\x01') + Addr('p').Bytes(), core::OptView(std::string("\xff\xff", 2)));
  // The text is taken from GetAccount rather than written out, so the test ties the two reads to
  // the same failure whatever its wording.
  const std::string want = PanicText([&] { k.GetAccount(env.ctx, Addr('p')); });
  EXPECT_NE(want, "");
  EXPECT_EQ(PanicText([&] { k.GetAccountUnlessPlain(env.ctx, Addr('p')); }), want);
}

TEST(AccountKeeper, NumberIndexIsUnique) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('a'), nullptr, 5, 0));
  EXPECT_EQ(PanicText([&] { k.SetAccount(env.ctx, types::NewBaseAccount(Addr('b'), nullptr, 5, 0)); }),
            "collections: conflict: index uniqueness constraint violation: 5");
  // The uniqueness check comes before the record is written, so a refused account leaves no record
  // behind.
  EXPECT_FALSE(k.HasAccount(env.ctx, Addr('b')));
  // The same address again keeps its number; a new number moves the entry.
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('a'), nullptr, 5, 1));
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('a'), nullptr, 6, 1));
  auto& number = k.Accounts.Indexes().Number;
  EXPECT_FALSE(number.MatchExact(env.ctx, 5));
  EXPECT_EQ(*number.MatchExact(env.ctx, 6), Addr('a'));
  // This write succeeds only because the move from 5 to 6 deleted the entry for 5; a leftover
  // entry would raise the conflict seen above.
  k.SetAccount(env.ctx, types::NewBaseAccount(Addr('b'), nullptr, 5, 0));  // 5 is free again
  k.RemoveAccount(env.ctx, k.GetAccount(env.ctx, Addr('b')));
  EXPECT_FALSE(number.MatchExact(env.ctx, 5));
  EXPECT_NE(PanicText([&] { k.RemoveAccount(env.ctx, types::NewBaseAccount(Addr('z'), nullptr, 1, 0)); }), "");
}

// A write reads the old record's number from its bytes only where those
// bytes certainly decode to that number; every other form is decoded, so a
// write over a record that no longer decodes still fails.
TEST(AccountKeeper, OldNumberReadFromStoredBytesOnlyWhereTheyDecode) {
  testing::KeeperEnv env;
  const AccountValueCodec vc{codec::ProtoCodec(env.registry)};
  const std::string secp = "/halvoro.crypto.secp256k1.PubKey";
  auto any = [](const std::string& url, const std::string& value) {
    google::protobuf::Any a;
    a.set_type_url(url);
    a.set_value(value);
    return a.SerializeAsString();
  };
  // With both key arguments empty the key field stays absent. That differs from a key that is
  // present without a type, which the "key of no type" case makes by passing only a value.
  auto record = [&](const std::string& address, const std::string& key_url, const std::string& key_value, uint64_t n) {
    halvoro::auth::v1beta1::BaseAccount rec;
    rec.set_address(address);
    if (!key_url.empty() || !key_value.empty()) {
      rec.mutable_pub_key()->set_type_url(key_url);
      rec.mutable_pub_key()->set_value(key_value);
    }
    rec.set_account_number(n);
    rec.set_sequence(4);
    return rec.SerializeAsString();
  };
  const std::string base = "/halvoro.auth.v1beta1.BaseAccount";
  const std::string addr = Addr('o').String();
  // 0a is the tag of field 1 and 21 hex is the length 33: the prefix 02 and the 32 bytes after it.
  const std::string key = std::string("\x0a\x21\x02", 3) + Range(1, 32);
  struct Case {
    std::string name;
    std::string bytes;
    bool read;  // the number comes from the bytes
  };
  // A false entry means only that the number is not taken from the bytes; the record may still
  // decode. In the padded case 18 is the tag of field 3 and 87 00 is a two-byte varint for 7 + 0 *
  // 128 = 7. In the repeated case 18 08 follows an earlier 7, and the last value counts. The
  // truncated case keeps 40 bytes: 35 hold the type URL field, so the cut falls inside the record.
  const std::vector<Case> cases = {
      {"secp256k1 key", any(base, record(addr, secp, key, 7)), true},
      {"no key", any(base, record(addr, "", "", 7)), true},
      {"largest number", any(base, record(addr, secp, key, UINT64_MAX)), true},
      {"key of no type", any(base, record(addr, "", "x", 7)), true},
      {"ed25519 key", any(base, record(addr, "/halvoro.crypto.ed25519.PubKey", std::string("\x0a\x20", 2) + Range(1, 32), 7)), false},
      {"unknown field", any(base, record(addr, "", "", 7) + std::string("\x48\x01", 2)), false},
      {"unknown key field", any(base, record(addr, secp, key + std::string("\x10\x01", 2), 7)), false},
      {"non-ASCII address", any(base, record("h\xc3\xa9", "", "", 7)), false},
      {"number after the sequence, padded", any(base, record(addr, "", "", 0) + std::string("\x18\x87\x00", 3)), false},
      {"repeated number", any(base, record(addr, "", "", 7) + std::string("\x18\x08", 2)), false},
      {"invalid UTF-8 address", any(base, record("\xff", "", "", 7)), false},
      {"truncated", any(base, record(addr, "", "", 7)).substr(0, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = vc.StoredAccountNumber(c.bytes);
    EXPECT_EQ(read.has_value(), c.read);
    auto decoded = vc.Decode(c.bytes);
    // The check runs one way: a number read from the bytes must be backed by a successful decoding
    // with the same number. Not reading one is allowed, since the write can then decode.
    if (read) {
      ASSERT_TRUE(decoded);
      EXPECT_EQ((*decoded)->GetAccountNumber(), *read);
    }
    // Over these bytes a write moves the index from the old number, or
    // fails as the decoding does.
    const Bytes rk = Bytes(1, '\x01') + Addr('o').Bytes();
    env.ctx.KVStore(env.key)->Set(rk, core::OptView(c.bytes));
    // The new number 9 appears in no case's stored bytes, so the index entry found under it below
    // comes from a write by this loop.
    const std::string failed = PanicText([&] { env.keeper.SetAccount(env.ctx, types::NewBaseAccount(Addr('o'), nullptr, 9, 0)); });
    EXPECT_EQ(failed.empty(), decoded.has_value());
    if (decoded) {
      const auto& number = env.keeper.Accounts.Indexes().Number;
      EXPECT_FALSE(number.MatchExact(env.ctx, (*decoded)->GetAccountNumber()));
      EXPECT_TRUE(number.MatchExact(env.ctx, 9));
      // Removes the record and its entry for 9, so the next case finds neither.
      env.keeper.RemoveAccount(env.ctx, env.keeper.GetAccount(env.ctx, Addr('o')));
    }
  }
}

// Rewriting an account under its own number costs the store operations the
// write is made of, the index's uniqueness check among them.
TEST(AccountKeeper, RewriteCostsItsStoreOperations) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  auto acc = types::NewBaseAccount(Addr('a'), nullptr, 5, 1);
  // The first write stays outside the measurement, because only the second one finds an old record
  // to replace.
  k.SetAccount(env.ctx, acc);
  auto gas = [&] { return env.ctx.GasMeter()->GasConsumed(); };
  const auto g0 = gas();
  k.SetAccount(env.ctx, acc);
  const auto setGas = gas() - g0;

  const Bytes rk = Bytes(1, '\x01') + Addr('a').Bytes();
  // Thirteen bytes of text and eight of number: 5 is seven zero bytes and then 05.
  const Bytes nk = Bytes("accountNumber") + Bytes(7, '\0') + "\x05";
  // Read before g1 is taken, so fetching the value does not count towards the expected cost.
  const Bytes record = *env.ctx.MultiStore()->GetKVStore(env.key)->Get(rk);
  auto store = env.ctx.KVStore(env.key);
  const auto g1 = gas();
  (void)store->Get(rk);
  (void)store->Has(nk);
  // Even with an unchanged number the index entry is deleted and written again, and both
  // operations are charged.
  store->Delete(nk);
  store->Set(nk, core::OptView(Addr('a').Bytes()));
  store->Set(rk, core::OptView(record));
  // The total covers one Get, one Has, one Delete and two Sets with the same keys and values.
  // Leaving out or adding a charged operation in the write path changes the gas and fails here,
  // while a mere reordering with equal charges would not.
  EXPECT_EQ(setGas, gas() - g1);
}

TEST(AccountKeeper, ModuleAccountsOnFirstRequest) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  auto mint = k.GetModuleAccount(env.ctx, "mint");
  ASSERT_TRUE(mint);
  EXPECT_EQ(mint->GetPermissions(), std::vector<std::string>{"minter"});
  // Height and transaction index enter the derived number, so an account made anew in this context
  // would get another one. The equal number shows that the stored account was returned.
  auto later = env.ctx.WithBlockHeight(9).WithTxIndex(4);  // a later block, same state
  auto again = k.GetModuleAccount(later, "mint");
  EXPECT_EQ(again->GetAccountNumber(), mint->GetAccountNumber());
  // Reads of the same stored bytes share one decoded record: a change to one
  // account stays its own until stored.
  auto third = k.GetModuleAccount(env.ctx, "mint");
  ASSERT_FALSE(third->SetSequence(5));
  EXPECT_EQ(again->GetSequence(), 0u);
  EXPECT_EQ(k.GetModuleAccount(env.ctx, "mint")->GetSequence(), 0u);
  EXPECT_EQ(third->GetAddress(), k.GetModuleAddress("mint"));
  k.SetAccount(env.ctx, third);
  EXPECT_EQ(k.GetModuleAccount(env.ctx, "mint")->GetSequence(), 5u);
  EXPECT_EQ(again->GetSequence(), 0u);
  EXPECT_EQ(k.GetModuleAccount(env.ctx, "unknown"), nullptr);
  // Asking for a name without a table row must also leave the store as it was.
  EXPECT_FALSE(k.HasAccount(env.ctx, AccAddress(::framework::types::Module("unknown"))));
  // A plain account at a module's address.
  k.SetAccount(env.ctx, types::NewBaseAccount(AccAddress(::framework::types::Module("bonded")), nullptr, 1, 0));
  EXPECT_EQ(PanicText([&] { k.GetModuleAccount(env.ctx, "bonded"); }), "account is not a module account");
  // The table row for mint holds only minter, so the check passes over that one and reports
  // burner.
  EXPECT_EQ(k.ValidatePermissions(*types::NewEmptyModuleAccount("mint", {"minter", "burner"})).Message(),
            "invalid module permission burner");
  EXPECT_FALSE(k.ValidatePermissions(*types::NewEmptyModuleAccount("mint", {"minter"})));
  // Without a table row there are no permissions to draw on, yet an account that claims none still
  // passes. The next check shows that claiming even one fails.
  EXPECT_FALSE(k.ValidatePermissions(*types::NewEmptyModuleAccount("nobody")));
  EXPECT_EQ(k.ValidatePermissions(*types::NewEmptyModuleAccount("nobody", {"x"})).Message(), "invalid module permission x");
  EXPECT_EQ(k.GetModuleAddress("mint"), AccAddress(::framework::types::Module("mint")));
}

TEST(AccountKeeper, GenesisImportAndExport) {
  testing::KeeperEnv env;
  const auto& k = env.keeper;
  // Reading before anything is stored gives the zero value and no panic; those zeros differ from
  // DefaultParams.
  EXPECT_EQ(k.GetParams(env.ctx), types::Params());
  // Address 'b' sorts after 'a' but is given the lower number.
  auto state = types::NewGenesisState(types::DefaultParams(), {types::NewBaseAccount(Addr('b'), nullptr, 5, 0),
                                                                types::NewBaseAccount(Addr('a'), nullptr, 5, 0)});
  k.InitGenesis(env.ctx, state);
  // Both accounts ask for number 5. The one listed first keeps it, and the other is given 0, not
  // 6.
  EXPECT_EQ(k.GetAccount(env.ctx, Addr('b'))->GetAccountNumber(), 5u);
  EXPECT_EQ(k.GetAccount(env.ctx, Addr('a'))->GetAccountNumber(), 0u);
  // The fee collector made at genesis: height 0, no app hash, index -1.
  auto fee = k.GetModuleAccount(env.ctx, "fee_collector");
  // The number depends on the context values named above, so creating this account at another
  // height or index would not give it.
  EXPECT_EQ(fee->GetAccountNumber(), 9557459484173603344ull);
  EXPECT_EQ(k.GetParams(env.ctx), types::DefaultParams());
  auto out = k.ExportGenesis(env.ctx);
  auto accs = types::UnpackAccounts(out.Accounts);
  ASSERT_TRUE(accs);
  // The two imported accounts and the fee collector.
  ASSERT_EQ(accs->size(), 3u);
  for (size_t i = 1; i < accs->size(); ++i) {
    // Strictly less, so this checks ascending address order and also that no address is exported
    // twice.
    EXPECT_LT((*accs)[i - 1]->GetAddress().Bytes(), (*accs)[i]->GetAddress().Bytes());
  }
  EXPECT_EQ(out.Params, types::DefaultParams());
}

}  // namespace
}  // namespace framework::x::auth::keeper
