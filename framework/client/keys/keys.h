// The keys command group over the client Context's keyring: add, show,
// list, delete, rename, export, import, import-hex, mnemonic, parse,
// migrate and list-key-types.
//
// Results go to standard output; questions, warnings and notes to the error
// stream. Every command that prints a key prints the same record (name,
// type, address, public key), as compact JSON or as its YAML text form. A
// new key's mnemonic is printed once, to the error stream in text output,
// because it is the only way back to the key; nothing else prints it.
#ifndef FRAMEWORK_CLIENT_KEYS_KEYS_H_
#define FRAMEWORK_CLIENT_KEYS_KEYS_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/cli/command.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/errors/result.h"

namespace framework::client::keys {

// One printed key. PubKey holds the key's JSON as text.
struct KeyOutput {
  std::string Name, Type, Address, PubKey, Mnemonic;
};

// The record with its account, validator-operator or consensus address.
errors::Result<KeyOutput> MkAccKeyOutput(const crypto::keyring::Record& r);
errors::Result<KeyOutput> MkValKeyOutput(const crypto::keyring::Record& r);
errors::Result<KeyOutput> MkConsKeyOutput(const crypto::keyring::Record& r);
// Every record or the first failure.
errors::Result<std::vector<KeyOutput>> MkAccKeysOutput(const std::vector<crypto::keyring::Record>& records);
using BechKeyOutFn = std::function<errors::Result<KeyOutput>(const crypto::keyring::Record&)>;
// "acc", "val" or "cons"; else "invalid Bech32 prefix encoding provided: %s".
errors::Result<BechKeyOutFn> getBechKeyOut(std::string_view bech);
// {"name":..,"type":..,"address":..,"pubkey":..[,"mnemonic":..]}.
std::string KeyOutputJSON(const KeyOutput& k);
// The YAML list of the records and one more line feed.
errors::Error printTextRecords(std::ostream& out, const std::vector<KeyOutput>& ks);
// "json": the record's JSON and a line feed; "text": a list of one; any
// other format writes nothing.
errors::Error printKeyringRecord(std::ostream& out, const crypto::keyring::Record& r, const BechKeyOutFn& mk,
                                 std::string_view output);
// Account addresses; "json" is the array without a line feed.
errors::Error printKeyringRecords(std::ostream& out, const std::vector<crypto::keyring::Record>& records,
                                  std::string_view output);
// k of n: "threshold must be a positive integer", "threshold k of n
// multisignature: %d < %d".
errors::Error validateMultisigThreshold(int k, int n);
// By name; a name the keyring does not have (or cannot read) may be an
// account address.
errors::Result<crypto::keyring::Record> fetchKey(const crypto::keyring::Keyring& keyring, const std::string& name_or_address);
// "the provided name is invalid or empty after trimming whitespace".
errors::Error checkName(std::string_view name);
// The mnemonic test of `add`: 12, 15, 18, 21 or 24 words of the English
// list, split on any white space; the checksum is the derivation's to test.
bool MnemonicWordsValid(std::string_view mnemonic);

// The prompts of framework/client/input with the error stream and the
// terminal test given. A line of `in` without surrounding white space; the
// prompt "> %s\n" goes to `err` when `in` is a terminal. End of input is an
// error.
errors::Result<std::string> GetString(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal);
// "%s [y/N]: " on a terminal; yes when the answer starts with y or Y.
errors::Result<bool> GetConfirmation(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal);

// Where the commands find the keyring and their input; the group's
// constructor fills it (tests give their own). The client Context's keyring,
// when it has one, comes first.
struct Env {
  std::shared_ptr<crypto::keyring::Keyring> Keyring;
  std::istream* Input = nullptr;  // unset: standard input
  bool Terminal = false;          // whether Input is a terminal
};

// The group with its persistent flags (output, keyring-dir,
// keyring-backend) and its twelve commands in order.
std::unique_ptr<cli::Command> Commands(std::shared_ptr<Env> env);

std::unique_ptr<cli::Command> AddKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ShowKeysCmd(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ListKeysCmd(std::shared_ptr<Env> env);
// "delete <name>...": asks before each deletion unless --yes; a name that is
// not there is reported on the error stream and the others go on.
std::unique_ptr<cli::Command> DeleteKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> RenameKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ExportKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ImportKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ImportKeyHexCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> MnemonicKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ParseKeyStringCommand();
std::unique_ptr<cli::Command> MigrateCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ListKeyTypesCmd(std::shared_ptr<Env> env);

// Shared by the commands' files.
namespace internal {
std::string Trim(std::string_view s);
// The Context's keyring, else the Env's; "no keyring is set" without one.
errors::Result<std::shared_ptr<crypto::keyring::Keyring>> KeyringOf(cli::Command& cmd, const Env& env);
// The output flag's value ("text" by default).
std::string OutputOf(cli::Command& cmd);
std::istream& InputOf(const Env& env);
// Keys of every type packed and unpacked as JSON; the Context's codec when
// it has a registry.
errors::Result<crypto::keys::PubKeyPtr> PubKeyFromJSON(cli::Command& cmd, std::string_view json);
// "invalid output format %s" unless "text" or "json".
errors::Error CheckOutput(std::string_view output);
// GetConfirmation on the command's error stream, unless `skip` (yes).
errors::Result<bool> Confirm(cli::Command& c, const Env& env, std::string_view prompt, bool skip = false);
using KeyringRun =
    std::function<errors::Error(cli::Command&, const std::vector<std::string>&, crypto::keyring::Keyring&)>;
// A command of the group whose run function gets the keyring first.
std::unique_ptr<cli::Command> NewCommand(std::string use, std::string short_help, std::string long_help,
                                         cli::ArgsFunc args, std::shared_ptr<Env> env, KeyringRun run);
}  // namespace internal

}  // namespace framework::client::keys

#endif  // FRAMEWORK_CLIENT_KEYS_KEYS_H_
