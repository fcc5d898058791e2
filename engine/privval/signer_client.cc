/*
 * Exchanges messages with a remote signer and lets a signed vote or proposal through only if it
 * matches the request and verifies under the signer's key. A signing call first obtains the key,
 * reading it from the signer if none is stored, then sends the request, sorts out a wrong kind of
 * answer or a refusal, checks the answer and at last overwrites the caller's message. The first
 * key read is shared state under key_mu_. The retrying client wraps these calls in one loop, which
 * ends on success, a refusal, the attempt limit or Close.
 */
#include "engine/privval/signer_client.h"

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>

#include "engine/crypto/encoding/codec.h"
#include "engine/types/canonical.h"
#include "engine/types/errors/errors.h"
#include "framework/errors/panic.h"

namespace engine::privval {

namespace errors = framework::errors;
namespace pb = olvenar::privval;
using engine::crypto::PubKeyPtr;

std::string RemoteSignerError::Message() const {
  return fmt::format("signerEndpoint returned error #{}: {}", Code, Description);
}

Error RemoteSignerError::New(int32_t code, std::string description) {
  return Error(std::make_shared<const RemoteSignerError>(code, std::move(description)));
}

namespace {

Error ResponseRequired() { return engine::types::errors::ErrRequiredField::New("response"); }

Error Refusal(const pb::RemoteSignerError& e) { return RemoteSignerError::New(e.code(), e.description()); }

// Whether `answer` is `asked` with only the timestamp and the signatures
// changed, and its signatures verify under `key`. The sign bytes of an
// answer with a time the canonical record cannot hold throw; such an
// answer is another message too.
template <typename Msg, typename SignBytes, typename Strip, typename VerifyMore>
bool SameAndSigned(const Msg& asked, const Msg& answer, const engine::crypto::PubKey& key, SignBytes sign_bytes,
                   Strip strip, VerifyMore verify_more) {
  // Stripping works on copies: the answer itself must keep its timestamp and signatures, since the
  // verification below reads them.
  Msg a = asked, b = answer;
  strip(a);
  strip(b);
  // An answer for height 5 to a request for height 4 stops here, however well it is signed.
  if (!google::protobuf::util::MessageDifferencer::Equals(a, b)) return false;
  try {
    // The sign bytes come from the unstripped answer, so a timestamp the signer changed still has
    // to be covered by its signature.
    return key.VerifySignature(sign_bytes(answer), answer.signature()) && verify_more(answer);
  } catch (const errors::Panic&) {
    return false;
  }
}

}  // namespace

bool IsSignedVoteOf(std::string_view chain_id, const olvenar::types::Vote& asked, const olvenar::types::Vote& answer,
                    const engine::crypto::PubKey& key) {
  return SameAndSigned(
      asked, answer, key, [&](const olvenar::types::Vote& v) { return engine::types::VoteSignBytes(chain_id, v); },
      [](olvenar::types::Vote& v) {
        v.clear_timestamp();
        v.clear_signature();
        // The extension itself is not cleared: the signer may add a signature over it but not
        // alter it.
        v.clear_extension_signature();
      },
      [&](const olvenar::types::Vote& v) {
        // An answer without an extension signature passes; one that is present must verify over
        // its own sign bytes.
        return v.extension_signature().empty() ||
               key.VerifySignature(engine::types::VoteExtensionSignBytes(chain_id, v), v.extension_signature());
      });
}

bool IsSignedProposalOf(std::string_view chain_id, const olvenar::types::Proposal& asked,
                        const olvenar::types::Proposal& answer, const engine::crypto::PubKey& key) {
  return SameAndSigned(
      asked, answer, key,
      [&](const olvenar::types::Proposal& p) { return engine::types::ProposalSignBytes(chain_id, p); },
      [](olvenar::types::Proposal& p) {
        // Other fields, the POL round among them, stay in the comparison.
        p.clear_timestamp();
        p.clear_signature();
      },
      [](const olvenar::types::Proposal&) { return true; });
}

framework::errors::Result<std::shared_ptr<SignerClient>> SignerClient::New(
    std::shared_ptr<SignerListenerEndpoint> endpoint, std::string chain_id) {
  if (!endpoint->IsRunning()) {
    if (Error err = endpoint->Start())
      return errors::Fail(errors::WithCause("failed to start listener endpoint: " + err.Message(), err));
  }
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<SignerClient>(new SignerClient(std::move(endpoint), std::move(chain_id)));
}

Error SignerClient::Ping() {
  pb::Message req;
  req.mutable_ping_request();
  auto resp = endpoint_->SendRequest(req);
  if (!resp) {
    endpoint_->Logger->Error("SignerClient::Ping", {"err", resp.error()});
    return {};
  }
  if (!resp->has_ping_response()) return ResponseRequired();
  return {};
}

framework::errors::Result<PubKeyPtr> SignerClient::GetPubKey() const {
  bool exchange_failed = false;
  auto key = fetchKey(&exchange_failed);
  // The flag tells a failed exchange, which gets the "send: " prefix, from a refusal, a wrong kind
  // of answer or an undecodable key, which pass unchanged.
  if (!key && exchange_failed)
    return errors::Fail(errors::WithCause("send: " + key.error().Message(), key.error()));
  return key;
}

framework::errors::Result<PubKeyPtr> SignerClient::fetchKey(bool* exchange_failed) const {
  pb::Message req;
  req.mutable_pub_key_request()->set_chain_id(chain_id_);
  auto resp = endpoint_->SendRequest(req);
  *exchange_failed = !resp;
  if (!resp) return errors::Fail(resp.error());
  if (!resp->has_pub_key_response()) return errors::Fail(ResponseRequired());
  const auto& r = resp->pub_key_response();
  if (r.has_error()) return errors::Fail(Refusal(r.error()));
  auto key = engine::crypto::encoding::PubKeyFromProto(r.pub_key());
  // A key that does not decode leaves key_ as it was, so with none stored the next signing call
  // asks again.
  if (!key) return key;
  // Locked only after the exchange, so no thread waits for key_mu_ while another waits for the
  // signer.
  std::lock_guard l(key_mu_);
  // A later exchange returns the key it read but does not replace the stored one.
  if (!key_) key_ = *key;
  return key;
}

framework::errors::Result<PubKeyPtr> SignerClient::signerKey() {
  {
    // The lock must end with this block: fetchKey takes key_mu_ itself, and std::mutex is not
    // recursive.
    std::lock_guard l(key_mu_);
    if (key_) return key_;
  }
  // The exchange's own error, as a signing call reports it.
  bool exchange_failed = false;
  auto key = fetchKey(&exchange_failed);
  if (!key) return key;
  std::lock_guard l(key_mu_);
  // Returns the stored key, not the one just read: when two threads fetch at once, both then check
  // against whichever was stored first.
  return key_;
}

Error SignerClient::SignVote(std::string_view chain_id, olvenar::types::Vote& vote) {
  auto key = signerKey();
  if (!key) return key.error();
  pb::Message req;
  *req.mutable_sign_vote_request()->mutable_vote() = vote;
  // The caller's chain id, not chain_id_; the check below builds its sign bytes from the same one.
  req.mutable_sign_vote_request()->set_chain_id(std::string(chain_id));
  auto resp = endpoint_->SendRequest(req);
  if (!resp) return resp.error();
  if (!resp->has_signed_vote_response()) return ResponseRequired();
  const auto& r = resp->signed_vote_response();
  if (r.has_error()) return Refusal(r.error());
  const bool ok = IsSignedVoteOf(chain_id, vote, r.vote(), **key);
  if (!ok) return errors::New("remote signer answered a different vote");
  // The sole write to the caller's vote, after all checks, so a failed call leaves it unchanged
  // and a retry sends the same request.
  vote = r.vote();
  return {};
}

Error SignerClient::SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) {
  auto key = signerKey();
  if (!key) return key.error();
  pb::Message req;
  *req.mutable_sign_proposal_request()->mutable_proposal() = proposal;
  req.mutable_sign_proposal_request()->set_chain_id(std::string(chain_id));
  auto resp = endpoint_->SendRequest(req);
  if (!resp) return resp.error();
  if (!resp->has_signed_proposal_response()) return ResponseRequired();
  const auto& r = resp->signed_proposal_response();
  if (r.has_error()) return Refusal(r.error());
  // `proposal` still holds what was sent, so it serves as the reference for the comparison.
  const bool ok = IsSignedProposalOf(chain_id, proposal, r.proposal(), **key);
  if (!ok) return errors::New("remote signer answered a different proposal");
  proposal = r.proposal();
  return {};
}

void RetrySignerClient::Close() {
  {
    // Set under the lock so that a pausing call cannot test the flag, miss the notification and
    // sleep on.
    std::lock_guard l(quit_mu_);
    quit_ = true;
  }
  quit_cv_.notify_all();
  next_->Close();
}

template <typename Call>
Error RetrySignerClient::retry(const char* exhausted, const char* aborted, Call call) const {
  Error last;
  for (int attempt = 0;; ++attempt) {
    // Tested before the call, so the last failure is followed by a pause too: with 5 retries there
    // are five calls and five pauses, and attempt 5 returns here.
    if (retries_ != 0 && attempt >= retries_)
      return errors::WithCause(fmt::format("{}: {}", exhausted, last.Message()), last);
    last = call();
    if (!last) return {};
    if (errors::As<RemoteSignerError>(last) != nullptr) return last;
    std::unique_lock l(quit_mu_);
    // True as soon as quit_ is set, without waiting if it already was; false once the timeout has
    // passed. The predicate keeps a spurious wakeup from ending the pause.
    if (quit_cv_.wait_for(l, timeout_, [this] { return quit_; }))
      return errors::WithCause(fmt::format("{}: {}", aborted, last.Message()), last);
  }
}

framework::errors::Result<PubKeyPtr> RetrySignerClient::GetPubKey() const {
  // The loop passes on only an Error, so the key leaves the lambda through this capture.
  PubKeyPtr key;
  Error err = retry("exhausted all attempts to get pubkey", "aborted getting pubkey", [&] {
    auto k = next_->GetPubKey();
    if (!k) return k.error();
    key = *k;
    // Spelled out because the lambda's return type is deduced, which `{}` would not allow.
    return Error();
  });
  if (err) return errors::Fail(err);
  return key;
}

Error RetrySignerClient::SignVote(std::string_view chain_id, olvenar::types::Vote& vote) {
  return retry("exhausted all attempts to sign vote", "aborted signing vote",
               [&] { return next_->SignVote(chain_id, vote); });
}

Error RetrySignerClient::SignProposal(std::string_view chain_id, olvenar::types::Proposal& proposal) {
  return retry("exhausted all attempts to sign proposal", "aborted signing proposal",
               [&] { return next_->SignProposal(chain_id, proposal); });
}

}  // namespace engine::privval
