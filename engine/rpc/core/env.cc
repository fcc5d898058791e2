/*
 * Turns the optional page and height arguments of the RPC methods into checked ranges, and cuts
 * the genesis document into chunks. paginate chains the three validate helpers, so a list method
 * gets one range that already fits its total. Height arguments are resolved against a latest
 * height given by the caller: the stored one, or that of latestUncommittedHeight for data known
 * one block ahead. Bad arguments come back as errors whose text reaches the client.
 */
#include "engine/rpc/core/env.h"

#include <algorithm>

#include "engine/libs/strings/strings.h"
#include "engine/p2p/netaddress.h"
#include "framework/core/base64.h"

namespace engine::rpc::core {

namespace fe = framework::errors;

const Error ErrEndpointClosedCatchingUp = fe::New("endpoint is closed while node is catching up");

int64_t validatePerPage(OptInt perPage) {
  constexpr int64_t kDefault = 30, kMax = 100;
  if (!perPage || *perPage < 1) return kDefault;
  return std::min(*perPage, kMax);
}

Result<int64_t> validatePage(OptInt page, int64_t perPage, int64_t totalCount) {
  // Also guards the division below.
  if (perPage < 1) return fe::Fail(fe::Newf("zero or negative perPage: {}", perPage));
  if (!page) return int64_t{1};
  int64_t pages = ((totalCount - 1) / perPage) + 1;
  // An empty list still has one page. With 30 a page, (0 - 1) / 30 truncates to 0 and gives 1
  // already, but with 1 a page the result is 0.
  if (pages == 0) pages = 1;
  if (*page <= 0 || *page > pages) {
    return fe::Fail(fe::Newf("page should be within [1, {}] range, given {}", pages, *page));
  }
  return *page;
}

int64_t validateSkipCount(int64_t page, int64_t perPage) { return std::max<int64_t>(0, (page - 1) * perPage); }

Result<PageRange> paginate(OptInt page, OptInt perPage, int64_t total) {
  const int64_t per = validatePerPage(perPage);
  auto pg = validatePage(page, per, total);
  if (!pg) return fe::Fail(pg.error());
  const int64_t skip = validateSkipCount(*pg, per);
  // The last page is cut to what is left: 45 entries at 30 a page give page 2 first = 30 and count
  // = 15. An empty total gives a count of 0.
  return PageRange{skip, std::max<int64_t>(0, std::min(per, total - skip))};
}

Result<std::pair<int64_t, int64_t>> filterMinMax(int64_t base, int64_t height, int64_t min, int64_t max,
                                                 int64_t limit) {
  if (min < 0 || max < 0) return fe::Fail(fe::New("heights must be non-negative"));
  if (min == 0) min = 1;
  if (max == 0) max = height;
  max = std::min(height, max);
  min = std::max(base, min);
  // The limit moves min up, so the newest heights are kept. This runs after max is capped at the
  // chain's height, or a huge max would push min above it.
  min = std::max(min, max - limit + 1);
  if (min > max) return fe::Fail(fe::Newf("min height {} can't be greater than max height {}", min, max));
  return std::pair{min, max};
}

Result<std::vector<std::string>> getIDs(const std::vector<std::string>& peers) {
  std::vector<std::string> ids;
  ids.reserve(peers.size());
  for (const auto& p : peers) {
    const size_t at = p.find('@');
    // Exactly one '@' is accepted, and the first bad address fails the whole list.
    if (at == std::string::npos || p.find('@', at + 1) != std::string::npos) {
      return fe::Fail(engine::p2p::ErrNetAddressNoID::New(p));
    }
    ids.push_back(p.substr(0, at));
  }
  return ids;
}

Result<int64_t> Environment::getHeight(int64_t latest, OptInt height) {
  // Returned unchecked, so on an empty store this is 0 and the caller's lookup finds nothing.
  if (!height) return latest;
  const int64_t h = *height;
  if (h <= 0) return fe::Fail(fe::Newf("height must be greater than 0, but got {}", h));
  if (h > latest) {
    return fe::Fail(fe::Newf("height {} must be less than or equal to the current blockchain height {}", h, latest));
  }
  const int64_t base = BlockStore->Base();
  if (h < base) return fe::Fail(fe::Newf("height {} is not available, lowest height is {}", h, base));
  return h;
}

int64_t Environment::latestUncommittedHeight() {
  const int64_t h = BlockStore->Height();
  // Without a reactor the node counts as caught up.
  if (ConsensusReactor && ConsensusReactor->WaitSync()) return h;
  return h + 1;
}

Error Environment::InitGenesisChunks() {
  if (genChunksInitialized && !genChunks.empty()) return {};
  if (!GenDoc) return {};
  auto enc = engine::libs::json::Marshal(*GenDoc);
  if (!enc) return enc.error();
  // A view into `enc`, which must outlive the loop.
  std::string_view data = *enc;
  for (size_t at = 0; at < data.size(); at += kGenesisChunkSize) {
    // Cut before encoding, so each chunk decodes on its own and the decoded pieces join in order.
    genChunks.push_back(framework::core::Base64Encode(data.substr(at, kGenesisChunkSize)));
  }
  genChunksInitialized = true;
  return {};
}

Result<types::ResultHealth> Environment::Health(Context&) { return types::ResultHealth{}; }

}  // namespace engine::rpc::core
