/*
 * Builds the client Context a command works with. One Context is stored in the command context
 * under a private key type; the query and transaction getters copy it, overlay the command's flags
 * and return the copy without storing it back. The shared step reads the persistent flags and
 * opens what they name: keyring, node client and gRPC connection. The transaction getter then
 * resolves the signer, which depends on the keyring and the mode flags having been read first.
 * ValidateCmd stands apart and answers for command groups.
 */
#include "framework/client/cmd.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <system_error>

#include "engine/rpc/client/http/http.h"
#include "framework/client/flags/flags.h"
#include "framework/client/zarv_rpc.h"

namespace framework::client {

namespace {

// The key under which the execution's Context is stored.
struct ClientContextKey {};

// A flag is read into a field when the field is still empty or the flag was
// given on the command line.
const cli::Flag* ReadableFlag(cli::Command& cmd, std::string_view name, bool field_empty) {
  // Null means either that the command lacks the flag or that the field keeps its value. With
  // ChainID "stored-chain", an absent --chain-id gives null, while --chain-id demo gives the flag.
  const cli::Flag* f = cmd.LookupFlag(name);
  if (f == nullptr) return nullptr;
  return (field_empty || f->Changed) ? f : nullptr;
}

// False counts as empty, so a stored true survives the flag's default and is switched off only by
// a flag given as false.
void ReadBool(cli::Command& cmd, std::string_view name, bool& field) {
  if (const cli::Flag* f = ReadableFlag(cmd, name, !field)) field = f->Value->String() == "true";
}

// Stores the flag's value even when it is empty.
void ReadString(cli::Command& cmd, std::string_view name, std::string& field) {
  if (const cli::Flag* f = ReadableFlag(cmd, name, field.empty())) field = f->Value->String();
}

// An empty flag text leaves the stored address in place, so a flag cannot clear it. The parse
// error goes back unwrapped.
errors::Error ReadAddress(cli::Command& cmd, std::string_view name, types::AccAddress& field) {
  const cli::Flag* f = ReadableFlag(cmd, name, field.Empty());
  if (f == nullptr) return errors::Error();
  const std::string text = f->Value->String();
  if (text.empty()) return errors::Error();
  auto addr = types::AccAddressFromBech32(text);
  if (!addr) return addr.error();
  field = *addr;
  return errors::Error();
}

// Allocated once and never destroyed, so it stays usable while other static objects are being torn
// down. Assigning it takes no lock, hence the dialer is to be set before commands run.
GRPCDialer& Dialer() {
  static auto* d = new GRPCDialer();
  return *d;
}

}  // namespace

void SetGRPCDialer(GRPCDialer dialer) { Dialer() = std::move(dialer); }

void SetCmdClientContext(cli::Command& cmd, Context ctx) {
  cmd.Context().Set<ClientContextKey>(std::move(ctx));
}

const Context* FindClientContext(const cli::CommandContext& ctx) { return ctx.Get<ClientContextKey, Context>(); }

Context GetClientContextFromCmd(cli::Command& cmd) {
  if (const Context* c = cmd.Context().Get<ClientContextKey, Context>()) return *c;
  return Context{};
}

errors::Result<FromFields> GetFromFields(const Context& ctx,
                                         const std::shared_ptr<crypto::keyring::Keyring>& keyring,
                                         std::string_view from, std::ostream& notices) {
  std::string name(from);
  if (name.empty()) {
    if (ctx.KeyringDefaultKeyName.empty()) return FromFields{};
    name = ctx.KeyringDefaultKeyName;
    // A note, not a result: on standard output it would spoil the JSON of
    // a generated transaction redirected into a file.
    notices << "No key name or address provided; using the default key: " << name << "\n";
  }
  // Comes before the keyring is needed. The default key name filled in above passes through here
  // as well, so a default of "main" fails in simulation mode because it is no bech32 address.
  if (ctx.Simulate) {
    auto parsed = types::AccAddressFromBech32(name);
    if (!parsed) {
      return errors::Fail(
          errors::Wrapf(parsed.error(), "a valid bech32 address must be provided in simulation mode"));
    }
    return FromFields{*parsed, "", crypto::keyring::KeyType::kLocal};
  }
  // Every bech32 text holds the separator '1'; a key name without one is no
  // address, and the parse's error (built at some cost) would go unread.
  std::optional<types::AccAddress> parsed;
  if (name.find('1') != std::string::npos) {
    if (auto address = types::AccAddressFromBech32(name)) parsed = std::move(*address);
  }
  // A key name still goes on to the keyring, as only its record can give the address. The fixed
  // kLocal type means a bare address never triggers the Ledger sign-mode switch in
  // GetClientTxContext.
  if (ctx.GenerateOnly && parsed) return FromFields{*parsed, "", crypto::keyring::KeyType::kLocal};
  if (!keyring) return errors::Fail(errors::New("no keyring is set"));
  // A name with a '1' that fails to parse, such as "key1", is looked up by name. A text that does
  // parse is not tried as a name.
  auto record = parsed ? keyring->KeyByAddress(*parsed) : keyring->Key(name);
  if (!record) return errors::Fail(record.error());
  auto addr = record->GetAddress();
  if (!addr) return errors::Fail(addr.error());
  return FromFields{*addr, record->Name, record->Type};
}

namespace {

// ReadPersistentCommandFlags on the context in place: a Context is large,
// and a transaction command would otherwise move it in and out several
// times.
errors::Error readPersistentFlags(cli::Command& cmd, Context& c) {
  // The order of the reads matters: home comes before keyring-dir, which falls back to it, and
  // both come before the keyring is opened from c. On an error c is left partly overlaid, and the
  // callers return the error instead of it.
  ReadString(cmd, flags::kFlagOutput, c.OutputFormat);
  if (const cli::Flag* f = ReadableFlag(cmd, "home", c.HomeDir.empty())) {
    if (std::string home = f->Value->String(); !home.empty()) c.HomeDir = std::move(home);
  }
  ReadBool(cmd, flags::kFlagDryRun, c.Simulate);
  if (const cli::Flag* f = ReadableFlag(cmd, flags::kFlagKeyringDir, c.KeyringDir.empty())) {
    std::string dir = f->Value->String();
    c.KeyringDir = dir.empty() ? c.HomeDir : std::move(dir);
  }
  ReadString(cmd, flags::kFlagChainID, c.ChainID);
  // A keyring already present counts as a filled field, so the flag's default backend does not
  // replace it; a backend given on the command line does.
  if (const cli::Flag* f = ReadableFlag(cmd, flags::kFlagKeyringBackend, c.Keyring == nullptr)) {
    if (const std::string backend = f->Value->String(); !backend.empty()) {
      auto kr = NewKeyringFromBackend(c, backend);
      if (!kr) return kr.error();
      c.Keyring = std::move(*kr);
    }
  }
  // The node read (given, or its default over an empty field) gets its own
  // client, which connects on its first call; an empty one keeps the client
  // client.toml made.
  if (const cli::Flag* f = ReadableFlag(cmd, flags::kFlagNode, c.NodeURI.empty())) {
    if (std::string node = f->Value->String(); !node.empty()) {
      // NodeURI and Client change only once the client has been made, so they keep naming the same
      // node.
      auto rpc = engine::rpc::client::http::HTTP::New(node, "/websocket");
      if (!rpc) return rpc.error();
      c.NodeURI = std::move(node);
      c.Client = NewZarvRPC(std::shared_ptr<engine::rpc::client::Client>(std::move(*rpc)));
    }
  }
  // A command with a node flag and no client yet reaches the node the
  // record names.
  if (c.Client == nullptr && !c.NodeURI.empty() && cmd.Flags().Lookup(flags::kFlagNode) != nullptr) {
    auto rpc = engine::rpc::client::http::HTTP::New(c.NodeURI, "/websocket");
    if (!rpc) return rpc.error();
    c.Client = NewZarvRPC(std::shared_ptr<engine::rpc::client::Client>(std::move(*rpc)));
  }
  // Read without ReadableFlag, so a non-empty address dials on each call, even when GRPCClient is
  // already set.
  if (const cli::Flag* f = cmd.LookupFlag("grpc-addr")) {
    if (const std::string target = f->Value->String(); !target.empty()) {
      const cli::Flag* insecure = cmd.LookupFlag("grpc-insecure");
      const bool plain = insecure != nullptr && insecure->Value->String() == "true";
      // Calling an empty std::function would throw, so a missing dialer is turned into an error
      // first.
      if (!Dialer()) return errors::New("no gRPC dialer is set");
      auto conn = Dialer()(target, plain, c.Codec);
      if (!conn) return conn.error();
      c.GRPCClient = std::move(*conn);
    }
  }
  return errors::Error();
}

}  // namespace

errors::Result<Context> ReadPersistentCommandFlags(cli::Command& cmd, Context c) {
  if (auto err = readPersistentFlags(cmd, c)) return errors::Fail(err);
  return c;
}

errors::Error SetCmdClientContextHandler(cli::Command& cmd, Context ctx) {
  auto read = ReadPersistentCommandFlags(cmd, std::move(ctx));
  // A failed read leaves the Context stored earlier untouched.
  if (!read) return read.error();
  SetCmdClientContext(cmd, std::move(*read));
  return errors::Error();
}

errors::Result<Context> GetClientQueryContext(cli::Command& cmd) {
  Context c = GetClientContextFromCmd(cmd);
  if (const cli::Flag* f = ReadableFlag(cmd, "height", c.Height == 0)) {
    // The parser took the text as a 64-bit integer already.
    const std::string text = f->Value->String();
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Both checks are needed: from_chars stops at the first character that is no digit without
    // reporting an error, so "12x" would pass as 12 if the end were not compared.
    if (ec == std::errc() && end == text.data() + text.size()) c.Height = v;
  }
  ReadBool(cmd, flags::kFlagUseLedger, c.UseLedger);
  return ReadPersistentCommandFlags(cmd, std::move(c));
}

errors::Result<Context> GetClientTxContext(cli::Command& cmd) {
  // Conflicting flags are reported before a keyring is opened or a connection is made.
  if (auto err = flags::CheckFlagGroups(cmd.Flags(), flags::TxFlagGroups())) return errors::Fail(err);
  // The Context is placed in the result at once and edited through c, which saves moving a large
  // object on return.
  errors::Result<Context> out = GetClientContextFromCmd(cmd);
  Context& c = *out;
  if (auto err = readPersistentFlags(cmd, c)) return errors::Fail(err);
  ReadBool(cmd, flags::kFlagGenerateOnly, c.GenerateOnly);
  ReadBool(cmd, flags::kFlagOffline, c.Offline);
  ReadBool(cmd, flags::kFlagUseLedger, c.UseLedger);
  ReadString(cmd, flags::kFlagBroadcastMode, c.BroadcastMode);
  ReadBool(cmd, flags::kFlagSkipConfirmation, c.SkipConfirm);
  ReadString(cmd, flags::kFlagSignMode, c.SignModeStr);
  if (auto err = ReadAddress(cmd, flags::kFlagFeePayer, c.FeePayer)) return errors::Fail(err);
  if (auto err = ReadAddress(cmd, flags::kFlagFeeGranter, c.FeeGranter)) return errors::Fail(err);
  // Needs Simulate, GenerateOnly and Keyring, all read above. It runs even when the flag is empty,
  // so that the default key applies; From then stays empty while FromName holds the key's name.
  if (const cli::Flag* f = cmd.LookupFlag(flags::kFlagFrom)) {
    const std::string from = f->Value->String();
    auto fields = GetFromFields(c, c.Keyring, from, cmd.ErrOrStderr());
    if (!fields) {
      return errors::Fail(errors::Wrapf(fields.error(), "failed to convert address field to address"));
    }
    c.From = from;
    c.FromAddress = fields->Address;
    c.FromName = fields->Name;
    // This looks at the mode's value, not at whether the flag was given, so a Ledger key with
    // --sign-mode direct is switched too.
    if (fields->Type == crypto::keyring::KeyType::kLedger && c.SignModeStr != "lodex-json" &&
        !c.LedgerHasProtobuf) {
      // Standard error, for the same reason as GetFromFields' notice.
      cmd.ErrOrStderr() << "Default sign-mode 'direct' not supported by Ledger, using sign-mode 'lodex-json'.\n";
      c.SignModeStr = "lodex-json";
    }
  }
  ReadBool(cmd, flags::kFlagAux, c.IsAux);
  // Runs last, so unless --sign-mode was given, "direct-aux" also replaces a mode that was stored
  // or was set for a Ledger key just above. Output follows the same rule with "json".
  if (c.IsAux) {
    const cli::Flag* out = cmd.LookupFlag(flags::kFlagOutput);
    if (c.OutputFormat.empty() || out == nullptr || !out->Changed) c.OutputFormat = "json";
    const cli::Flag* mode = cmd.LookupFlag(flags::kFlagSignMode);
    if (c.SignModeStr.empty() || mode == nullptr || !mode->Changed) c.SignModeStr = "direct-aux";
  }
  return out;
}

errors::Error ValidateCmd(cli::Command& cmd, const std::vector<std::string>& args) {
  bool skip_next = false;
  std::string unknown;
  bool found = false;
  // The scan goes on after the first unknown word, because a later help flag still wins: "foo -h"
  // shows the help. For "--from x foo", --from marks x as its value and foo is reported.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      cmd.OutOrStdout() << cmd.HelpString();
      return errors::Error();
    }
    if (!a.empty() && a[0] == '-') {
      // "--output=json" carries its value already, so the word after it is examined.
      skip_next = a.find('=') == std::string::npos;
      continue;
    }
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (!found) unknown = a, found = true;
  }
  if (!found) {
    cmd.OutOrStdout() << cmd.HelpString();
    return errors::Error();
  }
  return errors::Newf("unknown command \"{}\" for \"{}\"{}", unknown, cmd.Name(), cmd.Suggestions(unknown));
}

}  // namespace framework::client
