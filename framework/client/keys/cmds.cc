// The keys group and its commands other than add, show and list.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/crypto/crypto.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/input/input.h"
#include "framework/client/keys/keys.h"
#include "framework/codec/yaml.h"
#include "framework/core/hex.h"
#include "framework/core/json.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/types/address.h"
#include "framework/types/config.h"
#include "framework/version/version.h"

namespace framework::client::keys {
namespace kr = ::framework::crypto::keyring;
using internal::OutputOf;
namespace {

// Builds the keys command group. Commands puts the subcommands together and sets the flags they
// share; each builder returns a command whose function does the work when it is run. Commands that
// deal with stored keys receive a keyring through NewCommand, while mnemonic and parse set RunE
// themselves and work without one. Questions and the status lines of delete and rename go to the
// error stream, and results such as an exported key go to the output stream, so they can be piped.
constexpr char kGroupLong[] =
    "Keyring management commands. These keys may be in any format supported by the\n"
    "Zarvik crypto library and can be used by light-clients, full nodes, or any other application\n"
    "that needs to sign with a private key.\n"
    "\n"
    "The keyring supports the following backends:\n"
    "\n"
    "    os          Uses the operating system's default credentials store.\n"
    "    file        Uses encrypted file-based keystore within the app's configuration directory.\n"
    "                This keyring will request a password each time it is accessed, which may occur\n"
    "                multiple times in a single command resulting in repeated password prompts.\n"
    "    kwallet     Uses KDE Wallet Manager as a credentials management application.\n"
    "    pass        Uses the pass command line utility to store and retrieve keys.\n"
    "    test        Stores keys insecurely to disk. It does not prompt for a password to be unlocked\n"
    "                and it should be use only for testing purposes.\n"
    "\n"
    "kwallet and pass backends depend on external tools. Refer to their respective documentation for more\n"
    "information:\n"
    "    KWallet     https://github.com/KDE/kwallet\n"
    "    pass        https://www.passwordstore.org/\n"
    "\n"
    "The pass backend requires GnuPG: https://gnupg.org/\n";

// Ledger and offline records hold a public key reference and no private key. Delete and rename use
// this to choose their closing message, not to decide what to do.
bool IsReference(const kr::Record& r) { return r.Type == kr::KeyType::kLedger || r.Type == kr::KeyType::kOffline; }

input::Console ConsoleOf(cli::Command& c, const Env& env) { return input::Console{0, &c.ErrOrStderr(), env.Terminal}; }

// The JSON of a parse record, or its YAML for "text".
errors::Error displayParseKeyInfo(std::ostream& out, const std::string& json, std::string_view output);

// Writes two digits a byte, high half first: 0xAB gives index 10 from ch >> 4 and 11 from ch & 15,
// so ab or AB. The loop variable must be unsigned, because a negative char would give an index
// before the table.
std::string Hex(core::BytesView b, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string s;
  s.reserve(b.size() * 2);
  for (unsigned char ch : b) {
    s += digits[ch >> 4];
    s += digits[ch & 15];
  }
  return s;
}

}  // namespace

// Works through the names in order. A name not found is reported and passed over, and a refusal
// skips just that key, but a failing prompt or Delete ends the run, and keys deleted before that
// stay deleted. Given a, b and c with b missing, a and c are still handled.
std::unique_ptr<cli::Command> DeleteKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "delete <name>...", "Delete the given keys",
      "Delete keys from the Keybase backend.\n\nNote that removing offline or ledger keys will remove\nonly the public "
      "key references stored locally, i.e.\nprivate keys stored in a ledger device cannot be deleted with the CLI.\n",
      cli::MinimumNArgs(1), env,
      [env](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        const bool yes = *c.Flags().GetBool("yes");
        for (const auto& name : args) {
          auto r = keyring.Key(name);
          if (!r) {
            c.ErrOrStderr() << fmt::format("key {} not found\n", name);
            continue;
          }
          auto ok = internal::Confirm(c, *env, "Key reference will be deleted. Continue?", yes);
          if (!ok) return ok.error();
          if (!*ok) continue;
          if (errors::Error err = keyring.Delete(name)) return err;
          // The record was read before the deletion, so its type can still be told now that the
          // entry is gone.
          c.ErrOrStderr() << (IsReference(*r) ? "Public key reference deleted" : "Key deleted forever (uh oh!)")
                          << "\n";
        }
        return {};
      });
  cmd->Flags().Bool("yes", "y", false, "Skip confirmation prompt when deleting offline or ledger key references");
  cmd->Flags().Bool("force", "f", false,
                    "Remove the key unconditionally without asking for the passphrase. Deprecated.");
  return cmd;
}

// The old name is looked up before the question, so an unknown one fails without asking. A refusal
// ends the command without an error, unlike in add, where it counts as a failure.
std::unique_ptr<cli::Command> RenameKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "rename <old_name> <new_name>", "Rename an existing key",
      "Rename a key from the Keybase backend.\n\nNote that renaming offline or ledger keys will rename\nonly the "
      "public "
      "key references stored locally, i.e.\nprivate keys stored in a ledger device cannot be renamed with the CLI.\n",
      cli::ExactArgs(2), env,
      [env](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        const std::string& from = args[0];
        const std::string& to = args[1];
        if (internal::Trim(to).empty())
          return errors::New("the new name cannot be empty or consist solely of whitespace");
        auto r = keyring.Key(from);
        if (!r) return r.error();
        auto ok =
            internal::Confirm(c, *env, fmt::format("Key reference will be renamed from {} to {}. Continue?", from, to),
                              *c.Flags().GetBool("yes"));
        if (!ok) return ok.error();
        if (!*ok) return {};
        if (errors::Error err = keyring.Rename(from, to)) return err;
        if (IsReference(*r)) {
          c.ErrOrStderr() << "Public key reference renamed\n";
        } else {
          c.ErrOrStderr() << fmt::format("Key was successfully renamed from {} to {}\n", from, to);
        }
        return {};
      });
  cmd->Flags().Bool("yes", "y", false, "Skip confirmation prompt when renaming offline or ledger key references");
  return cmd;
}

// Has two ways out. With unarmored-hex and unsafe together, the raw key is printed as lower-case
// hex after a confirmation. With neither, a passphrase is asked for and the armored, encrypted
// form is printed.
std::unique_ptr<cli::Command> ExportKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "export <name>", "Export private keys",
      "Export a private key from the local keyring in ASCII-armored encrypted format.\n\nWhen both the --unarmored-hex "
      "and --unsafe flags are selected, cryptographic\nprivate key material is exported in an INSECURE fashion that is "
      "designed to\nallow users to import their keys in hot wallets. This feature is for advanced\nusers only that are "
      "confident about how to handle private keys work and are\nFULLY AWARE OF THE RISKS. If you are unsure, you may "
      "want to do some research\nand export your keys in ASCII-armored encrypted format.",
      cli::ExactArgs(1), env,
      [env](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        const bool hex = *c.Flags().GetBool("unarmored-hex"), unsafe = *c.Flags().GetBool("unsafe");
        if (hex && unsafe) {
          auto ok = internal::Confirm(
              c, *env,
              "WARNING: The private key will be exported as an unarmored hexadecimal string. USE AT YOUR OWN RISK. "
              "Continue?",
              *c.Flags().GetBool("yes"));
          if (!ok) return ok.error();
          if (!*ok) return {};
          // The private key is taken from the keyring only once the user has agreed, so a refusal
          // ends the command without reading it.
          auto priv = keyring.ExportPrivateKeyObject(args[0]);
          if (!priv) return priv.error();
          c.OutOrStdout() << Hex((*priv)->Bytes(), false) << "\n";
          return {};
        }
        // The case of both flags has returned above, so this condition now means exactly one of
        // the two.
        if (hex || unsafe) return errors::Newf("the flags {} and {} must be used together", "unsafe", "unarmored-hex");
        auto pass = input::GetPassword("Enter passphrase to encrypt the exported key:", internal::InputOf(*env),
                                       ConsoleOf(c, *env));
        if (!pass) return pass.error();
        auto armor = keyring.ExportPrivKeyArmor(args[0], *pass);
        if (!armor) return armor.error();
        c.OutOrStdout() << *armor << "\n";
        return {};
      });
  cmd->Flags().Bool("unarmored-hex", "", false, "Export unarmored hex privkey. Requires --unsafe.");
  cmd->Flags().Bool("unsafe", "", false,
                    "Enable unsafe operations. This flag must be switched on along with all unsafe operation-specific "
                    "options.");
  cmd->Flags().Bool("yes", "y", false, "Skip confirmation prompt when export unarmored hex privkey");
  return cmd;
}

// The order puts the cheap failures first: a bad name or a file that cannot be opened ends the
// command before a passphrase is asked for. The armor goes to ImportPrivKey as read, and the error
// of that call is the command's result.
std::unique_ptr<cli::Command> ImportKeyCommand(std::shared_ptr<Env> env) {
  return internal::NewCommand(
      "import <name> <keyfile>", "Import private keys into the local keybase",
      "Import an ASCII armored private key into the local keybase.", cli::ExactArgs(2), env,
      [env](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        if (errors::Error err = checkName(args[0])) return err;
        std::ifstream f(args[1], std::ios::binary);
        if (!f) return errors::Newf("open {}: {}", args[1], std::strerror(errno));
        const std::string armor((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (f.bad()) return errors::Newf("read {}: {}", args[1], std::strerror(errno));
        auto pass =
            input::GetPassword("Enter passphrase to decrypt your key:", internal::InputOf(*env), ConsoleOf(c, *env));
        if (!pass) return pass.error();
        return keyring.ImportPrivKey(args[0], armor, *pass);
      });
}

// Takes the key from the second argument or, with the name alone, from a prompt. Typing it there
// keeps it off the command line, which shells commonly record. The value of key-type goes on to
// ImportPrivKeyHex as text and is not checked here.
std::unique_ptr<cli::Command> ImportKeyHexCommand(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "import-hex <name> [hex]", "Import private keys into the local keybase",
      fmt::format(
          "Import hex encoded private key into the local keybase.\nSupported key-types can be obtained with:\n{} "
          "list-key-types",
          version::NewInfo().AppName),
      cli::RangeArgs(1, 2), env,
      [env](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        if (errors::Error err = checkName(args[0])) return err;
        std::string hex;
        if (args.size() == 2) {
          hex = args[1];
        } else {
          auto typed = input::GetPassword("Enter hex private key:", internal::InputOf(*env), ConsoleOf(c, *env));
          if (!typed) return typed.error();
          hex = std::move(*typed);
        }
        return keyring.ImportPrivKeyHex(args[0], hex, *c.Flags().GetString("key-type"));
      });
  cmd->Flags().String("key-type", "", "secp256k1", "private key signing algorithm kind");
  return cmd;
}

// Stores nothing: it turns 32 bytes of entropy into a phrase and prints it. The bytes come from
// NewEntropy256 or from a line the user types.
std::unique_ptr<cli::Command> MnemonicKeyCommand(std::shared_ptr<Env> env) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "mnemonic";
  cmd->Short = "Compute the bip39 mnemonic for some input entropy";
  cmd->Long =
      "Create a bip39 mnemonic, sometimes called a seed phrase, by reading from the system entropy. To pass your own "
      "entropy, use --unsafe-entropy";
  cmd->Args = cli::ArbitraryArgs();
  cmd->Flags().Bool("unsafe-entropy", "", false,
                    "Prompt the user to supply their own entropy, instead of relying on the system");
  cmd->Flags().Bool("yes", "y", false, "Skip confirmation prompt when check input entropy length");
  cmd->RunE = [env](cli::Command& c, const std::vector<std::string>&) -> errors::Error {
    core::Bytes entropy;
    if (*c.Flags().GetBool("unsafe-entropy")) {
      auto line = GetString("> WARNING: Generate at least 256-bits of entropy and enter the results here:",
                            internal::InputOf(*env), c.ErrOrStderr(), env->Terminal);
      if (!line) return line.error();
      // The limit follows from 6 bits a Base-64 character: 256 / 6 is about 42.7, so 43. A Base-6
      // digit carries about 2.585 bits, and 256 / 2.585 is just over 99, so 100. The test counts
      // characters and does not measure how random they are.
      if (line->size() < 43) {
        return errors::Newf(
            "256-bits is 43 characters in Base-64, and 100 in Base-6. You entered {}, and probably want more",
            line->size());
      }
      auto ok = internal::Confirm(c, *env, fmt::format("> Input length: {}", line->size()), *c.Flags().GetBool("yes"));
      if (!ok) return ok.error();
      if (!*ok) return {};
      // Hashing brings a line of whatever length to 32 bytes, the size of the system entropy, so
      // both ways end in 24 words. The result depends on the line alone: the same line gives the
      // same phrase again.
      entropy = engine::crypto::Sha256(*line);
    } else {
      auto e = crypto::hd::NewEntropy256();
      if (!e) return e.error();
      entropy = std::move(*e);
    }
    auto m = crypto::hd::NewMnemonic(entropy);
    if (!m) return m.error();
    c.OutOrStdout() << *m << "\n";
    return {};
  };
  return cmd;
}

namespace {

// An output other than json or text writes nothing and returns no error, so ParseKeyStringCommand
// has to run CheckOutput first. For text the finished JSON is converted, so both forms carry the
// same fields.
errors::Error displayParseKeyInfo(std::ostream& out, const std::string& json, std::string_view output) {
  if (output == "json") {
    out << json << "\n";
  } else if (output == "text") {
    auto yaml = codec::JSONToYAML(json);
    if (!yaml) return yaml.error();
    out << *yaml << "\n";
  }
  return {};
}

// The return value says whether the text was bech32, and err whether printing it went well. On
// false nothing is written and err is left alone, so the caller can go on to try hex.
bool runFromBech32(std::ostream& out, std::string_view text, std::string_view output, errors::Error& err) {
  auto d = types::DecodeAndConvert(text);
  if (!d) return false;
  // A prefix abc with the bytes 01 and AB comes out as {"human":"abc","bytes":"01AB"}.
  std::string json = "{\"human\":";
  core::AppendJSONString(json, d->first);
  json += ",\"bytes\":";
  core::AppendJSONString(json, Hex(d->second, true));
  err = displayParseKeyInfo(out, json + "}", output);
  return true;
}

// Encodes the same bytes under six prefixes in a fixed order: account, validator, consensus, with
// the address prefix before the public key prefix in each pair. The list holds pointers to the
// strings the getters refer to, so the getters must go on returning references.
std::vector<std::string> newBech32Output(const types::Config& config, core::BytesView bytes) {
  std::vector<std::string> out;
  for (const std::string* prefix : {&config.GetBech32AccountAddrPrefix(), &config.GetBech32AccountPubPrefix(),
                                    &config.GetBech32ValidatorAddrPrefix(), &config.GetBech32ValidatorPubPrefix(),
                                    &config.GetBech32ConsensusAddrPrefix(), &config.GetBech32ConsensusPubPrefix()}) {
    auto s = types::Bech32ifyAddressBytes(*prefix, bytes);
    // A failed encoding adds an empty string instead of shortening the list, so a reader who goes
    // by position still finds the other prefixes in their places.
    out.push_back(s ? *s : std::string());
  }
  return out;
}

// Keeps the same contract as runFromBech32, for text that decodes as hex, and puts the encodings
// into one JSON array named formats.
bool runFromHex(const types::Config& config, std::ostream& out, std::string_view text, std::string_view output,
                errors::Error& err) {
  auto b = core::DecodeHex(text);
  if (!b) return false;
  std::string json = "{\"formats\":[";
  bool first = true;
  for (const auto& f : newBech32Output(config, *b)) {
    if (!first) json += ",";
    first = false;
    core::AppendJSONString(json, f);
  }
  err = displayParseKeyInfo(out, json + "]}", output);
  return true;
}

}  // namespace

std::unique_ptr<cli::Command> ParseKeyStringCommand() {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "parse <hex-or-bech32-address>";
  cmd->Short = "Parse address from hex to bech32 and vice versa";
  cmd->Long =
      "Convert and print to stdout key addresses and fingerprints from\nhexadecimal into bech32 halvoro prefixed "
      "format "
      "and vice versa.\n";
  cmd->Args = cli::ExactArgs(1);
  cmd->RunE = [](cli::Command& c, const std::vector<std::string>& args) -> errors::Error {
    const types::Config& config = types::GetConfig();
    // The prefixes come from the shared configuration, so the command waits until it is sealed
    // before using them. A default-constructed stop_token can never have a stop requested, so this
    // wait cannot be cancelled through it.
    if (errors::Error err = config.WaitSealed(std::stop_token{})) return err;
    const std::string text = internal::Trim(args[0]);
    if (text.empty()) return errors::New("couldn't parse empty input");
    const std::string output = OutputOf(c);
    if (errors::Error err = internal::CheckOutput(output)) return err;
    errors::Error err;
    // The || gives bech32 the first try and runs the hex attempt only if that returned false. Once
    // one of them has recognised the text, err is returned as it is, empty on success, so a
    // printing error does not lead to a second attempt.
    if (runFromBech32(c.OutOrStdout(), text, output, err) || runFromHex(config, c.OutOrStdout(), text, output, err)) {
      return err;
    }
    return errors::New("couldn't find valid bech32 nor hex data");
  };
  return cmd;
}

std::unique_ptr<cli::Command> MigrateCommand(std::shared_ptr<Env> env) {
  return internal::NewCommand(
      "migrate", "Migrate keys from lodex to proto serialization format",
      "Migrate keys from Lodex to Protocol Buffers serialization format.\n\nEach key entry in the keyring is checked: "
      "an entry that already reads as a protobuf\nrecord is skipped; otherwise it is read as a legacy Lodex record and "
      "written back\nas a protobuf record. Errors are reported and the migration goes on over all entries.",
      cli::NoArgs(), env, [](cli::Command& c, const std::vector<std::string>&, kr::Keyring& keyring) -> errors::Error {
        // The value returned on success is not looked at, so the message reads the same whether or
        // not an entry had to be rewritten.
        auto all = keyring.MigrateAll();
        if (!all) return all.error();
        c.OutOrStdout() << "Keys migration has been successfully executed.\n";
        return {};
      });
}

// Prints the first list of SupportedAlgorithms, the same one add checks its key-type against,
// written as a JSON string.
std::unique_ptr<cli::Command> ListKeyTypesCmd(std::shared_ptr<Env> env) {
  return internal::NewCommand(
      "list-key-types", "List all key types", "Return a list of all supported key types (also known as algos)",
      cli::ArbitraryArgs(), env,
      [](cli::Command& c, const std::vector<std::string>&, kr::Keyring& keyring) -> errors::Error {
        std::string quoted;
        core::AppendJSONString(quoted, keyring.SupportedAlgorithms().first.String());
        c.OutOrStdout() << "Supported key types/algos:\n" << quoted << "\n";
        return {};
      });
}

// The subcommands share one env through its shared pointer, parse being the exception, as it takes
// none. The group's own RunE hands its arguments to ValidateCmd and does no key work itself.
std::unique_ptr<cli::Command> Commands(std::shared_ptr<Env> env) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "keys";
  c->Short = "Manage your application's keys";
  c->Long = kGroupLong;
  c->RunE = [](cli::Command& cmd, const std::vector<std::string>& args) { return ValidateCmd(cmd, args); };
  c->AddCommand(MnemonicKeyCommand(env));
  c->AddCommand(AddKeyCommand(env));
  c->AddCommand(ExportKeyCommand(env));
  c->AddCommand(ImportKeyCommand(env));
  c->AddCommand(ImportKeyHexCommand(env));
  c->AddCommand(ListKeysCmd(env));
  c->AddCommand(ListKeyTypesCmd(env));
  c->AddCommand(ShowKeysCmd(env));
  c->AddCommand(DeleteKeyCommand(env));
  c->AddCommand(RenameKeyCommand(env));
  c->AddCommand(ParseKeyStringCommand());
  c->AddCommand(MigrateCommand(env));
  // Persistent flags on the group reach its subcommands, which is why add and parse can read an
  // output format without registering the flag themselves.
  c->PersistentFlags().String(flags::kFlagOutput, "o", "text", "Output format (text|json)");
  flags::AddKeyringFlags(c->PersistentFlags());
  return c;
}

}  // namespace framework::client::keys
