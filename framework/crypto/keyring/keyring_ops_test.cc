// Records, the keystore's layout and operations, signing, ledger keys and
// legacy migration. Stored bytes and legacy entries come from
// tests/oracles/keyring_vectors.py (hand-laid protobuf and Lodex,
// python3-cryptography keys, hashlib digests).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <iterator>
#include <sstream>

#include "framework/core/bytes.h"
#include "framework/core/hex.h"
#include "framework/crypto/armor/armor.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/keyring/legacy.h"
#include "framework/crypto/ledger/fake_device_test.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/types/errors.h"

namespace framework::crypto::keyring {
namespace {

using halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;
using halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON;

// Takes the decoded value without checking the result, so it is meant for constants known to be
// valid hex.
core::Bytes Unhex(std::string_view h) { return core::DecodeHex(h).value(); }
// A 32-byte secret made of one repeated byte: `Secret(5)` is the byte 5 thirty-two times, not the
// character '5'. Equal arguments give equal keys, so tests can refer to a key by its number.
core::Bytes Secret(char n) { return core::Bytes(32, n); }
keys::PrivKeyPtr Priv(char n) { return keys::NewPrivKey(keys::kSecp256k1, Secret(n)); }
// Derived again from the same secret on each call, which is why tests compare keys with `Equals`
// and not by pointer.
keys::PubKeyPtr Pub(char n) { return Priv(n)->PubKey(); }

const std::string kAbandon = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const std::string kPath = "m/44'/118'/0'/0/0";

// The expected stored form of the 2-of-3 multisig record named "m" over `Pub(1)`, `Pub(2)` and
// `Pub(3)`, in that order.
const char kMultiRecord[] =
    "0a016d128c020a2a2f68616c766f726f2e63727970746f2e6d756c74697369672e4c65676163794c6f6465785075624b657912dd010802124"
    "70a202f68616c766f726f2e63727970746f2e736563703235366b312e5075624b657912230a21031b84c5567b126440995d3ed5aaba0565d7"
    "1e1834604819ff9c17f5e9d5dd078f12470a202f68616c766f726f2e63727970746f2e736563703235366b312e5075624b657912230a21024"
    "d4b6cd1361032ca9bd2aeb9d900aa4d45d9ead80ac9423374c451a7254d076612470a202f68616c766f726f2e63727970746f2e7365637032"
    "35366b312e5075624b657912230a2102531fe6068134503d2723133227c867ac8fa6c83c537e9a44c3c5bdbdcb1fe3372a00";
// The expected stored form of an offline record named "o" over `Pub(1)`. DamagedRecords cuts the
// last two bytes to get a record without an item, so the item has to stay at the end.
const char kOfflineRecord[] =
    "0a016f12470a202f68616c766f726f2e63727970746f2e736563703235366b312e5075624b657912230a21031b84c5567b126440995d3ed5a"
    "aba0565d71e1834604819ff9c17f5e9d5dd078f3200";

// A memory store whose n-th Set or Remove fails (0: none), so each step of
// an operation can be seen to fail.
class FaultyStore final : public Store {
 public:
  FaultyStore() : inner_(NewMemoryStore()) {}
  // Reads pass through uncounted, so a test can look at the store at any point without shifting
  // which write fails.
  errors::Result<core::Bytes> Get(std::string_view key) const override { return inner_->Get(key); }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    // `Set` and `Remove` share one counter, raised before the comparison: counting starts at 1 and
    // a `fail_at` of 0 matches no write. With `fail_at` 2 the first write passes, the second fails
    // without reaching the inner store, and the third passes again.
    if (++writes == fail_at) return errors::New("disk full");
    return inner_->Set(key, data);
  }
  errors::Error Remove(std::string_view key) override {
    if (++writes == fail_at) return errors::New("disk full");
    return inner_->Remove(key);
  }
  errors::Result<std::vector<std::string>> Keys() const override { return inner_->Keys(); }
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return inner_->LockWrites(); }
  // Setup writes count too, so a test sets `writes` back to 0 just before the operation it wants
  // to break.
  int fail_at = 0, writes = 0;

 private:
  std::unique_ptr<Store> inner_;
};

// A keystore and a view of its store.
struct Ring {
  explicit Ring(std::vector<Option> options = {}) {
    auto s = std::make_unique<FaultyStore>();
    // The raw pointer has to be taken before the move below, which leaves `s` empty.
    store = s.get();
    kr = NewKeystore(std::move(s), "memory", options);
  }
  // Sorted here so that expected lists can be written in a fixed order, whatever order the store
  // returns.
  std::vector<std::string> Keys() const {
    auto k = store->Keys().value();
    std::sort(k.begin(), k.end());
    return k;
  }
  std::string Data(std::string_view key) const { return store->Get(key).value_or("<none>"); }
  // Not owned: it points into the store handed to `kr` and is good while the keystore keeps that
  // store. The store is a heap object, so the pointer still holds after a `Ring` is moved.
  FaultyStore* store;
  std::unique_ptr<Keyring> kr;
};

// The entry key is plain lowercase hex of the address, not its printed account form: 20 bytes give
// 40 digits, plus 8 characters of ".address".
std::string AddrKey(const keys::PubKeyPtr& p) { return core::HexLower(p->Address()) + ".address"; }

// ---- records ----

TEST(KeyringRecordForm, StoredBytesOfTheEmptyItems) {
  auto msig = multisig::NewLegacyLodexPubKey(2, {Pub(1), Pub(2), Pub(3)});
  auto m = NewMultiRecord("m", msig);
  ASSERT_TRUE(m) << m.error().Message();
  // Comparing with fixed bytes catches a change that a round trip would miss, namely one made to
  // the writer and the reader alike.
  EXPECT_EQ(core::HexLower(MarshalRecord(*m).value()), kMultiRecord);
  auto back = UnmarshalRecord(Unhex(kMultiRecord));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->GetType(), KeyType::kMulti);
  EXPECT_EQ(KeyTypeString(back->GetType()), "multi");
  EXPECT_TRUE(back->PubKey->Equals(*msig));
  EXPECT_EQ(back->GetAddress()->Bytes(), msig->Address());

  auto o = NewOfflineRecord("o", Pub(1));
  ASSERT_TRUE(o);
  EXPECT_EQ(core::HexLower(MarshalRecord(*o).value()), kOfflineRecord);
  EXPECT_EQ(UnmarshalRecord(Unhex(kOfflineRecord))->GetType(), KeyType::kOffline);
  // 4 is one past `kMulti`, the last named kind.
  EXPECT_EQ(KeyTypeString(static_cast<KeyType>(4)), "");
}

TEST(KeyringRecordForm, ConstructorsAndExtraction) {
  auto local = NewLocalRecord("l", Priv(1), Pub(1));
  ASSERT_TRUE(local);
  auto back = UnmarshalRecord(MarshalRecord(*local).value());
  ASSERT_TRUE(back);
  // The same checks run on the record as built and on the one read back, so a private key lost in
  // the stored form would show.
  for (const Record* r : {&*local, &*back}) {
    EXPECT_TRUE(ExtractPrivKey(*r).value()->Equals(*Priv(1)));
    EXPECT_EQ(r->GetAddress()->Bytes(), Pub(1)->Address());
  }
  // The path uses an account, a change flag and an index that are not zero, so a dropped or
  // swapped field would show in the text: `true` prints as 1, giving "m/44'/118'/3'/1/9".
  auto ledger = NewLedgerRecord("d", Pub(2), {44, 118, 3, true, 9});
  ASSERT_TRUE(ledger);
  auto lback = UnmarshalRecord(MarshalRecord(*ledger).value());
  EXPECT_EQ(lback->GetPath()->String(), "m/44'/118'/3'/1/9");

  // Keys that cannot be packed make no record.
  EXPECT_FALSE(NewOfflineRecord("x", nullptr));
  // The public key is acceptable here; it is the secp256r1 private key that records can't hold,
  // and that alone stops the record.
  EXPECT_FALSE(NewLocalRecord("x", keys::GenSecp256r1PrivKey(), Pub(1)));

  struct Case {
    Record r;
    std::string error;
  };
  // Built field by field because `NewLocalRecord` refuses a missing private key, and this case
  // needs a local record without one.
  Record bare_local{"b", Pub(1), KeyType::kLocal, nullptr, {}};
  const Case cases[] = {
      {*ledger, "private key extraction works only for Local"},
      {*NewOfflineRecord("o", Pub(1)), "private key extraction works only for Local"},
      {*NewMultiRecord("m", multisig::NewLegacyLodexPubKey(1, {Pub(1)})), "private key extraction works only for Local"},
      {bare_local, "private key is not available"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractPrivKey(c.r).error().Message(), c.error);
  // A default record is of the local kind with no public key, so both getters have to report an
  // error rather than follow a null pointer.
  Record keyless;
  EXPECT_EQ(keyless.GetPubKey().error().Message(), "PubKey: unable to cast to cryptotypes");
  // `GetAddress` hands on the error of `GetPubKey`; `Is` still finds `ErrCastAny` beneath the
  // "PubKey" prefix.
  EXPECT_TRUE(errors::Is(keyless.GetAddress().error(), ErrCastAny()));
}

TEST(KeyringRecordForm, DamagedRecords) {
  const core::Bytes offline = Unhex(kOfflineRecord);
  // The last two bytes are the empty offline item, so what remains has a name and a key but no
  // kind.
  const core::Bytes no_item = offline.substr(0, offline.size() - 2);
  EXPECT_EQ(UnmarshalRecord(no_item).error().Message(), "unrecognized record type");
  // Two items: the last one read is kept.
  EXPECT_EQ(UnmarshalRecord(offline + std::string("\x2a\x00", 2))->GetType(), KeyType::kMulti);
  // A ledger item without its path cannot be signed with.
  auto pathless = UnmarshalRecord(no_item + std::string("\x22\x00", 2));
  // Decoding accepts the missing path; the refusal comes when the record is used.
  ASSERT_TRUE(pathless);
  EXPECT_EQ(pathless->GetType(), KeyType::kLedger);
  // The kind is ledger, yet `HasPath` is false, so `GetPath` gives nothing instead of a path of
  // zeros that could pass for a real one.
  EXPECT_FALSE(pathless->GetPath());
  EXPECT_EQ(SignWithLedger(*pathless, "m", SIGN_MODE_LEGACY_LODEX_JSON).error().Message(), "ledger record has no path");
  // The sign mode is the one ledger signing accepts, which leaves the record's kind as the reason
  // for the error.
  EXPECT_TRUE(errors::Is(SignWithLedger(*NewOfflineRecord("o", Pub(1)), "m", SIGN_MODE_LEGACY_LODEX_JSON).error(),
                         ErrNotLedgerObj()));
}

// ---- layout ----

TEST(KeystoreLayout, EntriesAndLookups) {
  Ring ring;
  auto made = ring.kr->SaveOfflineKey("alice", Pub(1));
  ASSERT_TRUE(made);
  // One save makes two entries. The address entry holds no key, just the name of the record entry,
  // and a lookup by address goes through it.
  EXPECT_EQ(ring.Keys(), (std::vector<std::string>{AddrKey(Pub(1)), "alice.info"}));
  EXPECT_EQ(AddrKey(Pub(1)).size(), 40u + 8u);
  EXPECT_EQ(ring.Data(AddrKey(Pub(1))), "alice.info");
  // A bare name gets ".info" added, while a name that already ends that way is used unchanged, so
  // both reach the same entry.
  for (const char* name : {"alice", "alice.info"}) EXPECT_EQ(ring.kr->Key(name)->Name, "alice");
  EXPECT_EQ(ring.kr->KeyByAddress(types::AccAddress(Pub(1)->Address()))->Name, "alice");

  // A name ending in "info" is read as itself.
  ASSERT_TRUE(ring.kr->SaveOfflineKey("walletinfo", Pub(2)));
  // Writing appends ".info" even to this name, whereas the lookup below uses "walletinfo"
  // unchanged and so finds no entry.
  EXPECT_EQ(ring.Data(AddrKey(Pub(2))), "walletinfo.info");
  EXPECT_EQ(ring.kr->Key("walletinfo").error().Message(), "walletinfo: key not found");
  // The lookup by address works because the address entry holds the full entry name,
  // "walletinfo.info".
  EXPECT_EQ(ring.kr->KeyByAddress(types::AccAddress(Pub(2)->Address()))->Name, "walletinfo");

  EXPECT_EQ(ring.kr->Key("").error().Message(), "no key name or address provided; have you forgotten the --from flag?");
  // The message names the entry that was looked for, "bob.info", not the name the caller gave.
  EXPECT_EQ(ring.kr->Key("bob").error().Message(), "bob.info: key not found");
  // This is the error value from the types package, not the keyring function of the same name.
  EXPECT_TRUE(errors::Is(ring.kr->Key("bob").error(), types::ErrKeyNotFound));
  types::AccAddress nobody(core::Bytes(20, '\x01'));
  EXPECT_EQ(ring.kr->KeyByAddress(nobody).error().Message(),
            "key with address " + nobody.String() + " not found: key not found");
}

TEST(KeystoreLayout, WriteChecks) {
  Ring ring;
  ASSERT_TRUE(ring.kr->SaveOfflineKey("alice", Pub(1)));
  auto before = ring.Keys();
  // A different key under the taken name, so the clash is over the name and not over the address.
  auto dup = ring.kr->SaveOfflineKey("alice", Pub(2));
  EXPECT_EQ(dup.error().Message(), "alice.info: key already exists");
  // The unchanged list shows that no address entry for `Pub(2)` was left behind by the refused
  // save.
  EXPECT_EQ(ring.Keys(), before);
  EXPECT_EQ(ring.Data(AddrKey(Pub(1))), "alice.info");

  // An address entry whose record is gone is replaced, after two lines.
  ASSERT_FALSE(ring.store->Set(AddrKey(Pub(3)), "ghost.info"));
  ::testing::internal::CaptureStderr();
  // The planted entry points to "ghost.info", which doesn't exist, so no key would become
  // unreachable by replacing it.
  ASSERT_TRUE(ring.kr->SaveOfflineKey("carol", Pub(3)));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "address \"" + core::HexLower(Pub(3)->Address()) + "\" exists but pubkey itself does not\n" +
                "recreating pubkey record\n");
  EXPECT_EQ(ring.Data(AddrKey(Pub(3))), "carol.info");

  // An address that another key still holds is refused, nothing written:
  // taking its entry would leave that key unreachable by address.
  auto stolen = ring.kr->SaveOfflineKey("mallory", Pub(1));
  ASSERT_FALSE(stolen);
  EXPECT_TRUE(errors::Is(stolen.error(), ErrDuplicatedAddress()));
  EXPECT_FALSE(ring.kr->Key("mallory"));
  // On a failed lookup `value_or` yields a record with an empty name, so the comparison fails
  // instead of reading a missing value.
  EXPECT_EQ(ring.kr->KeyByAddress(types::AccAddress(Pub(1)->Address())).value_or(Record{}).Name, "alice");
}

TEST(KeystoreLayout, ListAndDelete) {
  Ring ring;
  // Saved in reverse order, so the sorted result below can't come from the order of insertion.
  ASSERT_TRUE(ring.kr->SaveOfflineKey("b", Pub(2)));
  ASSERT_TRUE(ring.kr->SaveOfflineKey("a", Pub(1)));
  // An `errors::Error` is true when something failed, so `ASSERT_FALSE` means the write succeeded;
  // a `Result` reads the other way round. This entry has no ".info" ending, and the listing has to
  // pass over it without a message.
  ASSERT_FALSE(ring.store->Set("keyhash", "$2a$..."));
  // Bytes that decode as neither form of record. The listing reports them and goes on, so one
  // damaged entry doesn't hide the rest.
  ASSERT_FALSE(ring.store->Set("c.info", "\xff\xff"));
  ::testing::internal::CaptureStderr();
  auto listed = ring.kr->List();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].Name, "a");
  EXPECT_EQ((*listed)[1].Name, "b");
  // `rfind` with position 0 tests for a prefix. The text after it comes from the decoder and is
  // left open.
  EXPECT_EQ(err.rfind("migrate err for key c.info: \"unable to unmarshal item.Data: ", 0), 0u) << err;
  // A single line of output shows that "keyhash" was skipped silently and that just "c.info" was
  // reported.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  ASSERT_FALSE(ring.kr->Delete("a"));
  EXPECT_FALSE(ring.kr->Key("a"));
  EXPECT_EQ(ring.store->Get(AddrKey(Pub(1))).error(), ErrItemNotFound());
  ASSERT_FALSE(ring.kr->DeleteByAddress(types::AccAddress(Pub(2)->Address())));
  // Each deletion took the record and its address entry along; the damaged entry and the unrelated
  // one are untouched.
  EXPECT_EQ(ring.Keys(), (std::vector<std::string>{"c.info", "keyhash"}));
  EXPECT_EQ(ring.kr->Delete("a").Message(), "a.info: key not found");
}

TEST(KeystoreLayout, AlgorithmsAndOptions) {
  const Options d = DefaultOptions();
  EXPECT_EQ(d.SupportedAlgos.String(), "secp256k1,ml_dsa_65");
  EXPECT_EQ(d.SupportedAlgosLedger.String(), "secp256k1");
  EXPECT_EQ(NewSigningAlgoFromString("ml_dsa_65", d.SupportedAlgos).value()->Name(), "ml_dsa_65");
  EXPECT_EQ(NewSigningAlgoFromString("SECP256K1", d.SupportedAlgos).error().Message(),
            "SECP256K1: unsupported signing algo");
  // The name is looked up in the list that is passed in, so an algorithm known to the keyring can
  // still be refused for ledger keys.
  EXPECT_FALSE(NewSigningAlgoFromString("ml_dsa_65", d.SupportedAlgosLedger));
  EXPECT_TRUE(d.SupportedAlgos.Contains(*Secp256k1Algo()));

  // Options apply in order; the device settings are handed on process-wide.
  ledger::ResetOptions();
  // The state is shared with the fake device, so changes made to it after the keystore is built
  // still take effect.
  auto dev = std::make_shared<ledger::testing::FakeDeviceState>();
  Ring ring({[](Options& o) { o.SupportedAlgos.algos = {MlDsa65Algo()}; },
             [&](Options& o) { o.LedgerDerivation = ledger::testing::FakeDiscovery(dev); },
             [](Options& o) { o.LedgerAppName = "Quorvane"; }});
  // The first option replaced the whole list and did not add to it, which is why secp256k1 is
  // refused next.
  EXPECT_EQ(ring.kr->SupportedAlgorithms().first.String(), "ml_dsa_65");
  EXPECT_TRUE(errors::Is(ring.kr->NewAccount("x", kAbandon, "", kPath, *Secp256k1Algo()).error(),
                         ErrUnsupportedSigningAlgo()));
  // Called on the ledger package directly, not through the ring: it succeeds because the
  // keystore's constructor installed the fake device for the whole process.
  EXPECT_TRUE(ledger::NewPrivKeySecp256k1Unsafe({44, 118, 0, false, 0}));
  // A failing key read brings out the error text, which carries the app name set by the third
  // option.
  dev->pub_key = []() -> errors::Result<core::Bytes> { return errors::Fail(errors::New("x")); };
  EXPECT_EQ(ledger::NewPrivKeySecp256k1Unsafe({}).error().Message(),
            "please open the Quorvane app on the Ledger device - error: x");
  // The settings outlive `ring`, and NewKeys below expects that no device is available. The checks
  // above are `EXPECT`s, so a failed one still reaches this line; an `ASSERT` would return before
  // it.
  ledger::ResetOptions();
}

// ---- operations ----

TEST(KeystoreOps, NewKeys) {
  Ring ring;
  auto made = ring.kr->NewMnemonic("a", Language::kEnglish, kPath, "", *Secp256k1Algo());
  ASSERT_TRUE(made) << made.error().Message();
  std::istringstream words(made->second);
  // Counts the words by reading them as a stream split at spaces.
  EXPECT_EQ(std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()), 24);
  auto keys = ring.Keys();
  // Same words, path and passphrase give the same key and so the same address. The save is refused
  // although the name "b" is free.
  auto dup = ring.kr->NewAccount("b", made->second, "", kPath, *Secp256k1Algo());
  EXPECT_TRUE(errors::Is(dup.error(), ErrDuplicatedAddress()));
  EXPECT_EQ(ring.Keys(), keys);
  // The passphrase goes into the derivation, so "x" gives another key from the same words. The
  // name is still free because the refused call wrote nothing.
  auto other = ring.kr->NewAccount("b", made->second, "x", kPath, *Secp256k1Algo());
  ASSERT_TRUE(other);
  EXPECT_NE(other->GetAddress()->Bytes(), made->first.GetAddress()->Bytes());

  auto ml = ring.kr->NewMnemonic("m", Language::kEnglish, kPath, "", *MlDsa65Algo());
  ASSERT_TRUE(ml);
  // Read back through the keystore and not from the returned record, so this also covers the
  // stored form of the key type.
  EXPECT_EQ(ring.kr->Key("m")->PrivKey->Type(), "ml_dsa_65");
  // The algorithm is in the general list but not in the ledger one, so the error is about the
  // algorithm and not about a device.
  EXPECT_EQ(ring.kr->SaveLedgerKey("l", *MlDsa65Algo(), "qv", 118, 0, 0).error().Message(),
            "signature algo ml_dsa_65 is not defined in the keyring options: unsupported signing algo");
  // No device support here: the device's failure travels under the
  // keyring's error.
  auto no_dev = ring.kr->SaveLedgerKey("l", *Secp256k1Algo(), "qv", 118, 0, 0);
  EXPECT_EQ(no_dev.error().Message(), "failed to generate ledger key");
  EXPECT_TRUE(errors::Is(no_dev.error(), ErrLedgerGenerateKey()));
}

TEST(KeystoreOps, ImportHex) {
  const std::string hex = core::HexLower(Secret(5));
  struct Case {
    std::string name, text, algo, error;
  };
  // An empty `error` means the import has to succeed, except for "zero scalar". "odd digits" drops
  // one of 64 digits and leaves 63; "0x0102" is two bytes once the prefix is gone, hence "got 2".
  const Case cases[] = {
      {"plain", hex, "secp256k1", ""},
      {"prefixed", "0x" + hex, "secp256k1", ""},
      {"odd digits", hex.substr(1), "secp256k1", "encoding/hex: odd length hex string"},
      {"not hex", "0xzz", "secp256k1", "encoding/hex: invalid byte: U+007A 'z'"},
      {"one digit", "a", "secp256k1", "encoding/hex: odd length hex string"},
      {"empty", "", "secp256k1", "empty private key"},
      {"algo by exact name", hex, "Secp256k1", "Secp256k1: unsupported signing algo"},
      {"ml-dsa wants a 32-byte seed", "0x0102", "ml_dsa_65",
       "invalid private key bytes for ml_dsa_65: mldsa65: seed must be 32 bytes, got 2: invalid request"},
      {"zero scalar", std::string(64, '0'), "secp256k1", ""},
  };
  for (const auto& c : cases) {
    // A new ring for each case keeps the name "k" free and makes an empty store proof that this
    // case wrote nothing.
    Ring ring;
    errors::Error err = ring.kr->ImportPrivKeyHex("k", c.text, c.algo);
    // Picked out by name because its error is checked by kind and not by text. Without the
    // `continue`, its empty `error` would send it into the success branch. Zero is not a valid
    // secp256k1 private key, although 64 zero digits are valid hex.
    if (c.name == "zero scalar") {
      EXPECT_TRUE(errors::Is(err, types::ErrInvalidRequest)) << err.Message();
      EXPECT_TRUE(ring.Keys().empty());
      continue;
    }
    if (c.error.empty()) {
      ASSERT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_TRUE(ring.kr->Key("k")->PrivKey->Equals(*Priv(5))) << c.name;
      // The same key under the same name clashes on both name and address; the name clash is the
      // one reported.
      EXPECT_TRUE(errors::Is(ring.kr->ImportPrivKeyHex("k", hex, "secp256k1"), ErrOverwriteKey()));
    } else {
      EXPECT_EQ(err.Message(), c.error) << c.name;
      EXPECT_TRUE(ring.Keys().empty()) << c.name;
    }
  }
}

TEST(KeystoreOps, ArmoredExportAndImport) {
  Ring ring;
  ASSERT_FALSE(ring.kr->ImportPrivKeyHex("a", core::HexLower(Secret(5)), "secp256k1"));
  auto pub = ring.kr->ExportPubKeyArmor("a");
  ASSERT_TRUE(pub) << pub.error().Message();
  // The armor names the key type in a header.
  EXPECT_EQ(armor::DecodeArmor(*pub)->headers.at("type"), "secp256k1");
  // The exported key's address is still held by "a".
  EXPECT_TRUE(errors::Is(ring.kr->ImportPubKey("b", *pub), ErrDuplicatedAddress()));
  EXPECT_FALSE(ring.kr->Key("b"));
  auto priv = ring.kr->ExportPrivKeyArmor("a", "pw");
  ASSERT_TRUE(priv);
  EXPECT_TRUE(errors::Is(ring.kr->ImportPrivKey("a", *priv, "pw"), ErrOverwriteKey()));
  // Frees the address as well as the name, so the imports below can't fail for a duplicate.
  ASSERT_FALSE(ring.kr->Delete("a"));
  // The failed import leaves nothing under "c", as the next line depends on that name and address
  // being free.
  EXPECT_EQ(ring.kr->ImportPrivKey("c", *priv, "wrong").Message(), "failed to decrypt private key: invalid account password");
  ASSERT_FALSE(ring.kr->ImportPrivKey("c", *priv, "pw"));
  EXPECT_TRUE(ring.kr->Key("c")->PrivKey->Equals(*Priv(5)));
  // The public key has the same address as the private one it came from, so "c" has to go before
  // the public half can be saved under "b".
  ASSERT_FALSE(ring.kr->Delete("c"));
  ASSERT_FALSE(ring.kr->ImportPubKey("b", *pub));
  auto b = ring.kr->Key("b");
  ASSERT_TRUE(b);
  // Armored public text carries no private half, so the record becomes an offline one and
  // exporting a private key from it fails below.
  EXPECT_EQ(b->GetType(), KeyType::kOffline);
  EXPECT_EQ(b->GetAddress()->Bytes(), Pub(5)->Address());
  EXPECT_TRUE(errors::Is(ring.kr->ExportPrivKeyArmor("b", "pw").error(), ErrPrivKeyExtr()));
  // Exporting the imported key gives back the identical text, so nothing in the public armor
  // varies between exports.
  EXPECT_EQ(ring.kr->ExportPubKeyArmorByAddress(types::AccAddress(Pub(5)->Address())).value(), *pub);
  EXPECT_TRUE(errors::Is(ring.kr->ImportPubKey("b", *pub), ErrOverwriteKey()));
}

TEST(KeystoreOps, Rename) {
  Ring ring;
  ASSERT_FALSE(ring.kr->ImportPrivKeyHex("a", core::HexLower(Secret(5)), "secp256k1"));
  ASSERT_TRUE(ring.kr->SaveOfflineKey("o", Pub(6)));
  // The refusal moves nothing: "a" is still there for the rename that follows.
  EXPECT_EQ(ring.kr->Rename("a", "o").Message(), "rename failed, o: key already exists");
  ASSERT_FALSE(ring.kr->Rename("a", "b"));
  EXPECT_FALSE(ring.kr->Key("a"));
  EXPECT_TRUE(ring.kr->Key("b")->PrivKey->Equals(*Priv(5)));
  EXPECT_EQ(ring.Data(AddrKey(Pub(5))), "b.info");
  // Records without a private key move as they are.
  ASSERT_FALSE(ring.kr->Rename("o", "p"));
  EXPECT_EQ(ring.kr->Key("p")->GetType(), KeyType::kOffline);
  std::vector<std::string> want{AddrKey(Pub(5)), AddrKey(Pub(6)), "b.info", "p.info"};
  std::sort(want.begin(), want.end());
  // The whole list is compared, so a leftover "a.info" or "o.info" would show, as would a second
  // address entry.
  EXPECT_EQ(ring.Keys(), want);
}

TEST(KeystoreOps, RenameSurvivesAFailingStore) {
  // Each pass breaks a different write of the rename. "disk full" is expected in all three, so
  // renaming a local key has to make at least three writes; if it comes to make more, raise the
  // bound to cover them.
  for (int step = 1; step <= 3; ++step) {
    Ring ring;
    ASSERT_FALSE(ring.kr->ImportPrivKeyHex("a", core::HexLower(Secret(5)), "secp256k1"));
    // The import above already wrote entries, so counting restarts here and step 1 is the first
    // write of the rename itself.
    ring.store->writes = 0;
    ring.store->fail_at = step;
    EXPECT_EQ(ring.kr->Rename("a", "b").Message(), "disk full") << step;
    ring.store->fail_at = 0;
    auto a = ring.kr->Key("a"), b = ring.kr->Key("b");
    // Either name may hold the key after a failure, depending on how far the rename got. What may
    // not happen is that neither does.
    ASSERT_TRUE(a || b) << "lost at step " << step;
    const Record& kept = a ? *a : *b;
    EXPECT_TRUE(kept.PrivKey->Equals(*Priv(5))) << step;
    // The address entry has to lead to a readable record at every step, not to a name that was
    // already removed or not yet written.
    auto by_addr = ring.kr->KeyByAddress(types::AccAddress(Pub(5)->Address()));
    ASSERT_TRUE(by_addr) << step;
    EXPECT_TRUE(by_addr->PrivKey->Equals(*Priv(5))) << step;
  }
}

// ---- signing ----

TEST(KeyringSign, ByNameAndAddress) {
  Ring ring;
  ASSERT_FALSE(ring.kr->ImportPrivKeyHex("a", core::HexLower(Secret(5)), "secp256k1"));
  auto s = ring.kr->Sign("a", "msg", SIGN_MODE_DIRECT);
  ASSERT_TRUE(s);
  EXPECT_TRUE(Pub(5)->VerifySignature("msg", s->signature));
  EXPECT_TRUE(s->pub_key->Equals(*Pub(5)));
  auto by = ring.kr->SignByAddress(types::AccAddress(Pub(5)->Address()), "msg", SIGN_MODE_DIRECT);
  // Equal bytes can be expected because signing here is deterministic: the same key and message
  // give the same signature.
  EXPECT_EQ(by->signature, s->signature);

  ASSERT_TRUE(ring.kr->SaveOfflineKey("o", Pub(6)));
  ASSERT_TRUE(ring.kr->SaveMultisig("m", multisig::NewLegacyLodexPubKey(1, {Pub(7)})));
  for (const char* name : {"o", "m"}) {
    // Declared inside the loop so that a key left from the previous name can't satisfy the check.
    keys::PubKeyPtr key;
    auto off = ring.kr->Sign(name, "msg", SIGN_MODE_DIRECT, &key);
    EXPECT_EQ(off.error().Message(), "cannot sign with offline keys");
    // The call fails and still fills in the key, which lets a caller carry on with an outside
    // signer.
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->Equals(*ring.kr->Key(name)->PubKey));
  }
  EXPECT_EQ(ring.kr->Sign("z", "msg", SIGN_MODE_DIRECT).error().Message(), "z.info: key not found");
}

// Puts a fake device behind the keystore. The device settings are process-wide, so they are reset
// before each test and again after it; gtest runs `TearDown` even when an `ASSERT` ended the test
// early.
class LedgerKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ledger::ResetOptions();
    // Has to exist before the ring: the option below reads `dev` when the keystore is built, not
    // when the lambda is written.
    dev = std::make_shared<ledger::testing::FakeDeviceState>();
    ring = std::make_unique<Ring>(
        std::vector<Option>{[this](Options& o) { o.LedgerDerivation = ledger::testing::FakeDiscovery(dev); }});
  }
  void TearDown() override { ledger::ResetOptions(); }
  std::shared_ptr<ledger::testing::FakeDeviceState> dev;
  std::unique_ptr<Ring> ring;
};

TEST_F(LedgerKeys, SavedAndSignedThroughTheKeyring) {
  auto r = ring->kr->SaveLedgerKey("l", *Secp256k1Algo(), "qv", 118, 3, 4);
  ASSERT_TRUE(r) << r.error().Message();
  // Account 3 and index 4 land in the third and fifth places; the change part is 0 for keys saved
  // this way.
  EXPECT_EQ(ring->kr->Key("l")->GetPath()->String(), "m/44'/118'/3'/0/4");
  EXPECT_FALSE(ring->kr->Key("l")->PrivKey);
  auto s = ring->kr->Sign("l", "doc", SIGN_MODE_LEGACY_LODEX_JSON);
  ASSERT_TRUE(s) << s.error().Message();
  // Verified with the key recorded at saving time, so the device and the stored record agree.
  EXPECT_TRUE(r->PubKey->VerifySignature("doc", s->signature));
  EXPECT_EQ(dev->modes.back(), 0);

  EXPECT_EQ(ring->kr->Sign("l", "doc", SIGN_MODE_DIRECT).error().Message(),
            "SIGN_MODE_DIRECT: invalid sign mode, expected LEGACY_LODEX_JSON or TEXTUAL");
  // A device whose signature does not verify under its key.
  dev->signature = [&](core::BytesView) -> errors::Result<core::Bytes> {
    // A second device signs the very same document with another secret. The signature is therefore
    // well formed and fails just because it belongs to a different key.
    ledger::testing::FakeDeviceState other;
    other.secret = Secret(9);
    return other.DERSign("doc");
  };
  EXPECT_TRUE(errors::Is(ring->kr->Sign("l", "doc", SIGN_MODE_LEGACY_LODEX_JSON).error(), ErrLedgerInvalidSignature()));
  // Removes the override, so the next failure comes from the changed key and not from the
  // signature.
  dev->signature = nullptr;
  // Another device, another key.
  dev->secret = Secret(8);
  // The message gives the recorded key first and the connected device's key second. The comparison
  // keeps a user from signing with the wrong device.
  EXPECT_EQ(ring->kr->Sign("l", "doc", SIGN_MODE_LEGACY_LODEX_JSON).error().Message(),
            "the public key that the user attempted to sign with does not match the public key on the ledger device. " +
                r->PubKey->String() + " does not match " + Pub(8)->String());
}

// ---- legacy records ----

struct LegacyEntry {
  const char* name;
  const char* data;
  const char* address;
};
// One entry for each kind of legacy record. The order matters: Failures takes "carol" as
// `kLegacy[2]`, and MigrateAll expects the names sorted.
const LegacyEntry kLegacy[] = {
    {"alice",
     "650dad153d0a05616c69636512264fd1bd6821031b84c5567b126440995d3ed5aaba0565d71e1834604819ff9c17f5e9d5dd078f1a25dbf1516520"
     "01010101010101010101010101010101010101010101010101010101010101012209736563703235366b31",
     "79b000887626b294a914501a4cd226b58b235983"},
    {"bob",
     "48a08cb0fb0a03626f6212264fd1bd6821024d4b6cd1361032ca9bd2aeb9d900aa4d45d9ead80ac9423374c451a7254d07661a0a082c1076180220"
     "0128072209736563703235366b31",
     "ebc0ee0b2ab9e8277a600c251475e22a3241a1c1"},
    {"carol",
     "3e1f4d3ed60a056361726f6c12264fd1bd682102531fe6068134503d2723133227c867ac8fa6c83c537e9a44c3c5bdbdcb1fe3371a0973656370"
     "3235366b31",
     "417d4be90d35363267b8f2afafc9531111c41ae4"},
    {"dave",
     "900234878fb80a0464617665127e89cd8c32080212264fd1bd6821031b84c5567b126440995d3ed5aaba0565d71e1834604819ff9c17f5e9d5dd"
     "078f12264fd1bd6821024d4b6cd1361032ca9bd2aeb9d900aa4d45d9ead80ac9423374c451a7254d076612264fd1bd682102531fe6068134503d"
     "2723133227c867ac8fa6c83c537e9a44c3c5bdbdcb1fe3371802222a0a264fd1bd6821031b84c5567b126440995d3ed5aaba0565d71e18346048"
     "19ff9c17f5e9d5dd078f1001222a0a264fd1bd6821024d4b6cd1361032ca9bd2aeb9d900aa4d45d9ead80ac9423374c451a7254d07661001222a"
     "0a264fd1bd682102531fe6068134503d2723133227c867ac8fa6c83c537e9a44c3c5bdbdcb1fe3371001",
     "8abc973fc56c925a1ae345472b5528d07ab7bafc"},
};
// A local entry for "erin" without its private key; it can be read but not converted.
const char kLegacyNoKey[] =
    "3d0dad153d0a046572696e12264fd1bd6821031b84c5567b126440995d3ed5aaba0565d71e1834604819ff9c17f5e9d5dd078f2209736563703235"
    "366b31";

// Writes the old entries straight to the store, past the keystore, which would write the current
// form. The checks are `EXPECT`s because gtest's `ASSERT` macros can't be used in a function that
// returns a value.
Ring LegacyRing() {
  Ring ring;
  for (const auto& e : kLegacy) {
    EXPECT_FALSE(ring.store->Set(std::string(e.name) + ".info", Unhex(e.data)));
    EXPECT_FALSE(ring.store->Set(std::string(e.address) + ".address", std::string(e.name) + ".info"));
  }
  return ring;
}

TEST(LegacyKeyMigration, EachKindConvertsOnce) {
  Ring ring = LegacyRing();
  ::testing::internal::CaptureStderr();
  auto alice = ring.kr->Key("alice");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Successfully migrated key alice.info.\n");
  ASSERT_TRUE(alice) << alice.error().Message();
  EXPECT_EQ(alice->GetType(), KeyType::kLocal);
  EXPECT_TRUE(alice->PrivKey->Equals(*Priv(1)));
  EXPECT_TRUE(alice->PubKey->Equals(*Pub(1)));
  // Decodes the raw entry to show that the converted record was written back under the same entry
  // name, not just returned.
  EXPECT_EQ(UnmarshalRecord(ring.Data("alice.info"))->Name, "alice");
  ::testing::internal::CaptureStderr();
  // The second lookup finds the current form, so it converts nothing and prints nothing.
  ASSERT_TRUE(ring.kr->Key("alice"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  auto bob = ring.kr->Key("bob");
  auto dave = ring.kr->Key("dave");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(bob && dave);
  EXPECT_EQ(bob->GetType(), KeyType::kLedger);
  // Account 2, change 1 and index 7 come over from the old entry, so the converted key still names
  // the same key on the device.
  EXPECT_EQ(bob->GetPath()->String(), "m/44'/118'/2'/1/7");
  EXPECT_EQ(dave->GetType(), KeyType::kMulti);
  EXPECT_TRUE(dave->PubKey->Equals(*multisig::NewLegacyLodexPubKey(2, {Pub(1), Pub(2), Pub(3)})));
}

TEST(LegacyKeyMigration, MigrateAllKeepsEveryAddressEntry) {
  Ring ring = LegacyRing();
  ASSERT_FALSE(ring.store->Set("erin.info", Unhex(kLegacyNoKey)));
  ::testing::internal::CaptureStderr();
  auto all = ring.kr->MigrateAll();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& r : *all) names.push_back(r.Name);
  // "erin" is missing from the list, yet the call as a whole succeeds: one entry that can't be
  // converted doesn't stop the others.
  EXPECT_EQ(names, (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
  // Searched for anywhere in the output, since the successful conversions print lines of their
  // own.
  EXPECT_NE(err.find("migrate err for key erin.info: \"convertFromLegacyInfo: private key not available\"\n"),
            std::string::npos)
      << err;
  for (const auto& e : kLegacy) {
    EXPECT_TRUE(UnmarshalRecord(ring.Data(std::string(e.name) + ".info"))) << e.name;
    // The address entries were never rewritten by the test, so this shows that they still lead to
    // the converted records.
    auto by = ring.kr->KeyByAddress(types::AccAddress(Unhex(e.address)));
    ASSERT_TRUE(by) << e.name << ": " << by.error().Message();
    EXPECT_EQ(by->Name, e.name);
  }
}

TEST(LegacyKeyMigration, Failures) {
  Ring ring = LegacyRing();
  // Filling the store took eight writes. Counting from 0 again makes the write-back of the
  // converted record the one that fails.
  ring.store->writes = 0;
  ring.store->fail_at = 1;
  EXPECT_EQ(ring.kr->Key("carol").error().Message(), "unable to set keyring.Item: disk full");
  // The old bytes are still complete after the failed write, so a later lookup can try the
  // conversion again.
  EXPECT_EQ(ring.Data("carol.info"), Unhex(kLegacy[2].data));
  ring.store->fail_at = 0;
  ASSERT_FALSE(ring.store->Set("x.info", "\x05garbage"));
  EXPECT_EQ(ring.kr->Key("x").error().Message().rfind("unable to unmarshal item.Data: ", 0), 0u);
  // The length is given because a plain "\x00" would stop at the zero byte and make an empty
  // string.
  EXPECT_FALSE(UnMarshalLegacyInfo(core::Bytes("\x00", 1)));
  EXPECT_TRUE(errors::Is(ConvertFromLegacyInfo(nullptr).error(), ErrLegacyToRecord()));
}

}  // namespace
}  // namespace framework::crypto::keyring
