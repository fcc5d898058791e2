// sign and sign-batch.
#include "framework/x/auth/client/cli/cli.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <limits>

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/x/auth/client/cli/helpers.h"

namespace framework::x::auth::client::cli {

namespace fc = framework::client;
namespace flags = framework::client::flags;

namespace {

constexpr char kMultisigHelp[] =
    "Address or key name of the multisig account on behalf of which the transaction shall be signed";
constexpr char kOutputDocumentHelp[] = "The document will be written to the given file instead of STDOUT";

// Gives keyring failures one common prefix, whichever look-up failed.
errors::Error keybaseErr(const errors::Error& cause) { return WrapW("error getting account from keybase", cause); }

// A flag the command does not define reads as an empty string here, where GetString reports an
// error.
std::string flagString(framework::cli::Command& cmd, std::string_view name) {
  const framework::cli::Flag* f = cmd.Flags().Lookup(name);
  return f ? f->Value->String() : std::string();
}

// A failed look-up reads as false, so a misspelt or undefined flag turns the option off without an
// error.
bool flagBool(framework::cli::Command& cmd, std::string_view name) {
  return cmd.Flags().GetBool(name).value_or(false);
}

// The multisignature key of `record` and whether `member` belongs to it.
errors::Error checkMember(const crypto::keyring::Record& multi, const crypto::keyring::Record& member) {
  auto key = multisigKeyOf(multi);
  if (!key) return key.error();
  auto pub = member.GetPubKey();
  if (!pub) return pub.error();
  if (!isMultisigSigner(**key, **pub)) return errors::New("signing key is not a part of multisig key");
  return {};
}

// Signs one transaction and prints it. Without --multisig the context's own key signs for its own
// account; with it, the --from key signs for the multisignature account, after a check that it is
// a member. The output document is opened last, so a refused or failed signing leaves an existing
// document as it was.
errors::Error signTx(framework::cli::Command& cmd, const fc::Context& ctx, const Factory& factory, const TxPtr& tx) {
  auto wrapped = x::auth::tx::TxConfig::WrapTxBuilder(tx.get());
  if (!wrapped) return wrapped.error();
  TxBuilder& builder = **wrapped;
  auto sig_only = cmd.Flags().GetBool(kFlagSigOnly);
  if (!sig_only) return sig_only.error();
  auto multisig = cmd.Flags().GetString(kFlagMultisig);
  if (!multisig) return multisig.error();
  auto from = cmd.Flags().GetString(flags::kFlagFrom);
  if (!from) return from.error();
  // The context already resolved this same --from through this same keyring;
  // only a multisignature signing reads the fields again (an empty --from,
  // whose default-key notice each look-up prints, always looks up).
  const bool resolved = multisig->empty() && !from->empty() && *from == ctx.From && factory.Keybase() == ctx.Keyring;
  // Stays blank when resolved is true. The multisignature branch is the one reader of these
  // fields, and resolved requires an empty --multisig, so blank fields do not reach it.
  errors::Result<fc::FromFields> from_fields = fc::FromFields{};
  if (!resolved) from_fields = fc::GetFromFields(ctx, factory.Keybase(), *from, cmd.ErrOrStderr());
  if (!from_fields) return keybaseErr(from_fields.error());
  auto overwrite = cmd.Flags().GetBool(kFlagOverwrite);
  if (!overwrite) return overwrite.error();
  bool signature_only = *sig_only;
  if (!multisig->empty()) {
    auto multi_fields = fc::GetFromFields(ctx, factory.Keybase(), *multisig, cmd.ErrOrStderr());
    if (!multi_fields) return keybaseErr(multi_fields.error());
    auto multi = getMultisigRecord(ctx, multi_fields->Name);
    if (!multi) return multi.error();
    // The keyring pointer may be null; it must be tested before the look-up below dereferences it.
    if (!ctx.Keyring) return keybaseErr(errors::New("no keyring is set"));
    auto member = ctx.Keyring->Key(from_fields->Name);
    if (!member) return keybaseErr(member.error());
    if (auto err = checkMember(*multi, *member)) return err;
    // Address and key name belong to different accounts here: the address, and with it the
    // sequence, is the multisignature account's, the key is the member's. If bob signs for multi,
    // the result carries bob's public key and multi's sequence.
    if (auto err = SignTxWithSignerAddress(factory, ctx, multi_fields->Address, from_fields->Name, builder,
                                           ctx.Offline, *overwrite)) {
      return err;
    }
    // A member's signature alone does not complete the transaction, so just the signatures are
    // printed, whatever --signature-only says.
    signature_only = true;
  } else if (auto err = SignTx(factory, ctx, ctx.FromName, builder, ctx.Offline, *overwrite)) {
    return err;
  }
  // Must come before printLine, which writes to the document once it is set.
  auto doc = setOutputFile(cmd);
  if (!doc) return doc.error();
  // With signature_only the output holds every signature on the builder, including those the input
  // already had, and not just the new one.
  auto json = marshalSignatureJSON(*ctx.TxConfig, builder, signature_only);
  if (!json) return json.error();
  if (auto err = printLine(cmd, *json)) return err;
  // The result of closing is the command's result, so a failure at that point is not lost.
  return (*doc)->Close();
}

errors::Error makeSignCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  auto ctx = fc::GetClientTxContext(cmd);
  if (!ctx) return ctx.error();
  // args[0] exists because GetSignCommand demands exactly one argument. The context is passed
  // along to be completed, so signTx must use it after this call and not before.
  auto read = readTxAndInitContexts(*ctx, cmd, args[0]);
  if (!read) return read.error();
  return signTx(cmd, *ctx, read->factory, read->tx);
}

// One transaction of a batch with the "from" key: the factory's numbers,
// only the new signature kept.
errors::Error signOne(framework::cli::Command& cmd, const fc::Context& ctx, TxBuilder& builder,
                      const Factory& factory, const std::string& from) {
  auto fields = fc::GetFromFields(ctx, factory.Keybase(), from, cmd.ErrOrStderr());
  if (!fields) return keybaseErr(fields.error());
  // The first true is the offline argument: the numbers are taken from the factory even on an
  // online run, because makeSignBatchCmd has already fetched and counted them. The second true
  // overwrites signatures the transaction already had.
  return SignTx(factory, ctx, fields->Name, builder, true, true);
}

// One transaction of a batch for the multisignature account.
errors::Error multisigSign(framework::cli::Command& cmd, const fc::Context& ctx, TxBuilder& builder,
                           const Factory& factory, const std::string& multisig) {
  auto multi_fields = fc::GetFromFields(ctx, factory.Keybase(), multisig, cmd.ErrOrStderr());
  if (!multi_fields) return keybaseErr(multi_fields.error());
  // Both look-ups below go through this pointer, so a missing keyring is reported first.
  if (!ctx.Keyring) return keybaseErr(errors::New("no keyring is set"));
  auto member = ctx.Keyring->Key(ctx.FromName);
  if (!member) return keybaseErr(member.error());
  auto multi = ctx.Keyring->Key(multi_fields->Name);
  if (!multi) return multi.error();
  if (auto err = checkMember(*multi, *member)) return err;
  // Unlike signOne this passes the real offline setting. Online, the multisignature account's own
  // numbers are read for each transaction; offline, those in the factory are used.
  return SignTxWithSignerAddress(factory, ctx, multi_fields->Address, ctx.FromName, builder, ctx.Offline, true);
}

// Signs a stream of transactions, either each on its own or, with --append, merged into one. The
// order of the set-up matters: the output document is checked against the inputs, then opened, and
// only then are the inputs read. Account numbers are settled once before the loop, so the loop
// itself just counts.
errors::Error makeSignBatchCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  auto started = txContextAndFactory(cmd);
  if (!started) return started.error();
  const fc::Context ctx = std::move(started->ctx);
  Factory factory = std::move(started->factory);
  const bool signature_only = flagBool(cmd, kFlagSigOnly);
  auto multisig_r = cmd.Flags().GetString(kFlagMultisig);
  if (!multisig_r) return multisig_r.error();
  const std::string multisig = *multisig_r;
  const std::string from = flagString(cmd, flags::kFlagFrom);

  // Opening the document empties it, so it must not be one of the inputs.
  if (auto err = checkOutputNotInput(cmd, args)) return err;
  auto doc = setOutputFile(cmd);
  if (!doc) return doc.error();
  auto scanner = ReadTxsFromInput(ctx.TxConfig, args, ctx.Input);
  if (!scanner) return scanner.error();

  if (!ctx.Offline) {
    if (!multisig.empty()) {
      // Each signing then reads the multisignature account's numbers.
      factory = factory.WithAccountNumber(0).WithSequence(0);
    } else {
      auto fields = fc::GetFromFields(ctx, factory.Keybase(), from, cmd.ErrOrStderr());
      if (!fields) return fields.error();
      // One look-up serves the whole batch. The pair holds the account number first and the
      // sequence second, and both replace whatever the flags gave. Offline this block is skipped
      // and the flag values stay in force.
      auto ns = AccountRetrieverOf(ctx)->GetAccountNumberSequence(ctx, fields->Address);
      if (!ns) return ns.error();
      factory = factory.WithAccountNumber(ns->first).WithSequence(ns->second);
    }
  }
  // The factory is a parameter because the loop below changes the sequence for each transaction;
  // the rest is the same for the whole batch.
  auto sign = [&](TxBuilder& b, const Factory& f) {
    return multisig.empty() ? signOne(cmd, ctx, b, f, from) : multisigSign(cmd, ctx, b, f, multisig);
  };
  BatchScanner& batch = **scanner;

  // Merging keeps the messages, in input order, and adds up gas and fees. Memos, fee payers and
  // signatures of the single transactions are not carried over.
  if (flagBool(cmd, kFlagAppend)) {
    std::unique_ptr<TxBuilder> merged = ctx.TxConfig->NewTxBuilder();
    uint64_t total_gas = 0;
    types::Coins total_fee;
    std::vector<x::auth::tx::MsgPtr> msgs;
    // Scan returns false both at the end of the input and at a line it cannot read. The
    // transactions before such a line are still merged, signed and printed, and the error is
    // returned at the end.
    while (batch.Scan()) {
      auto wrapped = x::auth::tx::TxConfig::WrapTxBuilder(batch.Tx().get());
      if (!wrapped) return wrapped.error();
      const uint64_t gas = (*wrapped)->GetGas();
      // A wrapped sum would sign a gas limit nobody asked for.
      if (gas > std::numeric_limits<uint64_t>::max() - total_gas) {
        return errors::New("total gas of the merged transaction overflows");
      }
      // The check above keeps this sum in range. With total_gas at the largest 64-bit value the
      // room left is 0, so a further gas of 2 is refused while 0 is accepted.
      total_gas += gas;
      // Coins are added one at a time, so equal denominations combine: 5stake followed by
      // 7stake,2atom gives 2atom,12stake.
      for (const types::Coin& c : (*wrapped)->GetFee()) total_fee = total_fee.Add(c);
      auto m = (*wrapped)->GetMsgs();
      if (!m) return m.error();
      msgs.insert(msgs.end(), m->begin(), m->end());
    }
    if (auto err = merged->SetMsgs(msgs)) return err;
    // Memo, granter and payer come from this command's own flags and context. These and the totals
    // below must be set before signing, because the signature covers them.
    merged->SetMemo(factory.Memo());
    merged->SetFeeGranter(ctx.FeeGranter.Bytes());
    merged->SetFeePayer(ctx.FeePayer.Bytes());
    merged->SetGasLimit(total_gas);
    merged->SetFeeAmount(total_fee);
    if (auto err = sign(*merged, factory)) return err;
    auto json = marshalSignatureJSON(*ctx.TxConfig, *merged, signature_only);
    if (!json) return json.error();
    if (auto err = printLine(cmd, *json)) return err;
  } else {
    // Counts up from the factory's starting sequence: 7 gives 7, 8 and 9 for three transactions.
    // For an online multisignature run the count starts at 0 and has no effect, as each signing
    // reads the account's own sequence.
    uint64_t sequence = factory.Sequence();
    while (batch.Scan()) {
      factory = factory.WithSequence(sequence);
      auto wrapped = x::auth::tx::TxConfig::WrapTxBuilder(batch.Tx().get());
      if (!wrapped) return wrapped.error();
      if (auto err = sign(**wrapped, factory)) return err;
      auto json = marshalSignatureJSON(*ctx.TxConfig, **wrapped, signature_only);
      if (!json) return json.error();
      // Each transaction is printed as soon as it is signed, so a failure further on leaves the
      // earlier lines in the output.
      if (auto err = printLine(cmd, *json)) return err;
      ++sequence;
    }
  }
  // Tells a bad line from the normal end of input, which look alike to the loops above. An empty
  // input is no error in the line-by-line mode and prints nothing.
  if (batch.UnmarshalErr()) return batch.UnmarshalErr();
  return (*doc)->Close();
}

}  // namespace

std::unique_ptr<Command> GetSignCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "sign [file]";
  c->Short = "Sign a transaction generated offline";
  c->Long =
      "Sign a transaction created with the --generate-only flag.\n"
      "It will read a transaction from [file], sign it, and print its JSON encoding.\n\n"
      "If the --signature-only flag is set, it will output the signature parts only.\n\n"
      "The --offline flag makes sure that the client will not reach out to full node.\n"
      "As a result, the account and sequence number queries will not be performed and\n"
      "it is required to set such parameters manually. Note, invalid values will cause\n"
      "the transaction to fail.\n\n"
      "The --multisig=<multisig_key> flag generates a signature on behalf of a multisig account\n"
      "key. It implies --signature-only. Full multisig signed transactions may eventually\n"
      "be generated via the 'multisign' command.\n";
  // Runs before the handler, so --offline without --sequence is refused before the input file is
  // opened.
  c->PreRunE = preSignCmd;
  c->RunE = makeSignCmd;
  c->Args = framework::cli::ExactArgs(1);
  c->Flags().String(kFlagMultisig, "", "", kMultisigHelp);
  c->Flags().Bool(kFlagOverwrite, "", false,
                  "Overwrite existing signatures with a new one. If disabled, new signature will be appended");
  c->Flags().Bool(kFlagSigOnly, "", false, "Print only the signatures");
  c->Flags().String(kFlagOutputDocument, "", "", kOutputDocumentHelp);
  // Supplies --from, --offline, --account-number and --sequence among others; signTx fails if
  // --from is not defined.
  flags::AddTxFlagsToCmd(*c);
  return c;
}

std::unique_ptr<Command> GetSignBatchCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "sign-batch [file] ([file2]...)";
  c->Short = "Sign transaction batch files";
  c->Long =
      "Sign batch files of transactions generated with --generate-only.\n"
      "The command processes list of transactions from a file (one StdTx each line), or multiple files.\n"
      "Then generates signed transactions or signatures and print their JSON encoding, delimited by '\\n'.\n"
      "As the signatures are generated, the command updates the account and sequence number accordingly.\n\n"
      "If the --signature-only flag is set, it will output the signature parts only.\n\n"
      "The --offline flag makes sure that the client will not reach out to full node.\n"
      "As a result, the account and the sequence number queries will not be performed and\n"
      "it is required to set such parameters manually. Note, invalid values will cause\n"
      "the transaction to fail. The sequence will be incremented automatically for each\n"
      "transaction that is signed.\n\n"
      "If --account-number or --sequence flag is used when offline=false, they are ignored and \n"
      "overwritten by the default flag values.\n\n"
      "The --multisig=<multisig_key> flag generates a signature on behalf of a multisig\n"
      "account key. It implies --signature-only.\n";
  c->PreRunE = preSignCmd;
  c->RunE = makeSignBatchCmd;
  // One file or more; makeSignBatchCmd hands them all to a single scanner, so the sequence goes on
  // counting from one file to the next.
  c->Args = framework::cli::MinimumNArgs(1);
  // There is no --overwrite here: both ways of signing in a batch replace existing signatures.
  c->Flags().String(kFlagMultisig, "", "", kMultisigHelp);
  c->Flags().String(kFlagOutputDocument, "", "", kOutputDocumentHelp);
  c->Flags().Bool(kFlagSigOnly, "", false, "Print only the generated signature, then exit");
  c->Flags().Bool(kFlagAppend, "", false, "Combine all message and generate single signed transaction for broadcast.");
  flags::AddTxFlagsToCmd(*c);
  return c;
}

}  // namespace framework::x::auth::client::cli
