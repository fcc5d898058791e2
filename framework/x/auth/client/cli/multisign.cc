// multi-sign and multisign-batch: member signatures checked against the
// transaction and placed into one multisignature.
#include "framework/x/auth/client/cli/cli.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"


#include <fmt/format.h>

#include "framework/cli/settings.h"
#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/x/auth/client/cli/helpers.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::x::auth::client::cli {

namespace fc = framework::client;
namespace flags = framework::client::flags;
namespace sg = types::tx::signing;

namespace {

// The whole file goes to the decoder as a single JSON document, unlike readSignaturesFromFile,
// which takes one document per line. That document may still list several signatures, so
// makeMultiSignCmd loops over the result.
errors::Result<std::vector<sg::SignatureV2>> unmarshalSignatureJSON(const fc::Context& ctx, const std::string& name) {
  auto data = ReadFile(name);
  if (!data) return errors::Fail(data.error());
  return ctx.TxConfig->UnmarshalSignatureJSON(*data);
}

// Keeps the signatures in line order. makeBatchMultisignCmd depends on that order, because it
// takes entry i of the result as the signature for transaction i.
errors::Result<std::vector<sg::SignatureV2>> readSignaturesFromFile(const fc::Context& ctx, const std::string& name) {
  auto data = ReadFile(name);
  if (!data) return errors::Fail(data.error());
  return ReadSignaturesFromBytes(*ctx.TxConfig, *data);
}

// Account number, sequence and chain id are read from the factory, so a caller must first put the
// multisignature account's numbers there. A signature made for other numbers then fails in verify.
// Address and key are the caller's choice: multi-sign passes those of the member, multisign-batch
// those of the multisignature account.
x::tx::signing::SignerData signerData(const Factory& factory, const std::string& address, codec::types::Any key) {
  x::tx::signing::SignerData s;
  s.Address = address;
  s.ChainID = factory.ChainID();
  s.AccountNumber = factory.AccountNumber();
  s.Sequence = factory.Sequence();
  s.PubKey = std::move(key);
  return s;
}

// A signature without a key gives an empty string instead of a null dereference.
std::string accAddressOf(const sg::SignatureV2& sig) {
  return sig.PubKey ? types::AccAddress(sig.PubKey->Address()).String() : std::string();
}

// Checks one member signature against the transaction held by the builder. An error that tests
// false means the signature holds.
errors::Error verify(const fc::Context& ctx, const sg::SignatureV2& sig, const x::tx::signing::SignerData& signer,
                     const TxBuilder& tx) {
  // Must come first, since the call below dereferences the key.
  if (!sig.PubKey) return errors::New("the signature has no public key");
  return x::auth::signing::VerifySignature(*ctx.GetCmdContextWithFallback(), *sig.PubKey, signer, sig.Data,
                                           ctx.TxConfig->SignModeHandler(), tx.GetSigningTxData());
}

// The multisignature as the transaction's only signature.
errors::Error setMultisig(TxBuilder& builder, const std::shared_ptr<const crypto::multisig::LegacyLodexPubKey>& key,
                          std::shared_ptr<sg::MultiSignatureData> data, uint64_t sequence) {
  // SetSignatures replaces whatever signatures the transaction carried before, so nothing from the
  // input file is merged into the result.
  return builder.SetSignatures({sg::SignatureV2{key, std::move(data), sequence}});
}

// Takes args as transaction file, key name, then signature files. Everything is read, checked and
// encoded before any output is opened, and the first failure ends the command.
errors::Error makeMultiSignCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  // The key name doubles as the "from" account. It has to be set before GetClientTxContext and
  // NewFactoryCLI, which work from the command's flags.
  if (auto err = cmd.Flags().Set(flags::kFlagFrom, args[1])) return err;
  auto ctx_r = fc::GetClientTxContext(cmd);
  if (!ctx_r) return ctx_r.error();
  const fc::Context ctx = std::move(*ctx_r);
  auto tx = ReadTxFromFile(ctx, args[0]);
  if (!tx) return tx.error();
  auto factory_r = fc::tx::NewFactoryCLI(ctx, cmd.Flags());
  if (!factory_r) return factory_r.error();
  Factory factory = std::move(*factory_r);
  auto wrapped = x::auth::tx::TxConfig::WrapTxBuilder(tx->get());
  if (!wrapped) return wrapped.error();
  TxBuilder& builder = **wrapped;
  auto record = getMultisigRecord(ctx, args[1]);
  if (!record) return record.error();
  // Refuses a record that holds an ordinary key, since the member list below exists only on a
  // multisignature key.
  auto key = multisigKeyOf(*record);
  if (!key) return key.error();
  const types::AccAddress address((*key)->Address());
  const bool skip_verification = cmd.Flags().GetBool(kFlagSkipSignatureVerification).value_or(false);
  const std::vector<crypto::keys::PubKeyPtr> members = (*key)->GetPubKeys();
  // One position per member and none filled yet: a key with three members starts from
  // NewMultisig(3).
  auto data = std::make_shared<sg::MultiSignatureData>(crypto::multisig::NewMultisig(static_cast<int>(members.size())));
  // Online, the account's current numbers replace whatever the flags gave. Offline, the factory
  // keeps the flag values and no node is asked.
  if (!ctx.Offline) {
    auto ns = AccountRetrieverOf(ctx)->GetAccountNumberSequence(ctx, address);
    if (!ns) return ns.error();
    factory = factory.WithAccountNumber(ns->first).WithSequence(ns->second);
  }
  // Signature files start at the third argument. Their order does not affect the result, because
  // each signature is placed by its key.
  for (size_t i = 2; i < args.size(); ++i) {
    auto sigs = unmarshalSignatureJSON(ctx, args[i]);
    if (!sigs) return sigs.error();
    // The chain id is part of the signer data, so nothing can be checked without it. The test
    // comes after the file is decoded, so an unreadable file is reported first.
    if (factory.ChainID().empty()) return errors::New("set the chain id with either the --chain-id flag or config file");
    for (const sg::SignatureV2& sig : *sigs) {
      auto any = packPubKey(sig.PubKey);
      if (!any) return any.error();
      const std::string sig_addr = accAddressOf(sig);
      const auto signer = signerData(factory, sig_addr, std::move(*any));
      // The flag drops only this check. A signature by a key outside the member list is still
      // refused by AddSignatureV2 below.
      if (!skip_verification) {
        if (auto err = verify(ctx, sig, signer, builder)) {
          return errors::WithCause(fmt::format("couldn't verify signature for address {} {}", sig_addr, err.Message()),
                                   err);
        }
      }
      // Finds the signer's position in members and fills it. With members alice, bob, carol,
      // signatures by alice and carol fill positions 0 and 2. A second signature by the same
      // member takes the place of the first.
      if (auto err = crypto::multisig::AddSignatureV2(data.get(), sig, members)) return err;
    }
  }
  // Uses the same sequence the member signatures were checked against.
  if (auto err = setMultisig(builder, *key, data, factory.Sequence())) return err;
  const bool signature_only = cmd.Flags().GetBool(kFlagSigOnly).value_or(false);
  // Encoded before the document is opened: a failure leaves it untouched.
  auto json = marshalSignatureJSON(*ctx.TxConfig, builder, signature_only);
  if (!json) return json.error();
  // From here printLine writes to the document, if one was named, so doc has to stay alive until
  // the line is out.
  auto doc = setOutputFile(cmd);
  if (!doc) return doc.error();
  if (auto err = printLine(cmd, *json)) return err;
  // Closed explicitly so that a failure to close becomes the command's error. The destructor also
  // closes, but drops the result.
  return (*doc)->Close();
}

// The signatures of one file, one JSON document each, for the message of
// a failed check.
std::string signaturesText(const x::auth::tx::TxConfig& cfg, const std::vector<sg::SignatureV2>& sigs) {
  std::string out;
  for (const sg::SignatureV2& s : sigs) {
    // Each signature is encoded as a list of one, which gives it a line of its own.
    auto json = cfg.MarshalSignatureJSON({s});
    if (!out.empty()) out += "\n";
    // An encoding failure becomes a placeholder, so the failed check being reported is not hidden
    // by a second error.
    out += json ? *json : std::string("<unprintable signature>");
  }
  return out;
}

// Pairs transaction i with signature i of every file and prints each finished transaction at once.
// A failure part way therefore leaves the earlier lines in the output: if transaction 2 fails,
// transactions 0 and 1 are already printed.
errors::Error makeBatchMultisignCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  auto started = txContextAndFactory(cmd);
  if (!started) return started.error();
  const fc::Context ctx = std::move(started->ctx);
  Factory factory = std::move(started->factory);
  auto scanner = ReadTxsFromInput(ctx.TxConfig, {args[0]}, ctx.Input);
  if (!scanner) return scanner.error();
  auto record = getMultisigRecord(ctx, args[1]);
  if (!record) return record.error();
  // Entry f comes from args[f + 2], which the error for a short file relies on. All files are read
  // before the first output, so a malformed one stops the command with nothing printed.
  std::vector<std::vector<sg::SignatureV2>> files;
  for (size_t i = 2; i < args.size(); ++i) {
    auto sigs = readSignaturesFromFile(ctx, args[i]);
    if (!sigs) return sigs.error();
    files.push_back(std::move(*sigs));
  }
  auto address = record->GetAddress();
  if (!address) return address.error();
  if (!ctx.Offline) {
    auto ns = AccountRetrieverOf(ctx)->GetAccountNumberSequence(ctx, *address);
    if (!ns) return ns.error();
    factory = factory.WithAccountNumber(ns->first).WithSequence(ns->second);
  }
  // Opened ahead of the loop because transactions are printed as they are finished. An existing
  // document is emptied at this point, before the first signature is checked.
  auto doc = setOutputFile(cmd);
  if (!doc) return doc.error();
  // Bound to the command's flag by the root before the run.
  const bool no_auto_increment = framework::cli::Settings::Global().GetBool(kFlagNoAutoIncrement);
  BatchScanner& batch = **scanner;
  // Scan returns false both at the end of the input and on a transaction it cannot decode. The
  // check after the loop tells the two apart.
  for (size_t i = 0; batch.Scan(); ++i) {
    auto wrapped = x::auth::tx::TxConfig::WrapTxBuilder(batch.Tx().get());
    if (!wrapped) return wrapped.error();
    TxBuilder& builder = **wrapped;
    auto key = multisigKeyOf(*record);
    if (!key) return key.error();
    const std::vector<crypto::keys::PubKeyPtr> members = (*key)->GetPubKeys();
    // Made anew for each transaction, so positions filled for one do not carry over to the next.
    auto data =
        std::make_shared<sg::MultiSignatureData>(crypto::multisig::NewMultisig(static_cast<int>(members.size())));
    auto any = packPubKey(*key);
    if (!any) return any.error();
    // Rebuilt for each transaction because the factory's sequence moves on. The same data serves
    // all signature files of this transaction.
    const auto signer = signerData(factory, address->String(), std::move(*any));
    for (size_t f = 0; f < files.size(); ++f) {
      // A file with two signatures fails at i = 2, the third transaction. The message counts from
      // zero and names the file.
      if (i >= files[f].size()) {
        return errors::Newf("signature file {} holds no signature for transaction {}", args[f + 2], i);
      }
      const sg::SignatureV2& sig = files[f][i];
      if (auto err = verify(ctx, sig, signer, builder)) {
        // Quotes all signatures of the file, not just the failing one, so a file in the wrong
        // order can be recognised.
        return errors::WithCause(
            fmt::format("couldn't verify signature: {} {}", err.Message(), signaturesText(*ctx.TxConfig, files[f])),
            err);
      }
      if (auto err = crypto::multisig::AddSignatureV2(data.get(), sig, members)) return err;
    }
    if (auto err = setMultisig(builder, *key, data, factory.Sequence())) return err;
    auto json = marshalSignatureJSON(*ctx.TxConfig, builder, false);
    if (!json) return json.error();
    if (auto err = printLine(cmd, *json)) return err;
    // Starting from sequence 40, three transactions are checked and signed for 40, 41 and 42. With
    // the flag set all three use 40. The members must have signed with the same numbering.
    if (!no_auto_increment) factory = factory.WithSequence(factory.Sequence() + 1);
  }
  if (batch.UnmarshalErr()) return batch.UnmarshalErr();
  return (*doc)->Close();
}


}  // namespace

// Decodes one JSON document per line and joins their signatures in order. "A\nB\n" loses its last
// newline, then A and B are decoded in turn.
errors::Result<std::vector<sg::SignatureV2>> ReadSignaturesFromBytes(const x::auth::tx::TxConfig& cfg,
                                                                     std::string_view data) {
  // Only one newline is dropped. A second one leaves an empty last line, which goes to the decoder
  // like any other; wholly empty input also reaches it once.
  if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
  std::vector<sg::SignatureV2> out;
  for (;;) {
    const size_t end = data.find('\n');
    // Without a further newline, end is npos and substr takes the rest of the data.
    auto sigs = cfg.UnmarshalSignatureJSON(data.substr(0, end));
    if (!sigs) return errors::Fail(sigs.error());
    out.insert(out.end(), sigs->begin(), sigs->end());
    if (end == std::string_view::npos) break;
    data.remove_prefix(end + 1);
  }
  return out;
}

std::unique_ptr<Command> GetMultiSignCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "multi-sign [file] [name] [[signature]...]";
  c->Aliases = {"multisign"};
  c->Short = "Generate multisig signatures for transactions generated offline";
  c->Long = trimSpace(fmt::format(
      "Sign transactions created with the --generate-only flag that require multisig signatures.\n\n"
      "Read one or more signatures from one or more [signature] file, generate a multisig signature compliant to "
      "the\n"
      "multisig key [name], and attach the key name to the transaction read from [file].\n\n"
      "Example:\n"
      "$ {} tx multisign transaction.json k1k2k3 k1sig.json k2sig.json k3sig.json\n\n"
      "If --signature-only flag is on, output a JSON representation\n"
      "of only the generated signature.\n\n"
      "If the --offline flag is on, the client will not reach out to an external node.\n"
      "Account number or sequence number lookups are not performed so you must\n"
      "set these parameters manually.\n\n"
      "If the --skip-signature-verification flag is on, the command will not verify the\n"
      "signatures in the provided signature files. This is useful when the multisig\n"
      "account is a signer in a nested multisig scenario.\n\n"
      "The current multisig implementation defaults to lodex-json sign mode.\n"
      "The SIGN_MODE_DIRECT sign mode is not supported.'\n",
      appName()));
  c->RunE = makeMultiSignCmd;
  // The run function indexes args[0] and args[1] unchecked and relies on this minimum. The third
  // argument ensures at least one signature file.
  c->Args = framework::cli::MinimumNArgs(3);
  // Its purpose: member signatures go in unchecked (a member that signs
  // inside a nested multisignature has sign bytes this command cannot see).
  c->Flags().Bool(kFlagSkipSignatureVerification, "", false, "Skip signature verification");
  c->Flags().Bool(kFlagSigOnly, "", false, "Print only the generated signature, then exit");
  c->Flags().String(kFlagOutputDocument, "", "", "The document is written to the given file instead of STDOUT");
  flags::AddTxFlagsToCmd(*c);
  // Has to follow AddTxFlagsToCmd, which brings the "output" flag that is hidden here.
  hideOutputFlag(*c);
  return c;
}

std::unique_ptr<Command> GetMultiSignBatchCmd() {
  auto c = std::make_unique<Command>();
  c->Use = "multisign-batch [file] [name] [[signature-file]...]";
  c->Aliases = {"multi-sign-batch"};
  c->Short = "Assemble multisig transactions in batch from batch signatures";
  c->Long = trimSpace(fmt::format(
      "Assemble a batch of multisig transactions generated by batch sign command.\n\n"
      "Read one or more signatures from one or more [signature] file, generate a multisig signature compliant to "
      "the\n"
      "multisig key [name], and attach the key name to the transaction read from [file].\n\n"
      "Example:\n"
      "$ {} tx multisign-batch transactions.json multisigk1k2k3 k1sigs.json k2sigs.json k3sig.json\n\n"
      "The current multisig implementation defaults to lodex-json sign mode.\n"
      "The SIGN_MODE_DIRECT sign mode is not supported.'\n",
      appName()));
  // Offline, a missing account number or sequence is refused before any file is read.
  c->PreRunE = preSignCmd;
  c->RunE = makeBatchMultisignCmd;
  c->Args = framework::cli::MinimumNArgs(3);
  // The run reads this through the global Settings rather than the command's own flags, so it
  // takes effect only once it is bound there.
  c->Flags().Bool(kFlagNoAutoIncrement, "", false, "disable sequence auto increment");
  // Accepted and not used: the record names the account.
  c->Flags().String(kFlagMultisig, "", "", "Address of the multisig account that the transaction signs on behalf of");
  c->Flags().String(kFlagOutputDocument, "", "", "The document is written to the given file instead of STDOUT");
  flags::AddTxFlagsToCmd(*c);
  hideOutputFlag(*c);
  return c;
}

}  // namespace framework::x::auth::client::cli
