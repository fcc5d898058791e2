// keys add: the five ways of making a key, in their fixed order.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "framework/client/keys/keys.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/config.h"

namespace framework::client::keys {
namespace kr = ::framework::crypto::keyring;
using internal::OutputOf;
namespace {

// Implements the add command. AddKeyCommand checks the name, output format and algorithm, picks
// where the key is stored and calls MakeKey. MakeKey takes the first way whose flags are set,
// trying multisig, JSON public key, base64 public key, ledger and then mnemonic, and returns the
// record with the phrase, if it may be shown. For a name already in use, the key is made in a
// memory keyring after the user agrees, and Replace then moves it over. printCreate comes last, so
// by then the key is stored unless this was a dry run.
constexpr char kAddLong[] =
    "Derive a new private key and encrypt to disk.\n"
    "Optionally specify a BIP39 mnemonic, a BIP39 passphrase to further secure the mnemonic,\n"
    "and a bip32 HD path to derive a specific account. The key will be stored under the given name\n"
    "and encrypted with the given password. The only input that is required is the encryption password.\n"
    "\n"
    "If run with -i, it will prompt the user for BIP44 path, BIP39 mnemonic, and passphrase.\n"
    "The flag --recover allows one to recover a key from a seed passphrase.\n"
    "If run with --dry-run, a key would be generated (or recovered) but not stored to the\n"
    "local keystore.\n"
    "Use the --pubkey flag to add arbitrary public keys to the keystore for constructing\n"
    "multisig transactions.\n"
    "\n"
    "Use the --source flag to import mnemonic from a file in recover or interactive mode.\n"
    "Example:\n"
    "\n"
    "\tkeys add testing --recover --source ./mnemonic.txt\n"
    "\n"
    "You can create and store a multisig key by passing the list of key names stored in a keyring\n"
    "and the minimum number of signatures required through --multisig-threshold.\n"
    "The keys are sorted by address, unless the flag --nosort is set.\n"
    "Example:\n"
    "\n"
    "\tkeys add mymultisig --multisig \"keyname1,keyname2,keyname3\" --multisig-threshold 2\n";

// Returns the file's content as it stands, line ends included; MakeKey then checks it with
// MnemonicWordsValid. An empty file gives an empty string and no error, which MakeKey treats like
// an empty answer at the prompt.
errors::Result<std::string> readMnemonicFromFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return errors::Fail(errors::Newf("read {}: {}", path, std::strerror(errno)));
  return s;
}

// In JSON the phrase becomes a field of the object on the output stream. In text the record goes
// to the output stream and the phrase to the error stream, so piped text output carries the key
// details without the phrase.
errors::Error printCreate(cli::Command& cmd, const kr::Record& r, bool show_mnemonic, const std::string& mnemonic,
                          const std::string& output) {
  auto ko = MkAccKeyOutput(r);
  if (!ko) return ko.error();
  if (output == "json") {
    if (show_mnemonic) ko->Mnemonic = mnemonic;
    cmd.OutOrStdout() << KeyOutputJSON(*ko) << "\n";
    return {};
  }
  if (output == "text") {
    cmd.ErrOrStderr() << "\n";
    if (errors::Error err = printTextRecords(cmd.OutOrStdout(), {*ko})) return err;
    if (show_mnemonic) {
      cmd.ErrOrStderr() << fmt::format(
          "\n**Important** write this mnemonic phrase in a safe place.\nIt is the only way to recover your account if "
          "you ever forget your password.\n\n{}\n",
          mnemonic);
      if (!cmd.ErrOrStderr()) return errors::New("failed to print mnemonic: write error");
    }
    return {};
  }
  return errors::Newf("invalid output format {}", output);
}

// Carries what MakeKey made to the printing step. The mnemonic is filled in only when the phrase
// way runs without recover. With no-backup it is still carried while show_mnemonic is false, so
// the flag decides about printing, not whether the string is empty.
struct Made {
  kr::Record record;
  bool show_mnemonic = false;
  std::string mnemonic;
};

// The chosen way, storing into `target`; `keyring` holds the multisig members.
errors::Result<Made> MakeKey(cli::Command& c, const std::string& name, const kr::Keyring& keyring, kr::Keyring& target,
                             const kr::SignatureAlgo& algo, bool dry, std::istream& in, bool terminal) {
  // Flag results are dereferenced unchecked from here on, so each name and type read must match a
  // flag registered in AddKeyCommand.
  auto& fl = c.Flags();
  const auto members = *fl.GetStringSlice("multisig");
  if (!dry && !members.empty()) {
    const int k = static_cast<int>(*fl.GetInt("multisig-threshold"));
    if (errors::Error err = validateMultisigThreshold(k, static_cast<int>(members.size()))) return errors::Fail(err);
    std::set<std::string> seen;
    std::vector<crypto::keys::PubKeyPtr> pubs;
    for (const auto& m : members) {
      // insert gives false in second for a name already in the set, so the list a,b,a fails at its
      // third entry.
      if (!seen.insert(m).second) return errors::Fail(errors::Newf("duplicate multisig keys: {}", m));
      // Members come from the user's keyring and not from target: on an overwrite, target is a
      // fresh memory keyring that holds none of them.
      auto r = keyring.Key(m);
      if (!r) return errors::Fail(r.error());
      auto pub = r->GetPubKey();
      if (!pub) return errors::Fail(pub.error());
      pubs.push_back(*pub);
    }
    // Sorting by address makes the result independent of the order typed: a,b and b,a hand the
    // constructor the same list. With nosort the typed order is kept.
    if (!*fl.GetBool("nosort")) {
      std::stable_sort(pubs.begin(), pubs.end(),
                       [](const auto& a, const auto& b) { return a->Address() < b->Address(); });
    }
    std::shared_ptr<const types::PubKey> multi;
    try {
      multi = crypto::multisig::NewLegacyLodexPubKey(k, pubs);
    } catch (const errors::Panic& p) {
      return errors::Fail(errors::New(p.what()));
    }
    auto r = target.SaveMultisig(name, multi);
    if (!r) return errors::Fail(r.error());
    return Made{std::move(*r), false, {}};
  }
  const std::string pubkey = *fl.GetString("pubkey"), pubkey64 = *fl.GetString("pubkey-base64");
  // This test stands before both public key ways; without it the JSON one would win and the base64
  // value would be dropped silently.
  if (!pubkey.empty() && !pubkey64.empty())
    return errors::Fail(errors::Newf("flags {} and {} cannot be used simultaneously", "pubkey", "pubkey-base64"));
  if (!pubkey.empty()) {
    auto pub = internal::PubKeyFromJSON(c, pubkey);
    if (!pub) return errors::Fail(pub.error());
    auto r = target.SaveOfflineKey(name, *pub);
    if (!r) return errors::Fail(r.error());
    return Made{std::move(*r), false, {}};
  }
  // Bare base64 says nothing of the key's type, so the bytes are wrapped in the JSON form that
  // PubKeyFromJSON reads and then follow the same route as a JSON key. The type comes from the
  // algorithm chosen with key-type.
  if (!pubkey64.empty()) {
    auto raw = core::Base64Decode(pubkey64);
    if (!raw) return errors::Fail(raw.error());
    // Only the type URL of the algorithm's public key is taken. All-zero
    // bytes are no secp256k1 scalar, so the probe key is made of ones.
    crypto::keys::PrivKeyPtr probe;
    try {
      probe = algo.Generate()(core::Bytes(32, '\x01'));
    } catch (const std::exception& e) {
      return errors::Fail(errors::Newf("failed to JSON marshal typeURL and base64 key: {}", e.what()));
    }
    if (!probe)
      return errors::Fail(errors::New("failed to JSON marshal typeURL and base64 key: no key of the algorithm"));
    std::string json = "{";
    const std::string url = kr::KeyTypeURL(probe->PubKey()->Type(), false);
    // An empty part is left out altogether. With both present a comma stands between @type and
    // key; without a type URL the comma goes too, so the JSON stays well formed.
    if (!url.empty()) {
      json += "\"@type\":";
      core::AppendJSONString(json, url);
    }
    if (!raw->empty()) {
      json += std::string(url.empty() ? "" : ",") + "\"key\":";
      core::AppendJSONString(json, core::Base64Encode(*raw));
    }
    json += "}";
    auto pub = internal::PubKeyFromJSON(c, json);
    if (!pub) return errors::Fail(pub.error());
    auto r = target.SaveOfflineKey(name, *pub);
    if (!r) return errors::Fail(errors::Wrap(r.error(), "failed to save offline key"));
    return Made{std::move(*r), false, {}};
  }
  const auto coin = static_cast<uint32_t>(*fl.GetUint("coin-type")),
             account = static_cast<uint32_t>(*fl.GetUint("account")),
             index = static_cast<uint32_t>(*fl.GetUint("index"));
  std::string path = *fl.GetString("hd-path");
  const bool use_ledger = *fl.GetBool("ledger");
  if (!path.empty() && use_ledger) return errors::Fail(errors::New("cannot set custom bip32 path with ledger"));
  // Mind the argument order: NewFundraiserParams takes account before coin, SaveLedgerKey takes
  // coin before account. All of them are uint32_t values, so the compiler does not notice a swap.
  if (path.empty()) path = crypto::hd::NewFundraiserParams(account, coin, index).String();
  if (use_ledger) {
    // The ledger way passes Secp256k1Algo itself and not algo, so key-type has no say in the
    // algorithm used here.
    auto r = target.SaveLedgerKey(name, *kr::Secp256k1Algo(), types::GetConfig().GetBech32AccountAddrPrefix(), coin,
                                  account, index);
    if (!r) return errors::Fail(r.error());
    return Made{std::move(*r), false, {}};
  }
  const bool recover = *fl.GetBool("recover"), interactive = *fl.GetBool("interactive");
  const std::string source = *fl.GetString("source");
  std::string mnemonic;
  if (recover || interactive) {
    auto m = !source.empty() ? readMnemonicFromFile(source)
                             : GetString(recover ? "Enter your bip39 mnemonic"
                                                 : "Enter your bip39 mnemonic, or hit enter to generate one.",
                                         in, c.ErrOrStderr(), terminal);
    if (!m) return errors::Fail(m.error());
    mnemonic = std::move(*m);
    // Under recover even an empty phrase goes through the word check. In interactive mode alone an
    // empty one skips it, because it asks for a new phrase to be generated below.
    if ((recover || !mnemonic.empty()) && !MnemonicWordsValid(mnemonic))
      return errors::Fail(errors::New("invalid mnemonic"));
  }
  if (mnemonic.empty()) {
    // Under BIP39, 256 bits of entropy give 24 words: 256 plus 8 bits of checksum make 264, at 11
    // bits a word.
    auto entropy = crypto::hd::NewEntropy256();
    if (!entropy) return errors::Fail(entropy.error());
    auto m = crypto::hd::NewMnemonic(*entropy);
    if (!m) return errors::Fail(m.error());
    mnemonic = std::move(*m);
  }
  std::string passphrase;
  // Without interactive the passphrase stays empty, so an account made with a passphrase can be
  // recovered only with interactive set.
  if (interactive) {
    auto p = GetString(
        "Enter your bip39 passphrase. This is combined with the mnemonic to derive the seed. Most users should just "
        "hit enter to use the default, \"\"",
        in, c.ErrOrStderr(), terminal);
    if (!p) return errors::Fail(p.error());
    // BIP39 accepts any passphrase and derives a different seed from it, so a typing slip would
    // give another account without an error. Hence the second prompt, left out for the empty
    // default.
    if (!p->empty()) {
      auto again = GetString("Repeat the passphrase:", in, c.ErrOrStderr(), terminal);
      if (!again) return errors::Fail(again.error());
      if (*again != *p) return errors::Fail(errors::New("passphrases don't match"));
    }
    passphrase = std::move(*p);
  }
  auto r = target.NewAccount(name, mnemonic, passphrase, path, algo);
  if (!r) return errors::Fail(r.error());
  if (recover) return Made{std::move(*r), false, {}};
  // The phrase is moved out only here, after NewAccount has used it. In interactive mode it may be
  // one the user typed as well as a generated one.
  return Made{std::move(*r), !*fl.GetBool("no-backup"), std::move(mnemonic)};
}

// The old key goes only once the new one is made; a failed write puts the
// old record back, so an overwrite never leaves the name without a key.
errors::Error Replace(kr::Keyring& keyring, const kr::Record& old, const kr::Record& made) {
  errors::Error err = keyring.Delete(old.Name);
  if (!err) {
    auto w = keyring.SaveRecord(made);
    if (w) return {};
    err = w.error();
  }
  // Delete may have failed with the old record still in place, so that record is written back only
  // if the name is now missing. Whatever comes of this write, the caller gets the error that led
  // here.
  if (!keyring.Key(old.Name)) (void)keyring.SaveRecord(old);
  return err;
}

}  // namespace

// The command's function captures env by value as a shared pointer, which keeps it alive as long
// as the function exists.
std::unique_ptr<cli::Command> AddKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "add <name>",
      "Add an encrypted private key (either newly generated or recovered), encrypt it, and save to <name> file",
      kAddLong, cli::ExactArgs(1), env,
      [env](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        const std::string name = args[0];
        if (errors::Error err = checkName(name)) return err;
        auto& fl = c.Flags();
        const std::string output = OutputOf(c);
        // Checked before anything is stored: a stored key reported as a failure
        // would be added again.
        if (errors::Error err = internal::CheckOutput(output)) return err;
        auto algo = kr::NewSigningAlgoFromString(*fl.GetString("key-type"), keyring.SupportedAlgorithms().first);
        if (!algo) return algo.error();
        const bool dry = *fl.GetBool("dry-run");
        std::istream& in = internal::InputOf(*env);
        // Where the chosen way stores: the keyring, or memory for a dry run and
        // for the new key of an overwrite.
        std::unique_ptr<kr::Keyring> aside;
        std::optional<kr::Record> old;
        // Two variables set the outcome. A dry run has aside but no old: the key is made in
        // memory, printed and then gone, and the name is not even looked up. A free name has
        // neither, so MakeKey writes straight to the keyring. A name in use has both, and Replace
        // moves the finished key.
        if (dry) {
          aside = kr::NewInMemory();
        } else if (auto existing = keyring.Key(name)) {
          auto yes =
              GetConfirmation(fmt::format("override the existing name {}", name), in, c.ErrOrStderr(), env->Terminal);
          if (!yes) return yes.error();
          if (!*yes) return errors::New("aborted");
          old = std::move(*existing);
          // The new key is made aside first: a mnemonic that fails, or a key of
          // the old one's address, must not cost the old key.
          aside = kr::NewInMemory();
        }
        auto made = MakeKey(c, name, keyring, aside ? *aside : keyring, **algo, dry, in, env->Terminal);
        if (!made) return made.error();
        if (old) {
          if (errors::Error err = Replace(keyring, *old, made->record)) return err;
        }
        return printCreate(c, made->record, made->show_mnemonic, made->mnemonic, output);
      });
  auto& f = cmd->Flags();
  f.StringSlice("multisig", "", {}, "List of key names stored in keyring to construct a public legacy multisig key");
  f.Int("multisig-threshold", "", 1, "K out of N required signatures. For use in conjunction with --multisig");
  f.Bool("nosort", "", false, "Keys passed to --multisig are taken in the order they're supplied");
  f.String("pubkey", "", "", "Parse a public key in JSON format and saves key info to <name> file.");
  f.String("pubkey-base64", "", "", "Parse a public key in base64 format and saves key info.");
  f.Bool("interactive", "i", false, "Interactively prompt user for BIP39 passphrase and mnemonic");
  f.Bool("ledger", "", false, "Store a local reference to a private key on a Ledger device");
  f.Bool("recover", "", false, "Provide seed phrase to recover existing key instead of creating");
  f.Bool("no-backup", "", false, "Don't print out seed phrase (if others are watching the terminal)");
  f.Bool("dry-run", "", false, "Perform action, but don't add key to local keystore");
  f.String("hd-path", "", "", "Manual HD Path derivation (overrides BIP44 config)");
  // The default is read from the configuration when the command is built, so the coin type has to
  // be set before that.
  f.Uint("coin-type", "", types::GetConfig().GetCoinType(), "coin type number for HD derivation");
  f.Uint("account", "", 0, "Account number for HD derivation (less than equal 2147483647)");
  f.Uint("index", "", 0, "Address index number for HD derivation (less than equal 2147483647)");
  f.String("key-type", "", "secp256k1", "Key signing algorithm to generate keys for");
  f.Normalize("algo", "key-type");
  f.String("source", "", "", "Import mnemonic from a file (only usable when recover or interactive is passed)");
  return cmd;
}

}  // namespace framework::client::keys
