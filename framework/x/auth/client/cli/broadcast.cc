// broadcast, encode and decode: whole transactions, without signing.
#include "framework/x/auth/client/cli/cli.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/client/tx/gas.h"
#include "framework/core/base64.h"
#include "framework/core/hex.h"
#include "framework/types/result_proto.h"
#include "framework/x/auth/client/cli/helpers.h"

namespace framework::x::auth::client::cli {

namespace fc = framework::client;
namespace flags = framework::client::flags;

namespace {

// Shared by the flag's registration and its lookup in makeDecodeCmd, so the two cannot drift
// apart.
constexpr char kFlagHex[] = "hex";

// Reads the transaction as JSON, encodes it to the binary form and hands those bytes to the node.
// Each step returns its own error, so nothing is sent unless reading and encoding both succeeded.
errors::Error makeBroadcastCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  auto ctx = fc::GetClientTxContext(cmd);
  if (!ctx) return ctx.error();
  // Refused before the file is read, so with "-" nothing is taken from standard input.
  if (ctx->Offline) return errors::New("cannot broadcast tx during offline mode");
  auto tx = ReadTxFromFile(*ctx, args[0]);
  if (!tx) return tx.error();
  auto bytes = ctx->TxConfig->GetTxEncoder()(**tx);
  if (!bytes) return bytes.error();
  auto res = ctx->BroadcastTx(*bytes);
  if (!res) return res.error();
  // The node's answer is printed as it came. A result code inside it is not examined here, so the
  // caller has to look at the printed response.
  return ctx->PrintProto(types::TxResponseToProto(*res));
}

errors::Error makeEncodeCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  const fc::Context ctx = fc::GetClientContextFromCmd(cmd);
  auto tx = ReadTxFromFile(ctx, args[0]);
  if (!tx) return tx.error();
  auto bytes = ctx.TxConfig->GetTxEncoder()(**tx);
  if (!bytes) return bytes.error();
  // The line end is added by hand because PrintBytes gets the finished text. Whoever compares or
  // decodes the output has to drop that one character first.
  return ctx.PrintBytes(core::Base64Encode(*bytes) + "\n");
}

// The way back from makeEncodeCmd: text to bytes, bytes to transaction, transaction to JSON. Text
// that decodes well but holds no transaction is still refused, by the transaction decoder.
errors::Error makeDecodeCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  const fc::Context ctx = fc::GetClientContextFromCmd(cmd);
  auto hex = cmd.Flags().GetBool(kFlagHex);
  if (!hex) return hex.error();
  // The flag alone picks the format and nothing is detected from the text, since a string of hex
  // digits also consists of base64 characters.
  errors::Result<std::string> bytes = *hex ? core::DecodeHex(args[0]) : core::Base64Decode(args[0]);
  if (!bytes) return bytes.error();
  // The configuration is dereferenced for both the decoder and the JSON encoder below, so its
  // absence becomes an error here instead of a null access.
  if (!ctx.TxConfig) return errors::New("no transaction configuration is set");
  auto tx = ctx.TxConfig->GetTxDecoder()(core::BytesView(bytes->data(), bytes->size()));
  if (!tx) return tx.error();
  auto json = ctx.TxConfig->GetTxJSONEncoder()(**tx);
  if (!json) return json.error();
  // No line end is added, unlike in makeEncodeCmd: the output is exactly the encoder's JSON.
  return ctx.PrintBytes(std::string_view(json->data(), json->size()));
}


// Only the file's messages are used: fee, memo, gas and signers come from
// the flags, as for any transaction the command line builds.
errors::Error makeSimulateCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  // Context and factory come from the flags and are prepared before the file is opened, so a bad
  // flag is reported ahead of a bad file.
  auto ctx = fc::GetClientTxContext(cmd);
  if (!ctx) return ctx.error();
  auto factory = fc::tx::NewFactoryCLI(*ctx, cmd.Flags());
  if (!factory) return factory.error();
  auto prepared = factory->Prepare(*ctx);
  if (!prepared) return prepared.error();
  auto tx = ReadTxFromFile(*ctx, args[0]);
  if (!tx) return tx.error();
  auto msgs = (*tx)->GetMsgs();
  if (!msgs) return msgs.error();
  // Takes the prepared factory, not the one built from the flags, because the simulation needs the
  // signer's current sequence. The file's own fee, memo and signer fields never reach this call.
  auto gas = fc::tx::CalculateGas(*ctx, *prepared, *msgs);
  if (!gas) return gas.error();
  return ctx->PrintProto(gas->Response);
}

}  // namespace

std::unique_ptr<Command> GetBroadcastCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "broadcast [file_path]";
  c->Short = "Broadcast transactions generated offline";
  // trimSpace cuts the line end after the last example line; the blank line in the middle stays.
  c->Long = trimSpace(
      "Broadcast transactions created with the --generate-only\n"
      "flag and signed with the sign command. Read a transaction from [file_path] and\n"
      "broadcast it to a node. If you supply a dash (-) argument in place of an input\n"
      "filename, the command reads from standard input.\n\n"
      "$ <appd> tx broadcast ./mytxn.json\n");
  // makeBroadcastCmd reads args[0] without a check of its own and relies on this rule: with no
  // argument the command stops with "accepts 1 arg(s), received 0".
  c->Args = framework::cli::ExactArgs(1);
  c->RunE = makeBroadcastCmd;
  flags::AddTxFlagsToCmd(*c);
  return c;
}

std::unique_ptr<Command> GetEncodeCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "encode [file]";
  c->Short = "Encode transactions generated offline";
  c->Long =
      "Encode transactions created with the --generate-only flag or signed with the sign command.\n"
      "Read a transaction from <file>, serialize it to the Protobuf wire protocol, and output it as base64.\n"
      "If you supply a dash (-) argument in place of an input filename, the command reads from standard input.";
  c->Args = framework::cli::ExactArgs(1);
  c->RunE = makeEncodeCmd;
  flags::AddTxFlagsToCmd(*c);
  // Has to follow AddTxFlagsToCmd: the helper looks the flag up and does nothing when it is not
  // registered yet.
  hideOutputFlag(*c);
  return c;
}

std::unique_ptr<Command> GetDecodeCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "decode [protobuf-byte-string]";
  c->Short = "Decode a binary encoded transaction string";
  c->Args = framework::cli::ExactArgs(1);
  c->RunE = makeDecodeCmd;
  // The default is false, so plain input is taken as base64, the form the encode command prints.
  c->Flags().Bool(kFlagHex, "x", false, "Treat input as hexadecimal instead of base64");
  flags::AddTxFlagsToCmd(*c);
  hideOutputFlag(*c);
  return c;
}

std::unique_ptr<Command> GetSimulateCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "simulate /path/to/unsigned-tx.json --from keyname";
  c->Short = "Simulate the gas usage of a transaction";
  // The raw string begins and ends with a line break to keep the source readable; trimSpace
  // removes both, and the indentation inside is kept.
  c->Long = trimSpace(R"(
Simulate whether a transaction will be successful:

- if successful, the simulation result is printed, which includes the gas
  consumption, message response data, and events emitted;
- if unsuccessful, the error message is printed.

The user must provide the path to a JSON-encoded unsigned transaction, typically
generated by any transaction command with the --generate-only flag. It should
look like below. Note that the "signer_infos" and "signatures" fields are left
empty; they will be auto-populated by dummy data for simulation purpose.

{
  "body": {
    "messages": [
      {
        "@type": "/halvoro.bank.v1beta1.MsgSend",
        "from_address": "halvoro1...",
        "to_address": "halvoro1...",
        "amount": [
          {
            "denom": "utoken",
            "amount": "12345"
          }
        ]
      }
    ],
    "memo": "",
    "timeout_height": "0",
    "extension_options": [],
    "non_critical_extension_options": []
  },
  "auth_info": {
    "signer_infos": [],
    "fee": {
      "amount": [],
      "gas_limit": "200000",
      "payer": "",
      "granter": ""
    },
    "tip": null
  },
  "signatures": []
}

The --from flag is mandatory, as the signer account's correct sequence number is
necessary for simulation.
)");
  c->Args = framework::cli::ExactArgs(1);
  c->RunE = makeSimulateCmd;
  // Registers the transaction flags that GetClientTxContext and NewFactoryCLI read when
  // makeSimulateCmd runs.
  flags::AddTxFlagsToCmd(*c);
  return c;
}

}  // namespace framework::x::auth::client::cli
