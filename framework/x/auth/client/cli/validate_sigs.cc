// validate-signatures: the signers, the signatures and their checks.
#include "framework/x/auth/client/cli/cli.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/x/auth/client/cli/helpers.h"
#include "framework/x/auth/signing/verify.h"

namespace framework::x::auth::client::cli {

namespace fc = framework::client;
namespace sg = types::tx::signing;

namespace {

// The report on the command's output, complaints on its error stream. A
// count or signer mismatch switches verification off for the later
// signatures; a failed verification stops the report.
errors::Result<bool> printAndValidateSigs(framework::cli::Command& cmd, const fc::Context& ctx,
                                          const std::string& chain_id, TxBuilder& tx, bool offline) {
  std::ostream& out = cmd.OutOrStdout();
  std::ostream& err = cmd.ErrOrStderr();
  out << "Signers:\n";
  // The order of this list is what the checks below rely on: the signature at index i has to come
  // from the signer at index i.
  auto signers = tx.GetSigners();
  if (!signers) return errors::Fail(WrapW("cannot read the transaction's signers", signers.error()));
  const auto& codec = ctx.TxConfig->SigningContext().GetAddressCodec();
  for (size_t i = 0; i < signers->size(); ++i) {
    auto text = codec.BytesToString((*signers)[i]);
    if (!text) return errors::Fail(WrapW("cannot read the transaction's signers", text.error()));
    out << "  " << i << ": " << *text << "\n";
  }
  auto sigs = tx.GetSignaturesV2();
  if (!sigs) return errors::Fail(WrapW("cannot read the transaction's signatures", sigs.error()));
  out << "\nSignatures:\n";
  // The counts are compared before the loop, so a shortfall is known from the start. With two
  // signers and one signature this is false at once, and that signature is still listed but never
  // verified.
  bool success = sigs->size() == signers->size();
  for (size_t i = 0; i < sigs->size(); ++i) {
    const sg::SignatureV2& sig = (*sigs)[i];
    // The address is derived from the key, so without one there is nothing to compare. This leaves
    // as an error with its own message, not as a false result.
    if (!sig.PubKey) return errors::Fail(errors::New("cannot read the transaction's signatures: a signature has no public key"));
    const core::Bytes addr = sig.PubKey->Address();
    std::string verdict = "OK";
    // The bounds test has to come first: a third signature over two signers would otherwise index
    // past the end. Being a signer is not enough, as bob's signature at index 0 mismatches when
    // alice is expected there.
    if (i >= signers->size() || (*signers)[i] != addr) {
      verdict = "ERROR: signature does not match its respective signer";
      success = false;
    }
    const types::AccAddress acc(addr);
    // Since success never returns to true, one mismatch ends the account lookups for the rest of
    // the loop. Signatures ahead of the mismatch have been verified by then.
    if (!offline && success) {
      auto ns = AccountRetrieverOf(ctx)->GetAccountNumberSequence(ctx, acc);
      if (!ns) {
        err << "failed to get account: " << acc.String() << "\n";
        // The cause goes to the error stream and the caller turns false into its general error.
        // Returning here also leaves out this signature's line and the closing blank line.
        return false;
      }
      auto any = packPubKey(sig.PubKey);
      if (!any) {
        err << "failed to pack public key: " << any.error().Message();
        return false;
      }
      x::tx::signing::SignerData signer;
      signer.ChainID = chain_id;
      signer.AccountNumber = ns->first;
      // The sequence comes from the account, not from the signature, so one made for sequence 20
      // fails when the account stands at 21.
      signer.Sequence = ns->second;
      signer.Address = acc.String();
      signer.PubKey = std::move(*any);
      if (auto e = x::auth::signing::VerifySignature(*ctx.GetCmdContextWithFallback(), *sig.PubKey, signer, sig.Data,
                                                    ctx.TxConfig->SignModeHandler(), tx.GetSigningTxData())) {
        err << "failed to verify signature: " << e.Message();
        return false;
      }
    }
    // When offline, or after a mismatch, OK means only that the address fits its position.
    out << "  " << i << ": " << acc.String() << "\t\t\t[" << verdict << "]\n";
  }
  out << "\n";
  return success;
}

errors::Error makeValidateSignaturesCmd(framework::cli::Command& cmd, const std::vector<std::string>& args) {
  auto ctx = fc::GetClientTxContext(cmd);
  if (!ctx) return ctx.error();
  auto read = readTxAndInitContexts(*ctx, cmd, args[0]);
  if (!read) return read.error();
  // get() leaves ownership with read, which stays in scope while wrapped is used.
  auto wrapped = x::auth::tx::TxConfig::WrapTxBuilder(read->tx.get());
  if (!wrapped) return wrapped.error();
  auto ok = printAndValidateSigs(cmd, *ctx, read->factory.ChainID(), **wrapped, ctx->Offline);
  if (!ok) return ok.error();
  // An unreadable transaction has already returned its own error above; this covers reports that
  // ended in false.
  if (!*ok) return errors::New("signatures validation failed");
  return {};
}

}  // namespace

std::unique_ptr<Command> GetValidateSignaturesCommand() {
  auto c = std::make_unique<Command>();
  c->Use = "validate-signatures [file]";
  c->Short = "validate transactions signatures";
  c->Long =
      "Print the addresses that must sign the transaction, those who have already\n"
      "signed it, and make sure that signatures are in the correct order.\n\n"
      "The command would check whether all required signers have signed the transactions, whether\n"
      "the signatures were collected in the right order, and if the signature is valid over the\n"
      "given transaction. If the --offline flag is also set, signature validation over the\n"
      "transaction will not be performed as that will require RPC communication with a full node.\n";
  c->PreRunE = preSignCmd;
  c->RunE = makeValidateSignaturesCmd;
  // makeValidateSignaturesCmd reads args[0] without checking the count, so it depends on this.
  c->Args = framework::cli::ExactArgs(1);
  framework::client::flags::AddTxFlagsToCmd(*c);
  return c;
}

}  // namespace framework::x::auth::client::cli
