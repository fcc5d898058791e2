// What the signing commands share: the offline pre-run, the output
// document, the JSON printer, the reader of one transaction with its
// factory, and the multisignature key lookups.
#ifndef FRAMEWORK_X_AUTH_CLIENT_CLI_HELPERS_H_
#define FRAMEWORK_X_AUTH_CLIENT_CLI_HELPERS_H_

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framework/cli/command.h"
#include "framework/client/context.h"
#include "framework/client/tx/factory.h"
#include "framework/codec/types/any.h"
#include "framework/crypto/keyring/keyring.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/result.h"
#include "framework/types/pubkey.h"
#include "framework/x/auth/client/tx.h"

namespace framework::x::auth::client::cli {

inline constexpr char kFlagMultisig[] = "multisig";
inline constexpr char kFlagOverwrite[] = "overwrite";
inline constexpr char kFlagSigOnly[] = "signature-only";
inline constexpr char kFlagOutputDocument[] = "output-document";
inline constexpr char kFlagAppend[] = "append";
inline constexpr char kFlagSkipSignatureVerification[] = "skip-signature-verification";
inline constexpr char kFlagNoAutoIncrement[] = "no-auto-increment";

// Offline, "account-number" and "sequence" become required.
errors::Error preSignCmd(framework::cli::Command& cmd, const std::vector<std::string>& args);

// The output document, while open the command's output. Closing (or
// destruction) puts the earlier output back.
class OutputDocument {
 public:
  OutputDocument() = default;
  OutputDocument(framework::cli::Command& cmd, std::unique_ptr<std::ofstream> file);
  ~OutputDocument() { Close(); }
  OutputDocument(const OutputDocument&) = delete;
  OutputDocument& operator=(const OutputDocument&) = delete;
  errors::Error Close();

 private:
  framework::cli::Command* cmd_ = nullptr;
  std::ostream* previous_ = nullptr;
  std::unique_ptr<std::ofstream> file_;
};

// "output-document" empty (or unreadable): the command's output as it is.
// Otherwise the file, created with mode 644 when missing and emptied, is
// the command's output until the document is closed.
errors::Result<std::unique_ptr<OutputDocument>> setOutputFile(framework::cli::Command& cmd);

// Refuses an "output-document" that is the same file (device and inode)
// as one of the inputs ("-": standard input): opening it would empty the
// input before it is read. "output document %s is also an input file".
errors::Error checkOutputNotInput(framework::cli::Command& cmd, const std::vector<std::string>& inputs);

// Every signature of the builder (signature-only) or the whole transaction.
errors::Result<std::string> marshalSignatureJSON(const x::auth::tx::TxConfig& cfg, TxBuilder& builder,
                                                 bool signature_only);

// The JSON and "\n" on the command's output; a failed write is an error.
errors::Error printLine(framework::cli::Command& cmd, const std::string& json);

struct TxAndFactory {
  Factory factory;
  TxPtr tx;
};
// ReadTxFromFile of `name`, then NewFactoryCLI over the command's flags.
errors::Result<TxAndFactory> readTxAndInitContexts(const framework::client::Context& ctx,
                                                   framework::cli::Command& cmd, const std::string& name);

struct ContextAndFactory {
  framework::client::Context ctx;
  Factory factory;
};
// GetClientTxContext, then NewFactoryCLI over the command's flags.
errors::Result<ContextAndFactory> txContextAndFactory(framework::cli::Command& cmd);

// The keyring record of `name`; "error getting keybase multisig account: <cause>".
errors::Result<crypto::keyring::Record> getMultisigRecord(const framework::client::Context& ctx,
                                                          const std::string& name);

// Whether `key` is a member of `multisig`, searched depth first through
// nested multisignature members.
bool isMultisigSigner(const types::PubKey& multisig, const types::PubKey& key);

// "%s is not a multisig key" unless the record's key is a multisignature key.
errors::Result<std::shared_ptr<const crypto::multisig::LegacyLodexPubKey>> multisigKeyOf(
    const crypto::keyring::Record& record);

// The key packed as an Any, for the signer data of a verification.
errors::Result<codec::types::Any> packPubKey(const std::shared_ptr<const types::PubKey>& key);

// Keeps the transaction flag "output" out of the help.
void hideOutputFlag(framework::cli::Command& cmd);

// The application's name, for the help texts.
std::string appName();

// `s` without leading and trailing white space.
std::string trimSpace(std::string_view s);

}  // namespace framework::x::auth::client::cli

#endif  // FRAMEWORK_X_AUTH_CLIENT_CLI_HELPERS_H_
