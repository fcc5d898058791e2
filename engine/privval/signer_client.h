// The remote signer as the engine's PrivValidator.
//
// SignerClient makes one exchange per call over a SignerListenerEndpoint
// and reads the answer. The signer's answer to a signing request must be
// the request itself with its signatures (and, where the signer keeps one
// from an earlier signature, its timestamp) filled in, signed by the key
// the client read first (GetPubKey; a signing call before it reads it):
// otherwise anyone who reaches the listener first could make the node's
// vote one for another height or block. Such an answer fails with "remote
// signer answered a different vote" (or "proposal"), which the retrying
// client retries like any fault of the connection.
//
// RetrySignerClient repeats a failed GetPubKey, SignVote or SignProposal:
// up to `retries` attempts (0: no limit), pausing `timeout` after each
// failed one, the last included; a refusal by the signer
// (RemoteSignerError) is returned at once. Close ends the pauses: a running
// call returns "aborted ...: <last error>" after its current attempt.
//
// The clients have no locks of their own: the endpoint serialises the
// exchanges. Close may be called from any thread at any time.
#ifndef ENGINE_PRIVVAL_SIGNER_CLIENT_H_
#define ENGINE_PRIVVAL_SIGNER_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/privval/signer_endpoint.h"
#include "engine/types/vote.h"

namespace engine::privval {

// "signerEndpoint returned error #<code>: <description>": the signer
// answered and refused.
class RemoteSignerError final : public framework::errors::ErrorValue {
 public:
  RemoteSignerError(int32_t code, std::string description) : Code(code), Description(std::move(description)) {}
  std::string Message() const override;
  static Error New(int32_t code, std::string description);
  int32_t Code;
  std::string Description;
};

// The answer check: whether `answer` is `asked` with at most its timestamp
// and signatures changed, its signature (and extension signature, when
// there is one) verifying under `key` over the answer's sign bytes. An
// answer with a timestamp the canonical record cannot hold fails too.
bool IsSignedVoteOf(std::string_view chain_id, const olvenar::types::Vote& asked, const olvenar::types::Vote& answer,
                    const engine::crypto::PubKey& key);
bool IsSignedProposalOf(std::string_view chain_id, const olvenar::types::Proposal& asked,
                        const olvenar::types::Proposal& answer, const engine::crypto::PubKey& key);

class SignerClient final : public engine::types::PrivValidator {
 public:
  // Starts the endpoint unless it runs ("failed to start listener endpoint:
  // <cause>").
  static framework::errors::Result<std::shared_ptr<SignerClient>> New(std::shared_ptr<SignerListenerEndpoint> endpoint,
                                                                      std::string chain_id);

  // Drops the endpoint's connection; the endpoint keeps running.
  void Close() { endpoint_->DropConnection(); }
  bool IsConnected() const { return endpoint_->IsConnected(); }
  Error WaitForConnection(std::chrono::milliseconds max_wait) { return endpoint_->WaitForConnection(max_wait); }
  // A failed exchange is logged ("SignerClient::Ping") and counts as
  // success; an answer that is not a ping response: "response is required".
  Error Ping();

  // Errors: "send: <exchange error>", "response is required" (another kind
  // of answer), a RemoteSignerError, the key's decoding error. The first key
  // read is the one every signature is checked against.
  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override;
  // The request carries the caller's vote and `chain_id`. Errors: the
  // exchange's, "response is required", a RemoteSignerError, "remote signer
  // answered a different vote". On success the vote is the signer's answer.
  Error SignVote(std::string_view chain_id, olvenar::types::Vote& vote) override;
  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) override;

  const std::shared_ptr<SignerListenerEndpoint>& Endpoint() const { return endpoint_; }

 private:
  SignerClient(std::shared_ptr<SignerListenerEndpoint> e, std::string chain_id)
      : endpoint_(std::move(e)), chain_id_(std::move(chain_id)) {}
  framework::errors::Result<engine::crypto::PubKeyPtr> signerKey();
  // One key exchange; whether the exchange itself failed.
  framework::errors::Result<engine::crypto::PubKeyPtr> fetchKey(bool* exchange_failed) const;

  std::shared_ptr<SignerListenerEndpoint> endpoint_;
  std::string chain_id_;
  mutable std::mutex key_mu_;
  mutable engine::crypto::PubKeyPtr key_;  // the first key read
};

class RetrySignerClient final : public engine::types::PrivValidator {
 public:
  RetrySignerClient(std::shared_ptr<SignerClient> next, int retries, std::chrono::milliseconds timeout)
      : next_(std::move(next)), retries_(retries), timeout_(timeout) {}

  // Ends every pause (once however often it is called), then drops the
  // endpoint's connection.
  void Close();
  bool IsConnected() const { return next_->IsConnected(); }
  Error WaitForConnection(std::chrono::milliseconds max_wait) { return next_->WaitForConnection(max_wait); }
  Error Ping() { return next_->Ping(); }

  // Errors besides a RemoteSignerError: "exhausted all attempts to get
  // pubkey: <last>", "aborted getting pubkey: <last>", and the same with
  // "sign vote" / "signing vote" and "sign proposal" / "signing proposal".
  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override;
  Error SignVote(std::string_view chain_id, olvenar::types::Vote& vote) override;
  Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) override;

 private:
  template <typename Call>
  Error retry(const char* exhausted, const char* aborted, Call call) const;

  std::shared_ptr<SignerClient> next_;
  int retries_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex quit_mu_;
  mutable std::condition_variable quit_cv_;
  bool quit_ = false;
};

}  // namespace engine::privval

#endif  // ENGINE_PRIVVAL_SIGNER_CLIENT_H_
