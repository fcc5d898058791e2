// The keys commands: `add` puts a key under a name into the client
// Context's keyring, `show` prints one. Both print the same record (name,
// type, address, public key), as JSON or as its YAML text form.
//
// A new key's mnemonic is printed once, to the error stream in text output,
// because it is the only way back to the key; nothing else prints it.
#ifndef FRAMEWORK_CLIENT_KEYS_KEYS_H_
#define FRAMEWORK_CLIENT_KEYS_KEYS_H_

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "framework/cli/command.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/errors/result.h"

namespace framework::client::keys {

// One printed key. PubKey holds the key's JSON as text.
struct KeyOutput {
  std::string Name, Type, Address, PubKey, Mnemonic;
};

// The record with its account address.
errors::Result<KeyOutput> MkAccKeyOutput(const crypto::keyring::Record& r);
// {"name":..,"type":..,"address":..,"pubkey":..[,"mnemonic":..]}.
std::string KeyOutputJSON(const KeyOutput& k);

// The prompts of framework/client/input with the error stream and the
// terminal test given. A line of `in` without surrounding white space; the
// prompt "> %s\n" goes to `err` when `in` is a terminal. End of input is an
// error.
errors::Result<std::string> GetString(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal);
// "%s [y/N]: " on a terminal; yes when the answer starts with y or Y.
errors::Result<bool> GetConfirmation(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal);

// Where the commands find the keyring and their input; the group's
// constructor fills it (tests give their own).
struct Env {
  std::shared_ptr<crypto::keyring::Keyring> Keyring;
  std::istream* Input = nullptr;  // unset: standard input
  bool Terminal = false;          // whether Input is a terminal
};

std::unique_ptr<cli::Command> AddKeyCommand(std::shared_ptr<Env> env);
std::unique_ptr<cli::Command> ShowKeysCmd(std::shared_ptr<Env> env);
// "delete <name>...": asks before each deletion unless --yes; a name that is
// not there is reported on the error stream and the others go on.
std::unique_ptr<cli::Command> DeleteKeyCommand(std::shared_ptr<Env> env);
// "list": every key of the keyring, or only their names (--list-names).
std::unique_ptr<cli::Command> ListKeysCmd(std::shared_ptr<Env> env);

}  // namespace framework::client::keys

#endif  // FRAMEWORK_CLIENT_KEYS_KEYS_H_
