/*
 * Keeps key records in a key-value store, held in memory or as one encrypted file per entry, and
 * signs, imports and exports with them. A key takes two entries: its record under the name plus
 * ".info", and under the hex address plus ".address" the key of that record entry, so a lookup by
 * address takes two reads. Adding, renaming and deleting hold the store's write lock from their
 * checks to their last write. That lock cannot be taken twice by one thread, so helpers that run
 * under it must not ask for it. A record in the legacy format is rewritten when read, so a lookup
 * can also write.
 */
#include "framework/crypto/keyring/keystore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/libs/tempfile/tempfile.h"
#include "framework/core/base64.h"
#include "framework/core/bytes.h"
#include "framework/core/hex.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keyring/entry.h"
#include "framework/crypto/armor/armor.h"
#include "framework/crypto/keyring/jwe.h"
#include "framework/crypto/keyring/legacy.h"
#include "framework/crypto/ledger/ledger.h"
#include "framework/types/errors.h"
#include "framework/types/tx/signing/signature.h"

namespace framework::crypto::keyring {
namespace {

// Entries live in a map and vanish with the store. Two mutexes divide the work: mu_ guards the map
// for the length of one call, write_mu_ keeps whole sets of writes apart. With a single mutex, a
// Get made while the write lock is held would wait for itself.
class MemoryStore final : public Store {
 public:
  // Hands out a copy made under the mutex, so a later Set or Remove cannot change the bytes a
  // caller holds.
  errors::Result<core::Bytes> Get(std::string_view key) const override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return errors::Fail(ErrItemNotFound());
    return it->second;
  }
  errors::Error Set(std::string_view key, core::BytesView data) override {
    std::lock_guard<std::mutex> l(mu_);
    entries_[std::string(key)] = core::Bytes(data);
    return {};
  }
  errors::Error Remove(std::string_view key) override {
    std::lock_guard<std::mutex> l(mu_);
    // erase returns the number of entries removed, 0 or 1 in a map, so 0 means the key was absent.
    // That is reported as an error, as FileStore does for a missing file.
    if (entries_.erase(std::string(key)) == 0) return ErrItemNotFound();
    return {};
  }
  errors::Result<std::vector<std::string>> Keys() const override {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : entries_) out.push_back(k);
    return out;
  }
  // The returned object holds write_mu_ until it is destroyed. It refers to the store's own mutex,
  // so it must go before the store does, and on the thread that took it. Get, Set and Remove do
  // not check for it: it only holds back others who call LockWrites.
  errors::Result<std::unique_ptr<Lock>> LockWrites() override {
    struct Held final : Lock {
      explicit Held(std::mutex& m) : held(m) {}
      std::unique_lock<std::mutex> held;
    };
    return std::unique_ptr<Lock>(std::make_unique<Held>(write_mu_));
  }

 private:
  mutable std::mutex mu_;
  std::mutex write_mu_;  // a write set's; each call inside it takes mu_ too
  // std::less<> lets find take a string_view without building a string first; erase above still
  // needs a std::string.
  std::map<std::string, core::Bytes, std::less<>> entries_;
};

// One file per entry, the entry as a JSON object. Writes replace the file
// atomically, so a crash leaves the old entry or the new one.
class FileStore final : public Store {
 public:
  FileStore(std::string dir, PassphraseFunc passphrase) : dir_(std::move(dir)), ask_(std::move(passphrase)) {}
  ~FileStore() override { std::fill(pass_.begin(), pass_.end(), '\0'); }

  // The file is opened before the passphrase is asked for, so looking up a missing key never
  // prompts. Open, read, decryption and decoding errors name the path, while a failed prompt is
  // passed on as it came.
  errors::Result<core::Bytes> Get(std::string_view key) const override {
    std::string path = dir_ + "/" + EntryFileName(key);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return errors::Fail(ErrItemNotFound());
      return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() <= kMaxEntryFile) text.append(buf, static_cast<size_t>(n));
    // close may overwrite errno, so the value read left is saved first for the message below.
    int read_errno = errno;
    ::close(fd);
    if (n < 0) return errors::Fail(errors::Newf("read {}: {}", path, std::strerror(read_errno)));
    // The loop stops once the text passes the limit, so a huge file is never read whole. A file of
    // exactly 1048576 bytes is still accepted: 256 full reads reach the limit, the 257th finds the
    // end. One more byte makes the text too long and it is refused before any decryption.
    if (text.size() > kMaxEntryFile) return errors::Fail(errors::Newf("{}: not a keyring entry", path));
    auto pass = Passphrase();
    if (!pass) return errors::Fail(pass.error());
    auto plain = JWEDecrypt(text, *pass);
    if (!plain) return errors::Fail(errors::Newf("{}: {}", path, plain.error().Message()));
    auto data = DecodeEntry(*plain);
    // Comes before the check of data, so a failed decode passes through here as well.
    std::fill(plain->begin(), plain->end(), '\0');
    if (!data) return errors::Fail(errors::Newf("{}: {}", path, data.error().Message()));
    return data;
  }
  // The key goes into the sealed text as well as into the file name. An existing entry under the
  // same key is replaced without notice: refusing duplicates is left to Keystore.
  errors::Error Set(std::string_view key, core::BytesView data) override {
    if (errors::Error err = MakeDir()) return err;
    auto pass = Passphrase();
    if (!pass) return pass.error();
    std::string text = EncodeEntry(key, data);
    auto sealed = JWEEncrypt(text, *pass, Now());
    std::fill(text.begin(), text.end(), '\0');
    if (!sealed) return sealed.error();
    // Mode 0600 lets only the owner read or write the file.
    return engine::libs::tempfile::WriteFileAtomic(dir_ + "/" + EntryFileName(key), *sealed, 0600);
  }
  // Needs no passphrase, since nothing is decrypted: an entry can be removed even when it could
  // not be read.
  errors::Error Remove(std::string_view key) override {
    std::string path = dir_ + "/" + EntryFileName(key);
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) return ErrItemNotFound();
      return errors::Newf("remove {}: {}", path, std::strerror(errno));
    }
    return {};
  }
  errors::Result<std::vector<std::string>> Keys() const override {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir_, ec);
    if (ec) {
      // A store never written to has no directory yet; that counts as empty, not as a failure.
      if (ec == std::errc::no_such_file_or_directory) return out;
      return errors::Fail(errors::Newf("open {}: {}", dir_, ec.message()));
    }
    for (const auto& e : it) {
      std::string name = e.path().filename().string();
      // Left-over temporary files of an interrupted write never end in
      // "info", so listing passes over them.
      if (!e.is_regular_file()) continue;
      // Entries are listed by key, not by file name, because Keystore::List hands what it gets
      // here straight back to Get.
      out.push_back(EntryKeyOfFileName(name));
    }
    return out;
  }
  // The directory itself is locked: a lock file would be one more file
  // among the entries, listed as a key.
  errors::Result<std::unique_ptr<Lock>> LockWrites() override { return LockDir(dir_); }

 private:
  // Entries are a few kilobytes; a file far larger is not one of ours.
  static constexpr size_t kMaxEntryFile = 1 << 20;

  // Creates the last directory of the path only, so its parent must exist. EEXIST is the usual
  // case after the first write.
  errors::Error MakeDir() const {
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST)
      return errors::Newf("mkdir {}: {}", dir_, std::strerror(errno));
    return {};
  }
  // Asked once, when an entry is first read or written, and kept while the
  // store lives; a failed prompt asks again next time.
  errors::Result<std::string> Passphrase() const {
    // Held while the user is being asked, so a second thread waits for the answer and then finds
    // it kept, instead of prompting too.
    std::lock_guard<std::mutex> l(pass_mu_);
    if (have_pass_) return pass_;
    auto got = ask_(fmt::format("Enter passphrase to unlock {}", core::QuoteJSONString(dir_)));
    if (!got) return got;
    pass_ = std::move(*got);
    have_pass_ = true;
    return pass_;
  }
  // The time is taken in UTC, so the offset can be fixed text in the format. A clock at 0 gives
  // "1970-01-01 00:00:00 +0000 UTC".
  static std::string Now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
    return buf;
  }

  std::string dir_;
  PassphraseFunc ask_;
  mutable std::mutex pass_mu_;
  mutable bool have_pass_ = false;
  mutable std::string pass_;
};

// The size is compared first: with a shorter s the subtraction would wrap around and substr would
// throw. For "alice.info" and "info" it is 10 - 4 = 6, and the text from position 6 matches.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// "alice" becomes "alice.info". Key, List and Rename recognise a record entry by this ending.
std::string InfoKey(std::string_view name) { return fmt::format("{}.{}", name, "info"); }
// Address bytes 0a ff become "0aff.address", an ending that List passes over.
std::string AddrKey(const types::AccAddress& a) { return fmt::format("{}.{}", core::HexLower(a.Bytes()), "address"); }

// A keyring error combined with the error underneath: the keyring error's
// text alone, and both identities.
class Combined final : public errors::ErrorValue {
 public:
  Combined(errors::Error outer, errors::Error cause) : errs_{std::move(outer), std::move(cause)} {}
  std::string Message() const override { return errs_[0].Message(); }
  // Points into this object, so the vector is valid only as long as the error is.
  const std::vector<errors::Error>* Unpack() const override { return &errs_; }

 private:
  std::vector<errors::Error> errs_;
};

// Any key from derived or imported bytes, or the refusal: a secp256k1
// scalar of zero (or N) has no public key, ML-DSA-65 wants a 32-byte seed.
errors::Result<keys::PrivKeyPtr> GeneratePrivKey(const SignatureAlgo& algo, core::BytesView b) {
  try {
    keys::PrivKeyPtr k = algo.Generate()(b);
    // Thrown inside the try so that a missing key and an exception from the generator leave by the
    // same path, as one ErrInvalidRequest. Callers may then use the key and its public key without
    // a null check.
    if (!k || !k->PubKey()) throw std::invalid_argument("no key made");
    return k;
  } catch (const std::exception& e) {
    return errors::Fail(
        errors::Wrapf(types::ErrInvalidRequest, "invalid private key bytes for {}: {}", algo.Name(), e.what()));
  }
}

class Keystore final : public Keyring {
 public:
  Keystore(std::unique_ptr<Store> db, std::string backend, Options options)
      : db_(std::move(db)), backend_(std::move(backend)), options_(std::move(options)) {
    // These settings go to free functions of the ledger namespace, not to this keyring alone. An
    // option left empty calls nothing, so whatever was set before stays.
    if (options_.LedgerDerivation) ledger::SetDiscoverLedger(options_.LedgerDerivation);
    if (options_.LedgerCreateKey) ledger::SetCreatePubkey(options_.LedgerCreateKey);
    if (!options_.LedgerAppName.empty()) ledger::SetAppName(options_.LedgerAppName);
    if (options_.LedgerSigSkipDERConv) ledger::SetSkipDERConversion();
  }

  std::string Backend() const override { return backend_; }
  std::pair<SigningAlgoList, SigningAlgoList> SupportedAlgorithms() const override {
    return {options_.SupportedAlgos, options_.SupportedAlgosLedger};
  }

  // Takes a name or the key of a record entry: "alice" is looked up as "alice.info", and
  // "alice.info" is used as it stands. List and KeyByAddress depend on the second form.
  errors::Result<Record> Key(std::string_view uid) const override {
    std::string key = EndsWith(uid, "info") ? std::string(uid) : InfoKey(uid);
    auto data = db_->Get(key);
    if (!data) {
      // Only a missing item turns into ErrKeyNotFound. Other store errors, such as a failed
      // decryption, pass through as they are, so that WriteRecord does not take an unreadable key
      // for one that is gone.
      if (!errors::Is(data.error(), ErrItemNotFound())) return errors::Fail(data.error());
      if (uid.empty()) return errors::Fail(errors::New("no key name or address provided; have you forgotten the --from flag?"));
      return errors::Fail(errors::Wrap(ErrKeyNotFound(), key));
    }
    if (data->empty()) return errors::Fail(errors::Wrap(ErrKeyNotFound(), key));
    auto r = UnmarshalRecord(*data);
    if (r) return r;
    // Data that does not parse as a record is tried as the legacy format. If that fails too, the
    // caller gets the legacy decoder's error.
    return MigrateLegacy(key, *data);
  }

  errors::Result<Record> KeyByAddress(const types::AccAddress& address) const override {
    auto name = db_->Get(AddrKey(address));
    if (!name) {
      if (!errors::Is(name.error(), ErrItemNotFound())) return errors::Fail(name.error());
    }
    auto not_found = [&] {
      return errors::Fail(errors::Wrap(ErrKeyNotFound(), fmt::format("key with address {} not found", address.String())));
    };
    if (!name || name->empty()) return not_found();
    // The address entry holds a record key such as "alice.info", not the bare name, and Key
    // accepts it unchanged.
    auto r = Key(*name);
    if (!r) return r;
    // An address entry left behind by a key since replaced under its name
    // must not answer with that other key.
    auto held = r->GetAddress();
    // Answers with ErrKeyNotFound, the same as for a missing entry. WriteRecord relies on this to
    // see that the address entry is stale and may be replaced.
    if (!held || *held != address) return not_found();
    return r;
  }

  errors::Result<std::vector<Record>> List() const override {
    auto keys = db_->Keys();
    if (!keys) return errors::Fail(keys.error());
    // The order of a directory listing is unspecified; sorting makes the result the same on each
    // call.
    std::sort(keys->begin(), keys->end());
    std::vector<Record> out;
    for (const auto& k : *keys) {
      if (!EndsWith(k, "info")) continue;
      auto r = Key(k);
      if (!r) {
        std::cerr << fmt::format("migrate err for key {}: {}\n", k, core::QuoteJSONString(r.error().Message()));
        // One unreadable record is reported on stderr and left out, so it does not hide the other
        // keys. The call still succeeds, with a shorter list.
        continue;
      }
      out.push_back(std::move(*r));
    }
    return out;
  }
  // Listing reads each record through Key, which rewrites legacy ones, so a full listing is a full
  // migration.
  errors::Result<std::vector<Record>> MigrateAll() override { return List(); }

  errors::Error Delete(std::string_view uid) override {
    // Taken before the lookup, so that the record whose address is used below is the one still
    // stored when the entries are removed. It is released on whichever return comes.
    auto lock = db_->LockWrites();
    if (!lock) return lock.error();
    auto r = Key(uid);
    if (!r) return r.error();
    auto addr = r->GetAddress();
    if (!addr) return addr.error();
    if (errors::Error err = db_->Remove(AddrKey(*addr))) return err;
    return db_->Remove(InfoKey(uid));
  }

  errors::Error DeleteByAddress(const types::AccAddress& address) override {
    auto r = KeyByAddress(address);
    if (!r) return r.error();
    // Delete takes the write lock itself, so it must not be held here: a second request from the
    // same thread would never be granted.
    return Delete(r->Name);
  }

  errors::Result<Record> NewAccount(std::string_view uid, std::string_view mnemonic, std::string_view bip39_passphrase,
                                    std::string_view hd_path, const SignatureAlgo& algo) override {
    if (!options_.SupportedAlgos.Contains(algo)) return errors::Fail(ErrUnsupportedSigningAlgo());
    auto derived = algo.Derive()(mnemonic, bip39_passphrase, hd_path);
    if (!derived) return errors::Fail(derived.error());
    auto priv = GeneratePrivKey(algo, *derived);
    std::fill(derived->begin(), derived->end(), '\0');
    if (!priv) return errors::Fail(priv.error());
    auto r = NewLocalRecord(std::string(uid), *priv, (*priv)->PubKey());
    if (!r) return r;
    // With the flag, a known address is refused before the name is looked at. Adding "alice" twice
    // from one mnemonic therefore gives ErrDuplicatedAddress, where SaveOfflineKey with a repeated
    // key gives ErrKeyAlreadyExists.
    return Write(std::move(*r), /*refuse_known_address=*/true);
  }

  errors::Result<std::pair<Record, std::string>> NewMnemonic(std::string_view uid, Language language,
                                                             std::string_view hd_path, std::string_view bip39_passphrase,
                                                             const SignatureAlgo& algo) override {
    if (language != Language::kEnglish) return errors::Fail(ErrUnsupportedLanguage());
    if (!options_.SupportedAlgos.Contains(algo)) return errors::Fail(ErrUnsupportedSigningAlgo());
    auto entropy = hd::NewEntropy256();
    if (!entropy) return errors::Fail(entropy.error());
    // 256 bits of entropy make a phrase of 24 words. The record receives only the derived private
    // key, so the phrase returned at the end is the caller's one chance to keep it.
    auto words = hd::NewMnemonic(*entropy);
    std::fill(entropy->begin(), entropy->end(), '\0');
    if (!words) return errors::Fail(words.error());
    auto r = NewAccount(uid, *words, bip39_passphrase, hd_path, algo);
    if (!r) {
      std::fill(words->begin(), words->end(), '\0');
      return errors::Fail(r.error());
    }
    return std::pair<Record, std::string>(std::move(*r), std::move(*words));
  }

  errors::Result<Record> SaveLedgerKey(std::string_view uid, const SignatureAlgo& algo, std::string_view hrp,
                                       uint32_t coin_type, uint32_t account, uint32_t index) override {
    if (!options_.SupportedAlgosLedger.Contains(algo)) {
      return errors::Fail(errors::Wrapf(ErrUnsupportedSigningAlgo(),
                                        "signature algo {} is not defined in the keyring options", algo.Name()));
    }
    // The order is account, coin type, index, unlike this method's own parameters. All three are
    // uint32_t, so the compiler would not notice a swap. The path is saved in the record, and
    // SignWithLedger uses it to find the key again.
    hd::BIP44Params path = hd::NewFundraiserParams(account, coin_type, index);
    auto dev = ledger::NewPrivKeySecp256k1(path, hrp);
    if (!dev) return errors::Fail(errors::Error(std::make_shared<Combined>(ErrLedgerGenerateKey(), dev.error())));
    auto r = NewLedgerRecord(std::string(uid), dev->first.PubKey(), path);
    if (!r) return r;
    return Write(std::move(*r));
  }

  errors::Result<Record> SaveMultisig(std::string_view uid, keys::PubKeyPtr pub) override {
    auto r = NewMultiRecord(std::string(uid), std::move(pub));
    if (!r) return r;
    return Write(std::move(*r));
  }

  errors::Result<Record> SaveRecord(const Record& r) override { return Write(r); }

  errors::Result<Record> SaveOfflineKey(std::string_view uid, keys::PubKeyPtr pub) override {
    auto r = NewOfflineRecord(std::string(uid), std::move(pub));
    if (!r) return r;
    return Write(std::move(*r));
  }

  errors::Error ImportPrivKey(std::string_view uid, std::string_view text, std::string_view passphrase) override {
    // An early refusal, made before the work of decryption and without the write lock. The check
    // that decides is repeated in WriteRecord under the lock.
    auto existing = Key(uid);
    if (existing && existing->Name == uid) return errors::Wrap(ErrOverwriteKey(), std::string(uid));
    auto priv = armor::UnarmorDecryptPrivKey(text, passphrase);
    if (!priv) return errors::Wrap(priv.error(), "failed to decrypt private key");
    return WriteLocalKey(uid, priv->first);
  }

  errors::Error ImportPrivKeyHex(std::string_view uid, std::string_view hex, std::string_view algo_name) override {
    if (Key(uid)) return errors::Wrap(ErrOverwriteKey(), std::string(uid));
    if (hex.empty()) return errors::New("empty private key");
    // "0x0aff" and "0aff" both decode to the bytes 0a ff. Only a lower-case "0x" is removed.
    if (hex.substr(0, 2) == "0x") hex.remove_prefix(2);
    auto bytes = core::DecodeHex(hex);
    if (!bytes) return bytes.error();
    auto algo = NewSigningAlgoFromString(algo_name, options_.SupportedAlgos);
    if (!algo) {
      std::fill(bytes->begin(), bytes->end(), '\0');
      return algo.error();
    }
    auto priv = GeneratePrivKey(**algo, *bytes);
    std::fill(bytes->begin(), bytes->end(), '\0');
    if (!priv) return priv.error();
    return WriteLocalKey(uid, *priv);
  }

  errors::Error ImportPubKey(std::string_view uid, std::string_view text) override {
    if (Key(uid)) return errors::Wrap(ErrOverwriteKey(), std::string(uid));
    auto body = armor::UnarmorPubKeyBytes(text);
    if (!body) return body.error();
    auto pub = DecodePubKeyAny(body->first);
    if (!pub) return pub.error();
    // Stored without a private key, so Sign answers for this name with ErrOfflineSign.
    auto r = SaveOfflineKey(uid, *pub);
    return r ? errors::Error() : r.error();
  }

  errors::Result<std::string> ExportPubKeyArmor(std::string_view uid) const override {
    auto r = Key(uid);
    if (!r) return errors::Fail(r.error());
    auto pub = r->GetPubKey();
    if (!pub) return errors::Fail(pub.error());
    auto bz = EncodePubKeyAny(*pub);
    if (!bz) return errors::Fail(bz.error());
    return armor::ArmorPubKeyBytes(*bz, (*pub)->Type());
  }
  errors::Result<std::string> ExportPubKeyArmorByAddress(const types::AccAddress& address) const override {
    auto r = KeyByAddress(address);
    if (!r) return errors::Fail(r.error());
    return ExportPubKeyArmor(r->Name);
  }

  // Hands the private key to the caller unencrypted; ExportPrivKeyArmor builds on it and encrypts
  // the result with the passphrase.
  errors::Result<keys::PrivKeyPtr> ExportPrivateKeyObject(std::string_view uid) const override {
    auto r = Key(uid);
    if (!r) return errors::Fail(r.error());
    return ExtractPrivKey(*r);
  }
  errors::Result<std::string> ExportPrivKeyArmor(std::string_view uid, std::string_view passphrase) const override {
    auto priv = ExportPrivateKeyObject(uid);
    if (!priv) return errors::Fail(priv.error());
    return armor::EncryptArmorPrivKey(**priv, passphrase, (*priv)->Type());
  }
  errors::Result<std::string> ExportPrivKeyArmorByAddress(const types::AccAddress& address,
                                                          std::string_view passphrase) const override {
    auto r = KeyByAddress(address);
    if (!r) return errors::Fail(r.error());
    return ExportPrivKeyArmor(r->Name, passphrase);
  }

  // The new record entry first, then the address entry pointed at it, then
  // the old record entry removed: a failure at any step leaves the key
  // readable under the old name or the new one, never only in memory.
  errors::Error Rename(std::string_view from, std::string_view to) override {
    auto lock = db_->LockWrites();
    if (!lock) return lock.error();
    if (Key(to)) return errors::Wrapf(ErrKeyAlreadyExists(), "rename failed, {}", to);
    auto old = Key(from);
    if (!old) return old.error();
    auto addr = old->GetAddress();
    if (!addr) return addr.error();
    // Every kind moves as its record: ledger, offline and multi records have
    // no private key to carry through an export.
    Record moved = *old;
    moved.Name = std::string(to);
    auto bytes = MarshalRecord(moved);
    if (!bytes) return errors::Error(std::make_shared<Combined>(ErrUnableToSerialize(), bytes.error()));
    const std::string new_info = InfoKey(to);
    errors::Error err = db_->Set(new_info, *bytes);
    std::fill(bytes->begin(), bytes->end(), '\0');
    if (err) return err;
    if (errors::Error e = db_->Set(AddrKey(*addr), new_info)) {
      (void)db_->Remove(new_info);  // best effort: the old entries still hold the key
      return e;
    }
    // Key also accepts "alice.info" as the old name, so the ending must not be added a second
    // time.
    return db_->Remove(EndsWith(from, "info") ? std::string(from) : InfoKey(from));
  }

  // The mode matters only to ledger records; a local key signs msg as given. offline_key may be
  // null, and is written only for offline and multi records, where the call fails yet the caller
  // still learns which public key was meant.
  errors::Result<Signed> Sign(std::string_view uid, core::BytesView msg, types::tx::signing::SignMode mode,
                              keys::PubKeyPtr* offline_key) const override {
    auto r = Key(uid);
    if (!r) return errors::Fail(r.error());
    switch (r->Type) {
      case KeyType::kLocal: {
        auto priv = ExtractPrivKey(*r);
        if (!priv) return errors::Fail(priv.error());
        auto sig = (*priv)->Sign(msg);
        if (!sig) return errors::Fail(sig.error());
        // The record's public key is its private key's (every local record
        // is written so); taking it spares a second scalar multiplication,
        // which would cost as much as the signature itself.
        return Signed{std::move(*sig), r->PubKey};
      }
      case KeyType::kLedger: return SignWithLedger(*r, msg, mode);
      case KeyType::kMulti:
      case KeyType::kOffline: break;
    }
    auto pub = r->GetPubKey();
    if (!pub) return errors::Fail(pub.error());
    if (offline_key != nullptr) *offline_key = *pub;
    return errors::Fail(ErrOfflineSign());
  }
  errors::Result<Signed> SignByAddress(const types::AccAddress& address, core::BytesView msg,
                                       types::tx::signing::SignMode mode, keys::PubKeyPtr* offline_key) const override {
    auto r = KeyByAddress(address);
    if (!r) return errors::Fail(r.error());
    return Sign(r->Name, msg, mode, offline_key);
  }

 private:
  // Writes the converted record back under the same key, so the next read parses it directly and
  // an address entry pointing there stays valid. It takes no write lock, because Delete, Rename
  // and WriteRecord reach it through Key while holding that lock. If the write fails the lookup
  // fails, even though the record was converted.
  errors::Result<Record> MigrateLegacy(const std::string& key, core::BytesView data) const {
    auto info = UnMarshalLegacyInfo(data);
    if (!info) return errors::Fail(errors::Wrap(info.error(), "unable to unmarshal item.Data"));
    auto r = ConvertFromLegacyInfo(info->get());
    if (!r) return errors::Fail(errors::Wrap(r.error(), "convertFromLegacyInfo"));
    auto bytes = MarshalRecord(*r);
    if (!bytes) return errors::Fail(errors::Error(std::make_shared<Combined>(ErrUnableToSerialize(), bytes.error())));
    errors::Error err = db_->Set(key, *bytes);
    std::fill(bytes->begin(), bytes->end(), '\0');
    if (err) return errors::Fail(errors::Wrap(err, "unable to set keyring.Item"));
    std::cerr << fmt::format("Successfully migrated key {}.\n", key);
    return r;
  }

  // priv must not be null, as its public key is read at once.
  errors::Error WriteLocalKey(std::string_view uid, const keys::PrivKeyPtr& priv) {
    auto r = NewLocalRecord(std::string(uid), priv, priv->PubKey());
    if (!r) return r.error();
    auto written = Write(std::move(*r));
    return written ? errors::Error() : written.error();
  }

  // The duplicate checks and the writes are one set, or two processes
  // adding one name both find it free.
  errors::Result<Record> Write(Record r, bool refuse_known_address = false) {
    auto lock = db_->LockWrites();
    if (!lock) return errors::Fail(lock.error());
    if (refuse_known_address) {
      auto addr = r.GetAddress();
      if (!addr) return errors::Fail(addr.error());
      if (KeyByAddress(*addr).has_value()) return errors::Fail(ErrDuplicatedAddress());
    }
    if (errors::Error err = WriteRecord(r)) return errors::Fail(err);
    return r;
  }

  // Runs under the store's write lock.
  errors::Error WriteRecord(const Record& r) {
    auto addr = r.GetAddress();
    if (!addr) return addr.error();
    std::string info = InfoKey(r.Name), akey = AddrKey(*addr);
    auto a = db_->Get(akey);
    if (!a && !errors::Is(a.error(), ErrItemNotFound())) return a.error();
    auto existing = db_->Get(info);
    if (existing) return errors::Wrap(ErrKeyAlreadyExists(), info);
    // Only a clear "not found" means the name is free. On other errors the entry may exist but be
    // unreadable, and writing would destroy it.
    if (!errors::Is(existing.error(), ErrItemNotFound())) return existing.error();
    if (a) {
      // The address belongs to another key that is still there: taking its
      // entry would leave that key unreachable by address, and deleting it
      // later would break this one. Only an entry whose key is gone is
      // replaced.
      auto holder = KeyByAddress(*addr);
      if (holder) return ErrDuplicatedAddress();
      // ErrKeyNotFound covers an empty address entry, a missing record, and a record that now has
      // another address. In these cases the entry is stale and is removed below.
      if (!errors::Is(holder.error(), ErrKeyNotFound())) return holder.error();
      std::cerr << fmt::format("address \"{}\" exists but pubkey itself does not\n", core::HexLower(addr->Bytes()))
                << "recreating pubkey record\n";
      if (errors::Error err = db_->Remove(akey)) return err;
    }
    auto bytes = MarshalRecord(r);
    if (!bytes) return errors::Error(std::make_shared<Combined>(ErrUnableToSerialize(), bytes.error()));
    errors::Error err = db_->Set(info, *bytes);
    std::fill(bytes->begin(), bytes->end(), '\0');
    if (err) return err;
    // Written last, so that an interruption between the two writes leaves a key readable by name,
    // not an address entry that points at nothing.
    return db_->Set(akey, info);
  }

  // Owned by the keyring and used without a null check, so a store must be given. Const methods
  // can still write through the pointer, which is how Key migrates a record.
  std::unique_ptr<Store> db_;
  std::string backend_;
  Options options_;
};

}  // namespace

// Compares the device's public key with the record's before asking for a signature, so a wrong
// device is refused without the user having to confirm anything. Only SIGN_MODE_LEGACY_LODEX_JSON
// is accepted; other modes end in ErrInvalidSignMode.
errors::Result<Keyring::Signed> SignWithLedger(const Record& r, core::BytesView msg, types::tx::signing::SignMode mode) {
  if (r.Type != KeyType::kLedger) return errors::Fail(ErrNotLedgerObj());
  auto path = r.GetPath();
  if (!path) return errors::Fail(errors::New("ledger record has no path"));
  auto dev = ledger::NewPrivKeySecp256k1Unsafe(*path);
  if (!dev) return errors::Fail(dev.error());
  auto pub = r.GetPubKey();
  if (!pub) return errors::Fail(pub.error());
  keys::PubKeyPtr dev_pub = dev->PubKey();
  // The null check comes first because Equals needs an object; the message then prints "<nil>" for
  // the device's key.
  if (!dev_pub || !(*pub)->Equals(*dev_pub)) {
    return errors::Fail(errors::Newf(
        "the public key that the user attempted to sign with does not match the public key on the ledger device. {} "
        "does not match {}",
        (*pub)->String(), dev_pub ? dev_pub->String() : "<nil>"));
  }
  if (mode != halvoro::tx::signing::v1beta1::SIGN_MODE_LEGACY_LODEX_JSON)
    return errors::Fail(errors::Wrap(ErrInvalidSignMode(), types::tx::signing::SignModeName(mode)));
  auto sig = dev->SignLedgerLodexJSON(msg);
  if (!sig) return errors::Fail(sig.error());
  // A device that signed with another key (a second ledger plugged in) is
  // caught here, before the signature leaves the keyring.
  if (!dev_pub->VerifySignature(msg, *sig)) return errors::Fail(ErrLedgerInvalidSignature());
  return Keyring::Signed{std::move(*sig), dev_pub};
}

// A store must return this error for an absent key. With a different one, Key would report a store
// failure and WriteRecord would refuse each new name. The static is built on first use, so it is
// ready even for calls made during static initialisation.
const errors::Error& ErrItemNotFound() {
  static const errors::Error e = errors::New("The specified item could not be found in the keyring");
  return e;
}

std::unique_ptr<Store> NewMemoryStore() { return std::make_unique<MemoryStore>(); }
std::unique_ptr<Store> NewFileStore(std::string dir, PassphraseFunc passphrase) {
  return std::make_unique<FileStore>(std::move(dir), std::move(passphrase));
}
std::unique_ptr<Store> NewFileStore(std::string dir, std::string passphrase) {
  // The prompt text is ignored and the fixed passphrase returned, so this store never asks a user.
  return NewFileStore(std::move(dir), [p = std::move(passphrase)](std::string_view) -> errors::Result<std::string> { return p; });
}

// Waits without a time limit until no one else holds the lock. flock is advisory: it holds back
// other LockDir callers, not plain reads or writes of the files. Each call opens the directory
// anew, so two calls within one process exclude each other as well.
errors::Result<std::unique_ptr<Store::Lock>> LockDir(const std::string& dir) {
  struct Held final : Store::Lock {
    explicit Held(int f) : fd(f) {}
    // Closing the descriptor releases the lock. The kernel also closes it when the process dies,
    // so a crash leaves no stale lock behind.
    ~Held() override { ::close(fd); }
    int fd;
  };
  // The lock is taken before the first entry is written, so the directory may not exist yet.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return errors::Fail(errors::Newf("mkdir {}: {}", dir, std::strerror(errno)));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::Newf("open {}: {}", dir, std::strerror(errno)));
  int rc;
  // A signal can interrupt the wait; only then is the call repeated.
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    int lock_errno = errno;
    ::close(fd);
    return errors::Fail(errors::Newf("lock {}: {}", dir, std::strerror(lock_errno)));
  }
  return std::unique_ptr<Store::Lock>(std::make_unique<Held>(fd));
}

std::unique_ptr<Keyring> NewKeystore(std::unique_ptr<Store> store, std::string backend,
                                     const std::vector<Option>& options) {
  Options o = DefaultOptions();
  // Options are applied in order on top of the defaults, so where two set the same field the later
  // one wins.
  for (const auto& opt : options) opt(o);
  return std::make_unique<Keystore>(std::move(store), std::move(backend), std::move(o));
}
std::unique_ptr<Keyring> NewInMemory() { return NewKeystore(NewMemoryStore(), "memory"); }

}  // namespace framework::crypto::keyring
