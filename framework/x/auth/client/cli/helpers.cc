/*
 * Holds the steps the transaction commands share: redirecting output to a document, reading a
 * transaction with its factory, finding multisig keys and printing JSON. For an output document
 * the order matters: checkOutputNotInput compares it with the inputs, then setOutputFile empties
 * it and points the command's output at it, printLine writes there, and OutputDocument::Close
 * restores the old stream and reports a failed write.
 */
#include "framework/x/auth/client/cli/helpers.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "framework/client/cmd.h"
#include "framework/client/flags/flags.h"
#include "framework/version/version.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::auth::client::cli {

namespace fc = framework::client;
namespace flags = framework::client::flags;

// Offline there is no node to ask for the account number and sequence, so both flags become
// required. This has effect only if it runs before the command checks its required flags. A failed
// lookup of the offline flag counts as online.
errors::Error preSignCmd(framework::cli::Command& cmd, const std::vector<std::string>&) {
  auto offline = cmd.Flags().GetBool(flags::kFlagOffline);
  if (offline && *offline) {
    if (auto err = cmd.Flags().MarkRequired(flags::kFlagAccountNumber)) return err;
    if (auto err = cmd.Flags().MarkRequired(flags::kFlagSequence)) return err;
  }
  return {};
}

// previous_ is taken in the initializer list, before the body redirects the output; read later it
// would be the file itself. The command gets a plain pointer, and this object keeps ownership of
// the stream.
OutputDocument::OutputDocument(framework::cli::Command& cmd, std::unique_ptr<std::ofstream> file)
    : cmd_(&cmd), previous_(&cmd.OutOrStdout()), file_(std::move(file)) {
  cmd_->SetOut(file_.get());
}

// Returns success at once when there is no file, which covers the default object and a second
// call. The command gets its old stream back before the file stream is destroyed, so it never
// holds a dangling pointer.
errors::Error OutputDocument::Close() {
  if (!file_) return {};
  cmd_->SetOut(previous_);
  file_->close();
  // Read after close(), which flushes the buffer: a full disk may show up only then. Stream errors
  // stick, so a failure in an earlier write is caught here too.
  const bool failed = file_->fail();
  file_.reset();
  if (failed) return errors::New("failed to write the output document");
  return {};
}

namespace {

std::string outputDocumentName(framework::cli::Command& cmd) {
  const framework::cli::Flag* f = cmd.Flags().Lookup(kFlagOutputDocument);
  return f ? f->Value->String() : std::string();
}

}  // namespace

errors::Result<std::unique_ptr<OutputDocument>> setOutputFile(framework::cli::Command& cmd) {
  const std::string name = outputDocumentName(cmd);
  // Without a name the output stays where it was, and the returned object's Close() does nothing.
  if (name.empty()) return std::make_unique<OutputDocument>();
  // Created 644 and emptied, as the shell's ">" would; then written through
  // a stream.
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errors::Fail(errors::Newf("open {}: {}", name, std::strerror(errno)));
  ::close(fd);
  // Opening with in and out together neither creates nor empties a file, so this relies on the
  // open() above having made it.
  auto file = std::make_unique<std::ofstream>(name, std::ios::in | std::ios::out | std::ios::binary);
  if (!*file) return errors::Fail(errors::Newf("open {}: {}", name, std::strerror(errno)));
  return std::make_unique<OutputDocument>(cmd, std::move(file));
}

// Must run before setOutputFile, which empties the document and would destroy an input of the same
// file. Files are compared by device and inode, not by name, so "tx.json" matches "./tx.json" as
// well as a link to it.
errors::Error checkOutputNotInput(framework::cli::Command& cmd, const std::vector<std::string>& inputs) {
  const std::string name = outputDocumentName(cmd);
  if (name.empty()) return {};
  struct stat out {};
  if (::stat(name.c_str(), &out) != 0) return {};  // not there yet: no input can be it
  for (size_t i = 0; i < inputs.size(); ++i) {
    struct stat in {};
    // "-" first reads standard input and nothing else.
    const bool stdin_input = i == 0 && inputs[0] == "-";
    // fstat on descriptor 0 also recognizes a file redirected into standard input. An input that
    // cannot be examined is passed over here.
    const int rc = stdin_input ? ::fstat(0, &in) : ::stat(inputs[i].c_str(), &in);
    if (rc == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return errors::Newf("output document {} is also an input file", name);
    }
    if (stdin_input) break;
  }
  return {};
}

errors::Result<std::string> marshalSignatureJSON(const x::auth::tx::TxConfig& cfg, TxBuilder& builder,
                                                 bool signature_only) {
  if (signature_only) {
    auto sigs = builder.GetSignaturesV2();
    if (!sigs) return errors::Fail(sigs.error());
    return cfg.MarshalSignatureJSON(*sigs);
  }
  auto json = cfg.GetTxJSONEncoder()(builder);
  if (!json) return errors::Fail(json.error());
  return std::string(json->begin(), json->end());
}

errors::Error printLine(framework::cli::Command& cmd, const std::string& json) {
  std::ostream& out = cmd.OutOrStdout();
  out << json << "\n";
  // Flushed before the check, since a buffered write can look fine until it is carried out.
  out.flush();
  if (!out) return errors::New("failed to write the output");
  return {};
}

errors::Result<TxAndFactory> readTxAndInitContexts(const fc::Context& ctx, framework::cli::Command& cmd,
                                                   const std::string& name) {
  auto tx = ReadTxFromFile(ctx, name);
  if (!tx) return errors::Fail(tx.error());
  auto f = fc::tx::NewFactoryCLI(ctx, cmd.Flags());
  if (!f) return errors::Fail(f.error());
  return TxAndFactory{std::move(*f), std::move(*tx)};
}

errors::Result<ContextAndFactory> txContextAndFactory(framework::cli::Command& cmd) {
  auto ctx = fc::GetClientTxContext(cmd);
  if (!ctx) return errors::Fail(ctx.error());
  auto f = fc::tx::NewFactoryCLI(*ctx, cmd.Flags());
  if (!f) return errors::Fail(f.error());
  // The context is moved out only now, after the factory has been built from it.
  return ContextAndFactory{std::move(*ctx), std::move(*f)};
}

errors::Result<crypto::keyring::Record> getMultisigRecord(const fc::Context& ctx, const std::string& name) {
  if (!ctx.Keyring) return errors::Fail(errors::New("error getting keybase multisig account: no keyring is set"));
  auto r = ctx.Keyring->Key(name);
  if (!r) return errors::Fail(WrapW("error getting keybase multisig account", r.error()));
  return r;
}

// Searches the member keys depth first. For a multisig of A and a nested multisig of B and C, the
// keys A, B, C and the nested key itself all match; the outer key does not count as its own
// signer. A plain key has no members, which ends the recursion.
bool isMultisigSigner(const types::PubKey& multisig, const types::PubKey& key) {
  const auto* m = dynamic_cast<const crypto::multisig::LegacyLodexPubKey*>(&multisig);
  if (m == nullptr) return false;
  for (const auto& member : m->GetPubKeys()) {
    if (!member) continue;
    if (member->Equals(key)) return true;
    if (isMultisigSigner(*member, key)) return true;
  }
  return false;
}

errors::Result<std::shared_ptr<const crypto::multisig::LegacyLodexPubKey>> multisigKeyOf(
    const crypto::keyring::Record& record) {
  auto pub = record.GetPubKey();
  if (!pub) return errors::Fail(pub.error());
  auto multi = std::dynamic_pointer_cast<const crypto::multisig::LegacyLodexPubKey>(*pub);
  if (!multi) return errors::Fail(errors::Newf("{} is not a multisig key", record.Name));
  return multi;
}

errors::Result<codec::types::Any> packPubKey(const std::shared_ptr<const types::PubKey>& key) {
  if (!key) return errors::Fail(errors::New("expecting non nil value to create a new Any"));
  const google::protobuf::Message* m = key->AsMessage();
  if (m == nullptr) return errors::Fail(errors::Newf("cannot pack public key of type {}", key->Type()));
  codec::types::Any any;
  any.TypeUrl = "/" + m->GetDescriptor()->full_name();
  any.Value = x::tx::signing::DeterministicBytes(*m);
  any.SetCachedValue(key);
  return any;
}

void hideOutputFlag(framework::cli::Command& cmd) {
  // Hidden only from the help; the flag stays registered and can still be given.
  if (framework::cli::Flag* f = cmd.Flags().Lookup(flags::kFlagOutput)) f->Hidden = true;
}

std::string appName() { return version::NewInfo().AppName; }

// Removes whitespace at both ends only; text made of nothing else becomes empty. The result is a
// copy and does not depend on the storage behind s.
std::string trimSpace(std::string_view s) {
  const auto sp = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace framework::x::auth::client::cli
