/*
 * Turns keyring records into printed key descriptions and builds the show and list commands on top
 * of them. A command made by NewCommand finds the keyring when it runs, then hands it to its own
 * function. There, show looks up one record or joins several into an unsaved multisig record,
 * while list takes the keyring's records as they come. Records become KeyOutput values through one
 * template that differs only in the address type, and are written as JSON or as YAML made from
 * that same JSON. The commands share one Env, so its Input stream must stay alive while a command
 * reads from it.
 */
#include "framework/client/keys/keys.h"

#include <fmt/format.h>

#include <iostream>
#include <istream>
#include <ostream>
#include <set>

#include "framework/client/cmd.h"
#include "framework/client/input/input.h"
#include "framework/client/keys/qrcode.h"
#include "framework/codec/proto_codec.h"
#include "framework/codec/yaml.h"
#include "framework/core/json.h"
#include "framework/crypto/hd/bip39.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/crypto/ledger/ledger.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"

namespace framework::client::keys {
namespace kr = ::framework::crypto::keyring;
namespace {

input::Console ConsoleOf(std::ostream& err, bool terminal) { return input::Console{0, &err, terminal}; }

// The caller must pass a non-null key, since it is dereferenced at once. A key without a protobuf
// message is refused with an error that names its type. Mnemonic is left empty, so a record read
// back from the keyring prints without one.
errors::Result<KeyOutput> NewKeyOutput(const std::string& name, kr::KeyType type, std::string address,
                                       const std::shared_ptr<const types::PubKey>& pub) {
  const google::protobuf::Message* m = pub->AsMessage();
  if (m == nullptr) return errors::Fail(errors::Newf("can't proto marshal key of type {}", pub->Type()));
  // This pointer shares ownership with pub but points at its message part, so the message lives as
  // long as the codec holds the pointer and nothing is copied.
  auto json = kr::RecordCodec().MarshalInterfaceJSON(std::shared_ptr<const google::protobuf::Message>(pub, m));
  if (!json) return errors::Fail(json.error());
  return KeyOutput{name, kr::KeyTypeString(type), std::move(address), std::move(*json), ""};
}

// Addr decides only how the address is written: the key's address bytes are the same for all three
// types, and String() gives them the account, operator or consensus form.
template <class Addr>
errors::Result<KeyOutput> MkKeyOutput(const kr::Record& r) {
  auto pub = r.GetPubKey();
  if (!pub) return errors::Fail(pub.error());
  return NewKeyOutput(r.Name, r.Type, Addr((*pub)->Address()).String(), *pub);
}

// The checks run from cheapest to dearest and the device is asked last. Their order also picks the
// message: -d with both -p and --bech val gets the pubkey complaint.
errors::Error ShowDevice(const kr::Record& r, bool only_pub, std::string_view bech) {
  if (only_pub) return errors::New("the device flag (-d) can only be used for addresses not pubkeys");
  if (bech != "acc") return errors::New("the device flag (-d) can only be used for accounts");
  if (r.Type != kr::KeyType::kLedger)
    return errors::New("the device flag (-d) can only be used for accounts stored in devices");
  auto path = r.GetPath();
  if (!path) return errors::New("unable to get ledger item");
  auto pub = r.GetPubKey();
  if (!pub) return pub.error();
  return crypto::ledger::ShowAddress(*path, **pub, types::GetConfig().GetBech32AccountAddrPrefix());
}

// One key, or an unnamed multisig key of several in the given order.
errors::Result<kr::Record> ShowTarget(cli::Command& c, const kr::Keyring& keyring,
                                      const std::vector<std::string>& args) {
  // Puts the argument as typed into the message, so that with several names the user sees which
  // one failed, and keeps the first error as the cause.
  auto fetch = [&](const std::string& a) -> errors::Result<kr::Record> {
    auto r = fetchKey(keyring, a);
    if (!r)
      return errors::Fail(
          errors::WithCause(fmt::format("{} is not a valid name or address: {}", a, r.error().Message()), r.error()));
    return r;
  };
  // A single argument gives the stored record itself. The threshold flag is not read on this path,
  // so its value has no effect for one key.
  if (args.size() == 1) return fetch(args[0]);
  std::set<std::string> seen;
  std::vector<crypto::keys::PubKeyPtr> pubs;
  for (const auto& a : args) {
    // A repeated argument only warns. Its key is added again and counts towards n, so "a a" with
    // threshold 2 passes the check below as 2 of 2.
    if (!seen.insert(a).second) c.ErrOrStderr() << fmt::format("WARNING: duplicate keys found: {}.\n\n", a);
    auto r = fetch(a);
    if (!r) return r;
    auto pub = r->GetPubKey();
    if (!pub) return errors::Fail(pub.error());
    pubs.push_back(*pub);
  }
  auto k = c.Flags().GetInt("multisig-threshold");
  if (!k) return errors::Fail(k.error());
  // Runs after every key is fetched, because n is the number of keys. An unknown name is therefore
  // reported before a bad threshold.
  if (errors::Error err = validateMultisigThreshold(static_cast<int>(*k), static_cast<int>(pubs.size())))
    return errors::Fail(err);
  // The multisig constructor reports bad input by throwing Panic. It is turned into an ordinary
  // error here, so the command ends with a message like any other failure.
  try {
    return kr::NewMultiRecord("", crypto::multisig::NewLegacyLodexPubKey(static_cast<int>(*k), pubs));
  } catch (const errors::Panic& p) {
    return errors::Fail(errors::New(p.what()));
  }
}

}  // namespace

namespace internal {

// Cuts white space at both ends only. For "  a b " the first kept index is 2 and the last is 4, so
// 3 characters from index 2 give "a b".
std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  // Empty or all-blank input has no kept character. Without this return, substr would get npos as
  // its start and throw.
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(ws);
  return std::string(s.substr(a, b - a + 1));
}

errors::Result<std::shared_ptr<kr::Keyring>> KeyringOf(cli::Command& cmd, const Env& env) {
  Context ctx = GetClientContextFromCmd(cmd);
  auto k = ctx.Keyring ? ctx.Keyring : env.Keyring;
  if (!k) return errors::Fail(errors::New("no keyring is set"));
  return k;
}

std::string OutputOf(cli::Command& cmd) {
  Context ctx = GetClientContextFromCmd(cmd);
  if (const cli::Flag* f = cmd.LookupFlag("output")) {
    // A typed flag wins, then the Context's format, then the flag's default. With a Context set to
    // json, no flag gives json and -o text gives text.
    if (f->Changed || ctx.OutputFormat.empty()) return f->Value->String();
  }
  return ctx.OutputFormat.empty() ? "text" : ctx.OutputFormat;
}

// Chosen at each call and not when the command is built, so Env's Input may be set or changed
// between runs.
std::istream& InputOf(const Env& env) { return env.Input ? *env.Input : std::cin; }

errors::Result<crypto::keys::PubKeyPtr> PubKeyFromJSON(cli::Command& cmd, std::string_view json) {
  Context ctx = GetClientContextFromCmd(cmd);
  // Decoding looks up the type named in the JSON in the codec's registry. A Context whose codec
  // has none falls back to the codec the keyring uses for its records.
  const ::framework::codec::ProtoCodec& cdc = ctx.Codec.InterfaceRegistry() ? ctx.Codec : kr::RecordCodec();
  std::shared_ptr<const ::framework::codec::types::CachedValue> slot;
  if (errors::Error err = cdc.UnmarshalInterfaceJSON(json, crypto::keys::PubKeyInterface(), &slot))
    return errors::Fail(err);
  // The decoded value comes back under a general type. The cast shares its ownership and gives
  // null for a value that is no public key, which becomes an error here.
  auto key = std::dynamic_pointer_cast<const types::PubKey>(slot);
  if (!key) return errors::Fail(errors::New("the value is not a public key"));
  return key;
}

// With skip set it returns before touching the input, so no line is consumed and the next question
// still gets its own answer.
errors::Result<bool> Confirm(cli::Command& c, const Env& env, std::string_view prompt, bool skip) {
  if (skip) return true;
  return keys::GetConfirmation(prompt, InputOf(env), c.ErrOrStderr(), env.Terminal);
}

// The lambda owns a share of env, so the command may outlive the caller's pointer. The keyring is
// looked up on each run, which lets a command be built before Env has one.
std::unique_ptr<cli::Command> NewCommand(std::string use, std::string short_help, std::string long_help,
                                         cli::ArgsFunc args, std::shared_ptr<Env> env, KeyringRun run) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = std::move(use);
  cmd->Short = std::move(short_help);
  cmd->Long = std::move(long_help);
  cmd->Args = std::move(args);
  cmd->RunE = [env = std::move(env), run = std::move(run)](cli::Command& c,
                                                           const std::vector<std::string>& a) -> errors::Error {
    // This local holds a share of the keyring until run returns, so the reference passed to run
    // stays valid throughout.
    auto keyring = KeyringOf(c, *env);
    if (!keyring) return keyring.error();
    return run(c, a, **keyring);
  };
  return cmd;
}

errors::Error CheckOutput(std::string_view output) {
  if (output != "text" && output != "json") return errors::Newf("invalid output format {}", output);
  return {};
}

}  // namespace internal

using internal::KeyringOf;
using internal::OutputOf;

errors::Result<KeyOutput> MkAccKeyOutput(const kr::Record& r) { return MkKeyOutput<types::AccAddress>(r); }
errors::Result<KeyOutput> MkValKeyOutput(const kr::Record& r) { return MkKeyOutput<types::ValAddress>(r); }
errors::Result<KeyOutput> MkConsKeyOutput(const kr::Record& r) { return MkKeyOutput<types::ConsAddress>(r); }

// The first failure drops the outputs already made, so the caller gets all records or none.
errors::Result<std::vector<KeyOutput>> MkAccKeysOutput(const std::vector<kr::Record>& records) {
  std::vector<KeyOutput> ks;
  ks.reserve(records.size());
  for (const auto& r : records) {
    auto ko = MkAccKeyOutput(r);
    if (!ko) return errors::Fail(ko.error());
    ks.push_back(std::move(*ko));
  }
  return ks;
}

// The match is exact: "ACC" and an empty string are both refused.
errors::Result<BechKeyOutFn> getBechKeyOut(std::string_view bech) {
  if (bech == "acc") return BechKeyOutFn(MkAccKeyOutput);
  if (bech == "val") return BechKeyOutFn(MkValKeyOutput);
  if (bech == "cons") return BechKeyOutFn(MkConsKeyOutput);
  return errors::Fail(errors::Newf("invalid Bech32 prefix encoding provided: {}", bech));
}

// Built by hand to fix the order of the members. Each value passes through AppendJSONString, which
// must stay so, because names are free text and may hold quotes.
std::string KeyOutputJSON(const KeyOutput& k) {
  std::string out = "{\"name\":";
  core::AppendJSONString(out, k.Name);
  out += ",\"type\":";
  core::AppendJSONString(out, k.Type);
  out += ",\"address\":";
  core::AppendJSONString(out, k.Address);
  out += ",\"pubkey\":";
  // PubKey is already JSON, yet it goes in as a string, with its quotes escaped. Readers have to
  // parse it a second time to reach the key.
  core::AppendJSONString(out, k.PubKey);
  // Without a mnemonic the member is left out altogether, not written as an empty string.
  if (!k.Mnemonic.empty()) {
    out += ",\"mnemonic\":";
    core::AppendJSONString(out, k.Mnemonic);
  }
  return out + "}";
}

namespace {
// No keys give "[]", which is still valid JSON and is what list prints for an empty keyring.
std::string JSONArray(const std::vector<KeyOutput>& ks) {
  std::string json = "[";
  for (size_t i = 0; i < ks.size(); ++i) json += (i ? "," : "") + KeyOutputJSON(ks[i]);
  return json + "]";
}
}  // namespace

errors::Error printTextRecords(std::ostream& out, const std::vector<KeyOutput>& ks) {
  // Going through the JSON keeps both formats on the same set of members: a member added to
  // KeyOutputJSON shows up in the text form too.
  auto yaml = codec::JSONToYAML(JSONArray(ks));
  if (!yaml) return yaml.error();
  out << *yaml << "\n";
  return {};
}

errors::Error printKeyringRecord(std::ostream& out, const kr::Record& r, const BechKeyOutFn& mk,
                                 std::string_view output) {
  auto ko = mk(r);
  if (!ko) return ko.error();
  if (output == "json") {
    out << KeyOutputJSON(*ko) << "\n";
    return {};
  }
  if (output == "text") return printTextRecords(out, {*ko});
  // An unknown format ends here as success with no output, so callers run CheckOutput first.
  return {};
}

errors::Error printKeyringRecords(std::ostream& out, const std::vector<kr::Record>& records, std::string_view output) {
  // All records are converted before the first byte is written, so one bad record leaves the
  // output empty and not half a list.
  auto ks = MkAccKeysOutput(records);
  if (!ks) return ks.error();
  if (output == "json") {
    out << JSONArray(*ks);
    return {};
  }
  if (output == "text") return printTextRecords(out, *ks);
  return {};
}

// Equal values pass, so 2 of 2 is allowed. The message puts n first: k = 3 with n = 2 reads "2 <
// 3".
errors::Error validateMultisigThreshold(int k, int n) {
  if (k <= 0) return errors::New("threshold must be a positive integer");
  if (n < k) return errors::Newf("threshold k of n multisignature: {} < {}", n, k);
  return {};
}

errors::Result<kr::Record> fetchKey(const kr::Keyring& keyring, const std::string& name_or_address) {
  auto r = keyring.Key(name_or_address);
  // Only "not found" and read errors lead on to the address lookup; other failures go back
  // unchanged. As the name is tried first, a key whose name looks like an address is found by that
  // name.
  if (r || !errors::IsOf(r.error(), {kr::ErrKeyNotFound(), types::ErrIO})) return r;
  auto addr = types::AccAddressFromBech32(name_or_address);
  // When the text is no address either, the caller sees the address parser's error and not the
  // keyring's "not found".
  if (!addr) return errors::Fail(addr.error());
  r = keyring.KeyByAddress(*addr);
  if (!r) return errors::Fail(errors::Wrap(r.error(), "Invalid key"));
  return r;
}

// Trimming is only for the test; the caller's name is not changed.
errors::Error checkName(std::string_view name) {
  if (internal::Trim(name).empty())
    return errors::New("the provided name is invalid or empty after trimming whitespace");
  return {};
}

bool MnemonicWordsValid(std::string_view m) {
  // ValidateMnemonic answers "Invalid mnemonic" only for the count and the
  // words; its later answers are about the checksum.
  errors::Error err = crypto::hd::ValidateMnemonic(m);
  // The comparison depends on the exact message text, so the two must change together. Twelve
  // times "abandon" passes here, as the words are all in the list, although its checksum is wrong.
  return !err || err.Message() != "Invalid mnemonic";
}

errors::Result<std::string> GetString(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal) {
  return input::GetString(prompt, in, ConsoleOf(err, terminal));
}

errors::Result<bool> GetConfirmation(std::string_view prompt, std::istream& in, std::ostream& err, bool terminal) {
  return input::GetConfirmation(prompt, in, err, ConsoleOf(err, terminal));
}

std::unique_ptr<cli::Command> ShowKeysCmd(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "show [name_or_address [name_or_address...]]", "Retrieve key information by name or address",
      "Display keys details. If multiple names or addresses are provided,\nthen an ephemeral multisig key will be "
      "created under the name \"multi\"\nconsisting of all the keys provided by name and multisig threshold.",
      cli::MinimumNArgs(1), env,
      [](cli::Command& c, const std::vector<std::string>& args, kr::Keyring& keyring) -> errors::Error {
        // The record is resolved before the flags are compared, so an unknown name is reported
        // first even when the flags also clash.
        auto r = ShowTarget(c, keyring, args);
        if (!r) return r.error();
        auto& fl = c.Flags();
        // These names must match the flags registered below, because the results are used without
        // a check.
        const bool only_addr = *fl.GetBool("address"), only_pub = *fl.GetBool("pubkey"), device = *fl.GetBool("device"),
                   qr = *fl.GetBool("qrcode");
        const cli::Flag* output_flag = c.LookupFlag("output");
        // Only a typed --output clashes with -a or -p. The default does not count, though typing
        // -o text does, even if it asks for the default.
        const bool output_given = output_flag != nullptr && output_flag->Changed;
        if (only_addr && only_pub) return errors::New("cannot use both --address and --pubkey at once");
        if (output_given && (only_addr || only_pub))
          return errors::New("cannot use --output with --address or --pubkey");
        const std::string bech = *fl.GetString("bech");
        auto mk = getBechKeyOut(bech);
        if (!mk) return mk.error();
        std::ostream& out = c.OutOrStdout();
        // The single-value forms print a bare line and ignore the format, so it is checked only
        // when the whole record is printed.
        if (!only_addr && !only_pub) {
          if (errors::Error err = internal::CheckOutput(OutputOf(c))) return err;
        }
        if (only_addr || only_pub) {
          auto ko = (*mk)(*r);
          if (!ko) return ko.error();
          // The drawing is made before anything is written, so a failure leaves no output. With -p
          // the qrcode flag is ignored.
          if (only_addr && qr) {
            auto drawing = QRCodeText(ko->Address);
            if (!drawing) return drawing.error();
            out << *drawing;
          }
          // Exactly one of the two flags is set by now, as the pair was refused above.
          out << (only_pub ? ko->PubKey : ko->Address) << "\n";
        } else if (errors::Error err = printKeyringRecord(out, *r, *mk, OutputOf(c))) {
          return err;
        }
        // The device comes last so that the user already has the address on screen to compare. An
        // error from it therefore follows output that has been written.
        if (device) return ShowDevice(*r, only_pub, bech);
        return {};
      });
  auto& f = cmd->Flags();
  f.String("bech", "", "acc", "The Bech32 prefix encoding for a key (acc|val|cons)");
  f.Bool("address", "a", false, "Output the address only (cannot be used with --output)");
  f.Bool("pubkey", "p", false, "Output the public key only (cannot be used with --output)");
  f.Bool("device", "d", false, "Output the address in a ledger device (cannot be used with --pubkey)");
  // With the default of 1, several names without this flag give a 1-of-n key.
  f.Int("multisig-threshold", "", 1, "K out of N required signatures");
  f.Bool("qrcode", "", false, "Display key address QR code (will be ignored if -a or --address is false)");
  return cmd;
}

std::unique_ptr<cli::Command> ListKeysCmd(std::shared_ptr<Env> env) {
  auto cmd = internal::NewCommand(
      "list", "List all keys",
      "Return a list of all public keys stored by this key manager\nalong with their associated name and address.",
      cli::ArbitraryArgs(), env,
      [](cli::Command& c, const std::vector<std::string>&, kr::Keyring& keyring) -> errors::Error {
        const std::string output = OutputOf(c);
        // Checked before the keyring is read, so a bad format fails even for an empty keyring or
        // with --list-names.
        if (errors::Error err = internal::CheckOutput(output)) return err;
        auto records = keyring.List();
        if (!records) return records.error();
        std::ostream& out = c.OutOrStdout();
        // The sentence is for text only; JSON goes on and prints an empty array. It comes before
        // the names branch, so an empty keyring gives it for list -n as well.
        if (records->empty() && output == "text") {
          out << "No records were found in keyring\n";
          return {};
        }
        // Names are printed as plain lines whatever the format. Only Name is read, so no public
        // key is unpacked or address made on this path.
        if (*c.Flags().GetBool("list-names")) {
          for (const auto& r : *records) out << r.Name << "\n";
          return {};
        }
        return printKeyringRecords(out, *records, output);
      });
  cmd->Flags().Bool("list-names", "n", false, "List names only");
  return cmd;
}

}  // namespace framework::client::keys
