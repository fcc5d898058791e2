#include "framework/client/keys/keys.h"

#include <iostream>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "framework/client/cmd.h"
#include "framework/client/input/input.h"
#include "framework/codec/yaml.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/hd/hd.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"

namespace framework::client::keys {
namespace kr = ::framework::crypto::keyring;
namespace {

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

input::Console ConsoleOf(std::ostream& err, bool terminal) { return input::Console{0, &err, terminal}; }

std::shared_ptr<kr::Keyring> KeyringOf(cli::Command& cmd, const Env& env) {
  Context ctx = GetClientContextFromCmd(cmd);
  return ctx.Keyring ? ctx.Keyring : env.Keyring;
}

std::string OutputOf(cli::Command& cmd) {
  Context ctx = GetClientContextFromCmd(cmd);
  if (cmd.Flags().Lookup("output")) {
    auto o = cmd.Flags().GetString("output");
    if (o && (cmd.Flags().Lookup("output")->Changed || ctx.OutputFormat.empty())) return *o;
  }
  return ctx.OutputFormat.empty() ? "text" : ctx.OutputFormat;
}

// The text form: a YAML list of the records, then an empty line.
errors::Error PrintTextRecords(std::ostream& out, const std::vector<KeyOutput>& ks) {
  std::string json = "[";
  for (size_t i = 0; i < ks.size(); ++i) json += (i ? "," : "") + KeyOutputJSON(ks[i]);
  json += "]";
  auto yaml = codec::JSONToYAML(json);
  if (!yaml) return yaml.error();
  out << *yaml << "\n";
  return {};
}

errors::Error PrintCreate(cli::Command& cmd, const kr::Record& r, bool show_mnemonic, const std::string& mnemonic,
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
    if (errors::Error err = PrintTextRecords(cmd.OutOrStdout(), {*ko})) return err;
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

// Whitespace-separated words, 12 to 24 in steps of 3, all in the word list;
// the checksum is the derivation's to test.
bool MnemonicLooksValid(std::string_view m) {
  errors::Error err = crypto::hd::ValidateMnemonic(m);
  return !err || err.Message() != "Invalid mnemonic";
}

// By name; a name the keyring does not have (or cannot read) may be an
// account address.
errors::Result<kr::Record> FetchKey(const kr::Keyring& keyring, const std::string& name_or_address) {
  auto r = keyring.Key(name_or_address);
  if (r || !errors::IsOf(r.error(), {kr::ErrKeyNotFound(), types::ErrIO})) return r;
  auto addr = types::AccAddressFromBech32(name_or_address);
  if (!addr) return errors::Fail(addr.error());
  r = keyring.KeyByAddress(*addr);
  if (!r) return errors::Fail(errors::Wrap(r.error(), "Invalid key"));
  return r;
}

void AddOutputFlag(cli::Command& cmd) {
  cmd.Flags().String("output", "o", "text", "Output format (text|json)");
}

}  // namespace

errors::Result<KeyOutput> MkAccKeyOutput(const kr::Record& r) {
  auto addr = r.GetAddress();
  if (!addr) return errors::Fail(addr.error());
  std::string url = kr::KeyTypeURL(r.PubKey->Type(), false);
  if (url.empty()) return errors::Fail(errors::Newf("cannot print a public key of type {}", r.PubKey->Type()));
  std::string pub = "{\"@type\":";
  core::AppendJSONString(pub, url);
  pub += ",\"key\":\"";
  core::AppendBase64(pub, r.PubKey->Bytes());
  pub += "\"}";
  return KeyOutput{r.Name, kr::KeyTypeString(r.Type), addr->String(), pub, ""};
}

std::string KeyOutputJSON(const KeyOutput& k) {
  std::string out = "{\"name\":";
  core::AppendJSONString(out, k.Name);
  out += ",\"type\":";
  core::AppendJSONString(out, k.Type);
  out += ",\"address\":";
  core::AppendJSONString(out, k.Address);
  out += ",\"pubkey\":";
  core::AppendJSONString(out, k.PubKey);
  if (!k.Mnemonic.empty()) {
    out += ",\"mnemonic\":";
    core::AppendJSONString(out, k.Mnemonic);
  }
  return out + "}";
}

errors::Result<std::string> GetString(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal) {
  return input::GetString(prompt, in, ConsoleOf(err, terminal));
}

errors::Result<bool> GetConfirmation(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal) {
  return input::GetConfirmation(prompt, in, err, ConsoleOf(err, terminal));
}

std::unique_ptr<cli::Command> AddKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "add <name>";
  cmd->Short = "Add an encrypted private key (either newly generated or recovered), encrypt it, and save to <name> file";
  cmd->Args = cli::ExactArgs(1);
  auto& f = cmd->Flags();
  f.Bool("recover", "", false, "Provide seed phrase to recover existing key instead of creating");
  f.Bool("no-backup", "", false, "Don't print out seed phrase (if others are watching the terminal)");
  f.Bool("dry-run", "", false, "Perform action, but don't add key to local keystore");
  f.String("hd-path", "", "", "Manual HD Path derivation (overrides BIP44 config)");
  f.Uint("coin-type", "", types::GetConfig().GetCoinType(), "coin type number for HD derivation");
  f.Uint("account", "", 0, "Account number for HD derivation (less than equal 2147483647)");
  f.Uint("index", "", 0, "Address index number for HD derivation (less than equal 2147483647)");
  f.String("key-type", "", "secp256k1", "Key signing algorithm to generate keys for");
  f.String("source", "", "", "Import mnemonic from a file (only usable when recover or interactive is passed)");
  AddOutputFlag(*cmd);
  cmd->RunE = [env](cli::Command& c, const std::vector<std::string>& args) -> errors::Error {
    std::string name = args[0];
    if (Trim(name).empty()) return errors::New("the provided name is invalid or empty after trimming whitespace");
    auto& fl = c.Flags();
    bool no_backup = *fl.GetBool("no-backup"), recover = *fl.GetBool("recover"), dry = *fl.GetBool("dry-run");
    std::string algo = *fl.GetString("key-type"), output = OutputOf(c);
    if (algo != "secp256k1" && algo != "ml_dsa_65") return kr::ErrUnsupportedSigningAlgo();
    std::shared_ptr<kr::Keyring> keyring = KeyringOf(c, *env);
    if (!keyring) return errors::New("no keyring is set");
    std::istream& in = env->Input ? *env->Input : std::cin;
    if (dry) {
      keyring = std::shared_ptr<kr::Keyring>(kr::NewInMemory());
    } else if (keyring->Key(name).has_value()) {
      auto yes = GetConfirmation(fmt::format("override the existing name {}", name), in, c.ErrOrStderr(), env->Terminal);
      if (!yes) return yes.error();
      if (!*yes) return errors::New("aborted");
      if (errors::Error err = keyring->Delete(name)) return err;
    }
    std::string path = *fl.GetString("hd-path");
    if (path.empty()) {
      path = crypto::hd::NewFundraiserParams(static_cast<uint32_t>(*fl.GetUint("account")),
                                             static_cast<uint32_t>(*fl.GetUint("coin-type")),
                                             static_cast<uint32_t>(*fl.GetUint("index")))
                 .String();
    }
    std::string mnemonic;
    if (recover) {
      auto m = GetString("Enter your bip39 mnemonic", in, c.ErrOrStderr(), env->Terminal);
      if (!m) return m.error();
      mnemonic = std::move(*m);
      if (!MnemonicLooksValid(mnemonic)) return errors::New("invalid mnemonic");
    } else {
      auto entropy = crypto::hd::NewEntropy256();
      if (!entropy) return entropy.error();
      auto m = crypto::hd::NewMnemonic(*entropy);
      if (!m) return m.error();
      mnemonic = std::move(*m);
    }
    auto algo_obj = kr::NewSigningAlgoFromString(algo, keyring->SupportedAlgorithms().first);
    if (!algo_obj) return kr::ErrUnsupportedSigningAlgo();
    auto r = keyring->NewAccount(name, mnemonic, "", path, **algo_obj);
    if (!r) return r.error();
    if (recover) return PrintCreate(c, *r, false, "", output);
    return PrintCreate(c, *r, !no_backup, mnemonic, output);
  };
  return cmd;
}

std::unique_ptr<cli::Command> ShowKeysCmd(std::shared_ptr<Env> env) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "show [name_or_address [name_or_address...]]";
  cmd->Short = "Retrieve key information by name or address";
  cmd->Args = cli::MinimumNArgs(1);
  cmd->Flags().String("bech", "", "acc", "The Bech32 prefix encoding for a key (acc|val|cons)");
  cmd->Flags().Bool("address", "a", false, "Output the address only (cannot be used with --output)");
  cmd->Flags().Bool("pubkey", "p", false, "Output the public key only (cannot be used with --output)");
  AddOutputFlag(*cmd);
  cmd->RunE = [env](cli::Command& c, const std::vector<std::string>& args) -> errors::Error {
    if (args.size() > 1) return errors::New("showing a multisig key of several keys is not supported");
    std::shared_ptr<kr::Keyring> keyring = KeyringOf(c, *env);
    if (!keyring) return errors::New("no keyring is set");
    auto bech = *c.Flags().GetString("bech");
    if (bech != "acc") return errors::Newf("invalid Bech32 prefix encoding provided: {}", bech);
    auto r = FetchKey(*keyring, args[0]);
    if (!r)
      return errors::WithCause(fmt::format("{} is not a valid name or address: {}", args[0], r.error().Message()),
                               r.error());
    auto ko = MkAccKeyOutput(*r);
    if (!ko) return ko.error();
    bool only_addr = *c.Flags().GetBool("address"), only_pub = *c.Flags().GetBool("pubkey");
    if (only_addr && only_pub) return errors::New("the --address and --pubkey flags are mutually exclusive");
    if (only_addr) {
      c.OutOrStdout() << ko->Address << "\n";
      return {};
    }
    if (only_pub) {
      c.OutOrStdout() << ko->PubKey << "\n";
      return {};
    }
    std::string output = OutputOf(c);
    if (output == "json") {
      c.OutOrStdout() << KeyOutputJSON(*ko) << "\n";
      return {};
    }
    if (output == "text") return PrintTextRecords(c.OutOrStdout(), {*ko});
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> DeleteKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "delete <name>...";
  cmd->Short = "Delete the given keys";
  cmd->Long =
      "Delete keys from the Keybase backend.\n\nNote that removing offline or ledger keys will remove\nonly the public "
      "key references stored locally, i.e.\nprivate keys stored in a ledger device cannot be deleted with the CLI.\n";
  cmd->Args = cli::MinimumNArgs(1);
  cmd->Flags().Bool("yes", "y", false, "Skip confirmation prompt when deleting offline or ledger key references");
  cmd->Flags().Bool("force", "f", false, "Remove the key unconditionally without asking for the passphrase. Deprecated.");
  cmd->RunE = [env](cli::Command& c, const std::vector<std::string>& args) -> errors::Error {
    std::shared_ptr<kr::Keyring> keyring = KeyringOf(c, *env);
    if (!keyring) return errors::New("no keyring is set");
    std::istream& in = env->Input ? *env->Input : std::cin;
    const bool yes = *c.Flags().GetBool("yes");
    for (const auto& name : args) {
      auto r = keyring->Key(name);
      if (!r) {
        c.ErrOrStderr() << fmt::format("key {} not found\n", name);
        continue;
      }
      if (!yes) {
        auto ok = GetConfirmation("Key reference will be deleted. Continue?", in, c.ErrOrStderr(), env->Terminal);
        if (!ok) return ok.error();
        if (!*ok) continue;
      }
      if (errors::Error err = keyring->Delete(name)) return err;
      const bool reference = r->Type == kr::KeyType::kLedger || r->Type == kr::KeyType::kOffline;
      c.ErrOrStderr() << (reference ? "Public key reference deleted" : "Key deleted forever (uh oh!)") << "\n";
    }
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> ListKeysCmd(std::shared_ptr<Env> env) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "list";
  cmd->Short = "List all keys";
  cmd->Long = "Return a list of all public keys stored by this key manager\nalong with their associated name and address.";
  cmd->Flags().Bool("list-names", "n", false, "List names only");
  AddOutputFlag(*cmd);
  cmd->RunE = [env](cli::Command& c, const std::vector<std::string>&) -> errors::Error {
    std::shared_ptr<kr::Keyring> keyring = KeyringOf(c, *env);
    if (!keyring) return errors::New("no keyring is set");
    auto records = keyring->List();
    if (!records) return records.error();
    const std::string output = OutputOf(c);
    std::ostream& out = c.OutOrStdout();
    if (records->empty() && output == "text") {
      out << "No records were found in keyring\n";
      return {};
    }
    if (*c.Flags().GetBool("list-names")) {
      for (const auto& r : *records) out << r.Name << "\n";
      return {};
    }
    // Every record made before anything is printed: one unreadable key
    // fails the whole listing.
    std::vector<KeyOutput> ks;
    for (const auto& r : *records) {
      auto ko = MkAccKeyOutput(r);
      if (!ko) return ko.error();
      ks.push_back(std::move(*ko));
    }
    if (output == "json") {
      std::string json = "[";
      for (size_t i = 0; i < ks.size(); ++i) json += (i ? "," : "") + KeyOutputJSON(ks[i]);
      out << json << "]";
      return {};
    }
    if (output == "text") return PrintTextRecords(out, ks);
    return {};
  };
  return cmd;
}

}  // namespace framework::client::keys
