// Raw store queries: path parsing, dispatch to the named store and the
// multistore proof step of a proven "/key" query.
#include <utility>

#include "framework/store/commitinfo/commit_info_proto.h"
#include "framework/store/rootmulti/kinds.h"
#include "framework/store/rootmulti/store.h"
#include "olvenar/crypto/proof.pb.h"

namespace framework::store::rootmulti {

Result<std::pair<std::string, std::string>> parsePath(std::string_view path) {
  if (path.empty() || path[0] != '/') {
    return errors::Fail(errors::Wrapf(types::ErrUnknownRequest, "invalid path: {}", path));
  }
  std::string_view rest = path.substr(1);
  auto cut = rest.find('/');
  if (cut == std::string_view::npos) return std::pair<std::string, std::string>{std::string(rest), std::string()};
  return std::pair<std::string, std::string>{std::string(rest.substr(0, cut)), std::string(rest.substr(cut))};
}

bool RequireProof(std::string_view subpath) { return subpath == "/key"; }

Result<types::ResponseQuery> Store::Query(const types::RequestQuery& req) {
  auto parsed = parsePath(req.Path);
  if (!parsed) return errors::Fail(parsed.error());
  const auto& [storeName, subpath] = *parsed;

  auto store = GetStoreByName(storeName);
  if (!store) return errors::Fail(errors::Wrapf(types::ErrUnknownRequest, "no such store: {}", storeName));
  auto* queryable = dynamic_cast<types::Queryable*>(store.get());
  if (!queryable) {
    return errors::Fail(errors::Wrapf(types::ErrUnknownRequest, "store {} (type {}) doesn't support queries",
                                      storeName, storeTypeName(dynamic_cast<types::CommitStore*>(store.get()))));
  }
  // The store sees the sub-path; the caller's request is left as it was.
  types::RequestQuery sub = req;
  sub.Path = subpath;
  auto res = queryable->Query(sub);
  if (!req.Prove || !RequireProof(subpath)) return res;

  if (!res || !res->ProofOps || res->ProofOps->ops_size() == 0) {
    return errors::Fail(
        errors::Wrap(types::ErrInvalidRequest, "proof is unexpectedly empty; ensure height has not been pruned"));
  }
  // The latest commit info may not be on disk yet: use the one in memory.
  commitinfo::CommitInfo ci;
  auto held = commitInfo();
  if (held && held->Version == res->Height) {
    ci = *held;
  } else {
    auto stored = GetCommitInfo(res->Height);
    if (!stored) return errors::Fail(stored.error());
    ci = std::move(*stored);
  }
  auto op = ci.ProofOp(storeName);
  if (!op) return errors::Fail(op.error());
  *res->ProofOps->add_ops() = commitinfo::ToProto(*op);
  return res;
}

}  // namespace framework::store::rootmulti
