// Client-side signing with a keyring key, and reading transactions in the
// JSON form of the TxConfig: one from a file or standard input, or a batch
// of one transaction per line.
#ifndef FRAMEWORK_X_AUTH_CLIENT_TX_H_
#define FRAMEWORK_X_AUTH_CLIENT_TX_H_

// First: the transaction and signing headers name framework::types as
// types::, which the accounts module's types would hide.
#include "framework/x/auth/tx/config.h"
#include "framework/x/auth/signing/verify.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/client/context.h"
#include "framework/client/tx/factory.h"
#include "framework/client/tx/sign.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"

namespace framework::x::auth::tx {
class TxConfig;
class Wrapper;
}  // namespace framework::x::auth::tx

namespace framework::x::auth::client {

// The framework's types, not the accounts module's.
namespace types = ::framework::types;

using Factory = framework::client::tx::Factory;
using TxBuilder = x::auth::tx::Wrapper;
using TxPtr = std::shared_ptr<x::auth::tx::Wrapper>;

// Signs with the named key as a signer in its own right. A ledger or multi
// key under an unspecified sign mode signs in legacy Lodex JSON. The key
// must be one of the transaction's signers ("tx intended signer does not
// match the given signer: <name>"), checked before any account lookup;
// unless offline the account number and sequence come from the chain.
errors::Error SignTx(const Factory& factory, const framework::client::Context& ctx, const std::string& name,
                     TxBuilder& builder, bool offline, bool overwrite);

// Signs with the named key on behalf of `signer` (a multisignature account
// the key belongs to, which the caller has checked): legacy Lodex JSON
// unless a mode is set, and online the numbers of `signer`'s account.
errors::Error SignTxWithSignerAddress(const Factory& factory, const framework::client::Context& ctx,
                                      const types::AccAddress& signer, const std::string& name, TxBuilder& builder,
                                      bool offline, bool overwrite);

// The factory with the account number and sequence of `addr` on chain.
errors::Result<Factory> PopulateAccountFromState(const Factory& factory, const framework::client::Context& ctx,
                                                 const types::AccAddress& addr);

// The context's account retriever, or the accounts module's own.
std::shared_ptr<const framework::client::AccountRetriever> AccountRetrieverOf(const framework::client::Context& ctx);

// The whole file; "open %s: <reason>" or "read %s: <reason>".
errors::Result<std::string> ReadFile(const std::string& path);

// Exactly "-" reads all of standard input (the context's Input when set);
// any other name the whole file. Read errors unchanged, then the JSON
// decoder's.
errors::Result<TxPtr> ReadTxFromFile(const framework::client::Context& ctx, const std::string& name);

// Reads one transaction per line. Lines end at "\n" with one "\r" before it
// dropped; a last line needs no line end; a line may hold at most 65536
// bytes with its line end. A line that does not decode (an empty one too),
// a longer line ("batch line %d is longer than 65536 bytes") or a failed
// read ("couldn't read batch input: %w") ends the batch, and UnmarshalErr
// reports it.
class BatchScanner {
 public:
  static constexpr size_t kMaxLine = 65536;

  // Over an input the scanner owns (the merged files) or borrows (standard
  // input).
  BatchScanner(std::shared_ptr<const x::auth::tx::TxConfig> cfg, std::unique_ptr<std::istream> owned);
  BatchScanner(std::shared_ptr<const x::auth::tx::TxConfig> cfg, std::istream& borrowed);

  // True when a line was read and decoded.
  bool Scan();
  // The transaction of the last line read (absent when it did not decode).
  const TxPtr& Tx() const { return theTx_; }
  // The first error met, or none.
  const errors::Error& UnmarshalErr() const { return unmarshalErr_; }

 private:
  // The next line into `line`; false at the end or on an error (recorded).
  bool nextLine(std::string& line);

  std::shared_ptr<const x::auth::tx::TxConfig> cfg_;
  std::unique_ptr<std::istream> owned_;
  std::istream* in_;
  TxPtr theTx_;
  errors::Error unmarshalErr_;
  uint64_t lineNo_ = 0;
  bool done_ = false;
};

// No names: "no file name provided". "-" first reads standard input (`in`,
// or std::cin when absent) and ignores the other names; otherwise every file
// is read whole, in order, into one buffer with nothing put between them
// ("couldn't read %s: %w").
errors::Result<std::unique_ptr<BatchScanner>> ReadTxsFromInput(std::shared_ptr<const x::auth::tx::TxConfig> cfg,
                                                               const std::vector<std::string>& names,
                                                               std::istream* in = nullptr);

// "text: <cause>" that unwraps to the cause, as a "%w" format does.
errors::Error WrapW(std::string text, const errors::Error& cause);

}  // namespace framework::x::auth::client

#endif  // FRAMEWORK_X_AUTH_CLIENT_TX_H_
