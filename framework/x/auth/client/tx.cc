/*
 * Signs a transaction with a keyring key and reads JSON transactions from files or standard input.
 * SignTx and SignTxWithSignerAddress work on their own copy of the factory: they settle the sign
 * mode, fill in the account numbers through PopulateAccountFromState unless offline, and hand the
 * copy to fc::tx::Sign. ReadTxFromFile decodes a whole input as one transaction. ReadTxsFromInput
 * puts its input behind a BatchScanner, whose Scan takes a line from nextLine and decodes it;
 * done_ and unmarshalErr_ carry the end and the first error from call to call.
 */
#include "framework/x/auth/client/tx.h"

// First: the transaction headers name framework::types::tx as types::tx.
#include "framework/x/auth/tx/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "framework/types/errors.h"
#include "framework/x/auth/types/account_retriever.h"

namespace framework::x::auth::client {

namespace fc = framework::client;
using SignMode = fc::tx::SignMode;

errors::Error WrapW(std::string text, const errors::Error& cause) {
  return errors::WithCause(text + ": " + cause.Message(), cause);
}

std::shared_ptr<const fc::AccountRetriever> AccountRetrieverOf(const fc::Context& ctx) {
  if (ctx.AccountRetriever) return ctx.AccountRetriever;
  // Built on first use and shared by later callers. The pointer is never deleted, so no destructor
  // runs at program exit while other static objects may still need the retriever.
  static const auto* fallback = new std::shared_ptr<const fc::AccountRetriever>(
      std::make_shared<x::auth::types::AccountRetriever>());
  return *fallback;
}

errors::Result<Factory> PopulateAccountFromState(const Factory& factory, const fc::Context& ctx,
                                                 const types::AccAddress& addr) {
  auto ns = AccountRetrieverOf(ctx)->GetAccountNumberSequence(ctx, addr);
  if (!ns) return errors::Fail(ns.error());
  // Both numbers are replaced together, whatever the factory held: with 3 and 7 set and 4 and 11
  // on chain, the result carries 4 and 11.
  return factory.WithAccountNumber(ns->first).WithSequence(ns->second);
}

errors::Error SignTx(const Factory& factory_in, const fc::Context& ctx, const std::string& name, TxBuilder& builder,
                     bool offline, bool overwrite) {
  Factory factory = factory_in;
  if (!factory.Keybase()) return errors::New("keybase must be set prior to signing a transaction");
  auto record = factory.Keybase()->Key(name);
  if (!record) return record.error();
  // An explicit mode is kept even for a ledger or multi key. Other key types pass the unspecified
  // mode on to Sign.
  if (factory.GetSignMode() == SignMode::SIGN_MODE_UNSPECIFIED &&
      (record->Type == crypto::keyring::KeyType::kLedger || record->Type == crypto::keyring::KeyType::kMulti)) {
    factory = factory.WithSignMode(SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  }
  auto pub = record->GetPubKey();
  if (!pub) return pub.error();
  const core::Bytes addr = (*pub)->Address();
  auto signers = builder.GetSigners();
  if (!signers) return signers.error();
  bool found = false;
  for (const core::Bytes& s : *signers) found = found || s == addr;
  // Stays ahead of the lookup below, so that a wrong key is refused without a query. The sentinel
  // is kept as the cause so that errors::Is still matches once the name is added to the text.
  if (!found) {
    return errors::WithCause(types::ErrorInvalidSigner.Message() + ": " + name, types::ErrorInvalidSigner);
  }
  if (!offline) {
    auto populated = PopulateAccountFromState(factory, ctx, types::AccAddress(addr));
    if (!populated) return populated.error();
    factory = std::move(*populated);
  }
  return fc::tx::Sign(ctx.GetCmdContextWithFallback(), factory, name, builder, overwrite);
}

errors::Error SignTxWithSignerAddress(const Factory& factory_in, const fc::Context& ctx,
                                      const types::AccAddress& signer, const std::string& name, TxBuilder& builder,
                                      bool offline, bool overwrite) {
  Factory factory = factory_in;
  if (factory.GetSignMode() == SignMode::SIGN_MODE_UNSPECIFIED) {
    factory = factory.WithSignMode(SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  }
  if (!offline) {
    // The numbers come from the signer's account, not from the named key's own. The key is not
    // compared with the builder's signers as in SignTx, since a member key's address differs from
    // that of its multisignature account.
    auto populated = PopulateAccountFromState(factory, ctx, signer);
    if (!populated) return populated.error();
    factory = std::move(*populated);
  }
  return fc::tx::Sign(ctx.GetCmdContextWithFallback(), factory, name, builder, overwrite);
}

namespace {

errors::Result<std::string> readAll(std::istream& in) {
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return errors::Fail(errors::New("read standard input: input/output error"));
  return data;
}

}  // namespace

errors::Result<std::string> ReadFile(const std::string& path) {
  // Plain descriptor reads: a stream, its locale and a second look-up of the
  // path cost more than the read of a transaction file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
  // Closes the descriptor on every return below. The error text of a failed read is built before
  // the close runs, so errno still belongs to the read.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // A directory opens but reads nothing and fails.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return errors::Fail(errors::Newf("read {}: is a directory", path));
  std::string data;
  // The size is only a hint for the allocation: a pipe reports 0 and is still read until read
  // returns 0.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return errors::Fail(errors::Newf("read {}: {}", path, std::strerror(errno)));
  }
  return data;
}

errors::Result<TxPtr> ReadTxFromFile(const fc::Context& ctx, const std::string& name) {
  // Input is read before the configuration is checked, so a missing file is reported first when
  // both are wrong.
  errors::Result<std::string> bytes = name == "-" ? readAll(ctx.Input ? *ctx.Input : std::cin) : ReadFile(name);
  if (!bytes) return errors::Fail(bytes.error());
  if (!ctx.TxConfig) return errors::Fail(errors::New("no transaction configuration is set"));
  return ctx.TxConfig->GetTxJSONDecoder()(core::BytesView(bytes->data(), bytes->size()));
}

// owned_ is declared before in_, so in_ takes its pointer from the member after the move.
BatchScanner::BatchScanner(std::shared_ptr<const x::auth::tx::TxConfig> cfg, std::unique_ptr<std::istream> owned)
    : cfg_(std::move(cfg)), owned_(std::move(owned)), in_(owned_.get()) {}

// owned_ stays null here: the caller must keep the stream alive as long as the scanner reads from
// it.
BatchScanner::BatchScanner(std::shared_ptr<const x::auth::tx::TxConfig> cfg, std::istream& borrowed)
    : cfg_(std::move(cfg)), in_(&borrowed) {}

bool BatchScanner::nextLine(std::string& line) {
  line.clear();
  if (done_) return false;
  std::streambuf* buf = in_->rdbuf();
  bool any = false;
  bool ended = false;
  for (;;) {
    const int c = buf ? buf->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    // The line end counts towards the limit: 65535 bytes and "\n" fit.
    if (line.size() + 1 >= kMaxLine) {
      done_ = true;
      if (!unmarshalErr_) unmarshalErr_ = errors::Newf("batch line {} is longer than {} bytes", lineNo_ + 1, kMaxLine);
      return false;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!ended) {
    done_ = true;
    if (in_->bad() || (buf == nullptr)) {
      if (!unmarshalErr_) unmarshalErr_ = WrapW("couldn't read batch input", errors::New("input/output error"));
      return false;
    }
    // No byte since the last line end is a normal end without an error. "a\n" and "a" both give
    // one line, while a lone "\n" gives one empty line.
    if (!any) return false;
  }
  ++lineNo_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool BatchScanner::Scan() {
  std::string line;
  if (!nextLine(line)) return false;
  auto tx = cfg_->GetTxJSONDecoder()(core::BytesView(line.data(), line.size()));
  if (!tx) {
    // A failed decode clears the transaction, whereas a normal end returns earlier and leaves the
    // last one in Tx().
    theTx_.reset();
    if (!unmarshalErr_) unmarshalErr_ = tx.error();
    done_ = true;
    return false;
  }
  theTx_ = std::move(*tx);
  return true;
}

errors::Result<std::unique_ptr<BatchScanner>> ReadTxsFromInput(std::shared_ptr<const x::auth::tx::TxConfig> cfg,
                                                               const std::vector<std::string>& names,
                                                               std::istream* in) {
  if (names.empty()) return errors::Fail(errors::New("no file name provided"));
  if (!cfg) return errors::Fail(errors::New("no transaction configuration is set"));
  // Only the first name is tested; a "-" later in the list is opened as a file of that name.
  if (names.front() == "-") return std::make_unique<BatchScanner>(std::move(cfg), in ? *in : std::cin);
  std::string merged;
  for (const std::string& name : names) {
    // The path is normalised for opening ("d/./c.json" becomes "d/c.json"), while the wrapping
    // error quotes the name as it was given.
    auto data = ReadFile(std::filesystem::path(name).lexically_normal().string());
    if (!data) return errors::Fail(WrapW(fmt::format("couldn't read {}", name), data.error()));
    merged += *data;
  }
  return std::make_unique<BatchScanner>(std::move(cfg), std::make_unique<std::istringstream>(std::move(merged)));
}

}  // namespace framework::x::auth::client
