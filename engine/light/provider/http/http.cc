/*
 * Serves light blocks from a node's RPC routes. A request fetches the signed header first, then
 * the validator set for that header's height page by page, and joins the two into a block that
 * must pass its basic checks for the chain ID. RPC failures are sorted by their message text into
 * the provider's own errors, and time-outs are retried with a growing pause. New builds the RPC
 * client from an address, while NewWithClient takes one that is already set up.
 */
#include "engine/light/provider/http/http.h"

#include <random>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "engine/rpc/client/http/http.h"
#include "engine/rpc/jsonrpc/client/remote.h"

namespace engine::light::provider::http {

namespace fe = framework::errors;
using engine::types::LightBlockPtr;
using engine::types::SignedHeaderPtr;
using engine::types::ValidatorSetPtr;

namespace {

constexpr int kValidatorsPerPage = 100;
// At most 10,000 validators.
constexpr int kMaxPages = 100;

// The node's own height errors, and the HTTP client's time-out.
const std::regex& regexpTooHigh() {
  // A function-local static is compiled once, on first use, and its initialisation is thread-safe.
  static const std::regex r(R"(height \d+ must be less than or equal to)");
  return r;
}
const std::regex& regexpMissingHeight() {
  static const std::regex r(R"(height \d+ is not available)");
  return r;
}
const std::regex& regexpTimedOut() {
  static const std::regex r(R"(Timeout exceeded)");
  return r;
}
// The RPC client's refusal of an answer past the response limit.
const std::regex& regexpTooLarge() {
  static const std::regex r(R"(response body exceeds \d+ bytes)");
  return r;
}

// Searches anywhere in the message, so text wrapped around the node's error does no harm. A change
// in the node's wording, however, would change how the error is classified.
bool matches(const Error& err, const std::regex& r) { return std::regex_search(err.Message(), r); }

uint32_t randomJitter() {
  // One generator for each thread, so no lock is needed. The result lies between 0 and 999, both
  // included.
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 999)(gen);
}

}  // namespace

std::chrono::milliseconds backoffTimeout(uint16_t attempt, uint32_t jitter_ms) {
  // The pause grows with the square of the attempt: 500 ms, 2000 ms, 4500 ms and so on, up to
  // 12500 ms for the fifth. The value is kept in 16 bits, so from attempt 12 it wraps: 72000
  // becomes 6464.
  auto fixed = static_cast<uint16_t>(500u * attempt * attempt);
  return std::chrono::milliseconds(uint64_t{fixed} + jitter_ms);
}

// client is copied into client_ rather than moved, because remote_ is initialised from the same
// parameter.
HTTPProvider::HTTPProvider(std::string chainID, std::shared_ptr<engine::rpc::client::RemoteClient> client,
                           Options opts)
    : chainID_(std::move(chainID)), client_(client), remote_(client->Remote()), opts_(std::move(opts)) {}

HTTPProvider::HTTPProvider(std::string chainID, std::shared_ptr<engine::rpc::client::Client> client,
                           std::string remote, Options opts)
    : chainID_(std::move(chainID)), client_(std::move(client)), remote_(std::move(remote)), opts_(std::move(opts)) {}

std::string HTTPProvider::String() const {
  return fmt::format("http{{{}}}", engine::rpc::jsonrpc::client::RedactRemote(remote_));
}

void HTTPProvider::backoff(int attempt) const {
  // The remainder keeps a supplied jitter in the same 0 to 999 range as the random one.
  auto d = backoffTimeout(static_cast<uint16_t>(attempt), opts_.Jitter ? opts_.Jitter() % 1000 : randomJitter());
  if (opts_.Sleep) {
    opts_.Sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// Height 0 sends no height to the node and accepts whatever height comes back; for any other value
// the answer must match the request.
Result<LightBlockPtr> HTTPProvider::LightBlock(const RequestContextRef& ctx, int64_t height) {
  if (height < 0) return fe::Fail(NewErrBadLightBlock(fe::Newf("expected height >= 0, got height {}", height)));
  auto sh = signedHeader(ctx, height);
  if (!sh) return fe::Fail(sh.error());
  int64_t got = (*sh)->Height();
  if (height != 0 && got != height)
    return fe::Fail(
        NewErrBadLightBlock(fe::Newf("height {} responded doesn't match height {} requested", got, height)));
  // Uses the height of the header received, not the one requested, so that with height 0 both
  // halves still belong to the same block.
  auto vals = validatorSet(ctx, got);
  if (!vals) return fe::Fail(vals.error());
  auto lb = std::make_shared<engine::types::LightBlock>();
  lb->SignedHeader = *sh;
  lb->ValidatorSet = *vals;
  if (auto err = lb->ValidateBasic(chainID_)) return fe::Fail(NewErrBadLightBlock(err));
  return lb;
}

Error HTTPProvider::ReportEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev) {
  auto r = client_->BroadcastEvidence(ctx, ev);
  return fe::ErrorOf(r);
}

Result<SignedHeaderPtr> HTTPProvider::signedHeader(const RequestContextRef& ctx, int64_t height) {
  std::optional<int64_t> h;
  if (height != 0) h = height;
  // Only time-outs are retried; a fifth one still sleeps before giving up.
  for (int attempt = 1; attempt <= kMaxRetryAttempts; ++attempt) {
    auto res = client_->Commit(ctx, h);
    if (res) {
      const auto& got = res->SignedHeader;
      if (got.Header == nullptr && got.Commit == nullptr) return fe::Fail(ErrHeightTooHigh);
      // LightBlock asks the result for its height before ValidateBasic runs, so an answer without
      // a header has to be stopped here.
      if (got.Header == nullptr)
        return fe::Fail(NewErrBadLightBlock(fe::New("commit answer holds a commit but no header")));
      auto sh = std::make_shared<engine::types::SignedHeader>();
      sh->Header = got.Header;
      sh->Commit = got.Commit;
      return sh;
    }
    const Error& err = res.error();
    // These three are final answers and are not retried. Any other error except a time-out is
    // passed on unchanged.
    if (matches(err, regexpTooLarge())) return fe::Fail(NewErrBadLightBlock(err));
    if (matches(err, regexpTooHigh())) return fe::Fail(ErrHeightTooHigh);
    if (matches(err, regexpMissingHeight())) return fe::Fail(ErrLightBlockNotFound);
    if (!matches(err, regexpTimedOut())) return fe::Fail(err);
    backoff(attempt);
  }
  return fe::Fail(ErrNoResponse);
}

Result<ValidatorSetPtr> HTTPProvider::validatorSet(const RequestContextRef& ctx, int64_t height) {
  std::vector<engine::types::ValidatorPtr> vals;
  int64_t total = -1;
  // total starts at -1 so that the first page is always requested. With 250 validators the pages
  // bring the count to 100, 200 and 250, and the loop ends after the third. If the count never
  // equals total, the page limit ends it.
  for (int page = 1; static_cast<int64_t>(vals.size()) != total && page <= kMaxPages; ++page) {
    // Attempts are counted anew for each page.
    for (int attempt = 1;; ++attempt) {
      auto res = client_->Validators(ctx, height, page, kValidatorsPerPage);
      if (!res) {
        const Error& err = res.error();
        if (matches(err, regexpTooLarge())) return fe::Fail(NewErrBadLightBlock(err));
        if (matches(err, regexpTooHigh())) return fe::Fail(ErrHeightTooHigh);
        if (matches(err, regexpMissingHeight())) return fe::Fail(ErrLightBlockNotFound);
        // The last attempt gives up whatever the error, without sleeping.
        if (attempt == kMaxRetryAttempts) return fe::Fail(ErrNoResponse);
        if (!matches(err, regexpTimedOut())) return fe::Fail(err);
        backoff(attempt);
        continue;
      }
      if (res->Validators.empty())
        return fe::Fail(NewErrBadLightBlock(fe::Newf("validator set is empty (height: {}, page: {}, per_page: {})",
                                                     height, page, kValidatorsPerPage)));
      if (res->Total <= 0)
        return fe::Fail(NewErrBadLightBlock(
            fe::Newf("total number of vals is <= 0: {} (height: {}, page: {}, per_page: {})", res->Total, height,
                     page, kValidatorsPerPage)));
      // Each page overwrites total, so the most recent answer decides whether another page is
      // needed.
      total = res->Total;
      vals.insert(vals.end(), res->Validators.begin(), res->Validators.end());
      break;
    }
  }
  // The pages are joined in the order received, and a set that cannot be built from them counts as
  // a bad block.
  auto set = engine::types::ValidatorSetFromExistingValidators(std::move(vals));
  if (!set) return fe::Fail(NewErrBadLightBlock(set.error()));
  return *set;
}

Result<std::shared_ptr<HTTPProvider>> New(const std::string& chainID, const std::string& remote) {
  return New(chainID, remote, Options{});
}

Result<std::shared_ptr<HTTPProvider>> New(const std::string& chainID, const std::string& remote, Options opts) {
  // An address without a scheme is taken as plain HTTP; one that names a scheme is left as it is.
  std::string addr = remote.find("://") == std::string::npos ? "http://" + remote : remote;
  auto c = engine::rpc::client::http::HTTP::NewWithTimeout(addr, "/websocket", kTimeoutSeconds);
  if (!c) return fe::Fail(c.error());
  (*c)->SetMaxResponseBytes(opts.MaxResponseBytes == 0 ? kMaxResponseBytes : opts.MaxResponseBytes);
  // The response limit has to be set before this move, after which c no longer holds the client.
  std::shared_ptr<engine::rpc::client::RemoteClient> client(std::move(*c));
  return NewWithClient(chainID, std::move(client), std::move(opts));
}

// Sets neither a time-out nor a response limit on the client; both are left to whoever made it.
std::shared_ptr<HTTPProvider> NewWithClient(const std::string& chainID,
                                            std::shared_ptr<engine::rpc::client::RemoteClient> client,
                                            Options opts) {
  return std::make_shared<HTTPProvider>(chainID, std::move(client), std::move(opts));
}

}  // namespace engine::light::provider::http
