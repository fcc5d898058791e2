// The ACI query call and the query contexts it and the gRPC server build.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/telemetry.h"
#include "framework/codec/proto_json.h"
#include "framework/errors/panic.h"
#include "framework/errors/status.h"
#include "framework/store/rootmulti/store.h"
#include "framework/store/types/gas.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/errors.h"
#include "framework/types/result_proto.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/crypto/proof.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::baseapp {

namespace {

using olvenar::aci::RequestQuery;
using olvenar::aci::ResponseQuery;

// Turns an error into a failed answer carrying its codespace, code and log. The remaining fields
// keep their defaults, so a failure reports height 0 and an empty value unless the caller sets
// them afterwards, as query does for a failing gRPC handler.
ResponseQuery QueryResult(const errors::Error& err, bool debug) {
  const errors::ACIInfoResult info = errors::ACIInfo(err, debug);
  ResponseQuery r;
  r.set_codespace(info.codespace);
  r.set_code(info.code);
  r.set_log(info.log);
  return r;
}

// A status error becomes the registered error of its kind, wrapped with its
// text; any other error is an invalid request.
errors::Error gRPCErrorToSDKError(const errors::Error& err) {
  // This default stands when the error carries no status; a status with a code not listed below
  // becomes an unknown request instead.
  const errors::Error* kind = &types::ErrInvalidRequest;
  if (auto* st = errors::As<errors::StatusError>(err)) {
    switch (st->code()) {
      case errors::kGrpcNotFound:
        kind = &types::ErrKeyNotFound;
        break;
      case errors::kGrpcInvalidArgument:
      case 9:  // FailedPrecondition
        kind = &types::ErrInvalidRequest;
        break;
      case 16:  // Unauthenticated
        kind = &types::ErrUnauthorized;
        break;
      default:
        kind = &types::ErrUnknownRequest;
    }
  }
  return kind->Wrap(err.Message());
}

}  // namespace

// Splits at every slash and drops one empty leading part, so "/app/version" and "app/version" both
// give "app", "version". Other empty parts stay: "/a//b" gives "a", "", "b" and "a/b/" ends in "".
// An empty path gives no parts, while "/" gives a single empty part, which is why query answers
// the two with different errors.
std::vector<std::string> SplitACIQueryPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // The last part has no slash after it, so its length is npos and substr takes the rest of the
    // path. At least one part is pushed even for an empty path.
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  return parts;
}

// Height 0 passes: it stands for the latest height.
errors::Error checkNegativeHeight(int64_t height) {
  if (height < 0) return types::ErrInvalidRequest.Wrap("cannot query with height < 0; please provide a valid height");
  return {};
}

errors::Result<types::Context> BaseApp::CreateQueryContext(int64_t height, bool prove) {
  return CreateQueryContextWithCheckHeader(height, prove, true);
}

// Builds a context in three steps: check the height, pick a live state whose header serves as the
// template, then branch the store at the wanted version. checkHeader matters at height 0 alone,
// where the picked state must be at the latest height; an explicit height takes the first state
// that exists.
errors::Result<types::Context> BaseApp::CreateQueryContextWithCheckHeader(int64_t height, bool prove,
                                                                          bool checkHeader) {
  if (auto err = checkNegativeHeight(height)) return errors::Fail(err);
  // A separately set query store takes precedence over the commit store. The local shared pointer
  // keeps the chosen store alive, and the same one used, until the call ends.
  std::shared_ptr<store::types::MultiStore> qms = qms_;
  if (!qms) qms = cms_;
  int64_t latest = qms->LatestVersion();
  // Tested before the future-height check, so that a query at height 5 before the first commit is
  // told to wait instead of being told that its height is in the future.
  if (latest == 0) {
    return errors::Fail(types::ErrInvalidHeight.Wrapf("{} is not ready; please wait for first block", Name()));
  }
  if (height > latest) {
    return errors::Fail(
        types::ErrInvalidHeight.Wrap("cannot query with height in the future; please provide a valid height"));
  }
  if (height == 1 && prove) {
    return errors::Fail(
        types::ErrInvalidRequest.Wrap("cannot query with proof when height <= 1; please provide a valid height"));
  }
  std::optional<types::Context> chosen;
  // Commit moves the latest version, then replaces the check state, then
  // clears the finalize state. A pick that took the old check state and then
  // found the finalize state already cleared saw two halves of one commit;
  // the new check state holds the latest height, so pick again. Only a
  // replaced check state repeats the pick: one truly behind is refused, and
  // each repeat needs another commit.
  for (std::shared_ptr<state::State> check = stateManager_->GetState(ExecMode::ExecModeCheck);;) {
    for (ExecMode mode : {ExecMode::ExecModeCheck, ExecMode::ExecModeFinalize}) {
      // The finalize state is read only now, after the check state's height
      // was compared, so that it belongs to the same commit or a later one.
      std::shared_ptr<state::State> s = mode == ExecMode::ExecModeCheck ? check : stateManager_->GetState(mode);
      if (!s) continue;
      types::Context c = s->Context();
      // Read again because a commit may have finished since the first reading. With the check
      // state at 2 and the latest at 3, the check state is passed over and a finalize state at 3
      // is accepted. The value read here is also the version loaded below, which keeps header and
      // store at one height.
      if (height == 0) latest = qms->LatestVersion();
      if (!checkHeader || height != 0 || c.BlockHeight() == latest) {
        chosen = std::move(c);
        break;
      }
    }
    if (chosen) break;
    std::shared_ptr<state::State> now = stateManager_->GetState(ExecMode::ExecModeCheck);
    // The same pointer means that no commit replaced the check state, so another round would see
    // nothing new. Because check still owns the old state, a new one cannot reuse its address and
    // be mistaken for it. Two null pointers also end the loop.
    if (now == check) break;
    check = std::move(now);
  }
  if (!chosen) {
    return errors::Fail(types::ErrInvalidHeight.Wrapf(
        "context did not contain latest block height in either check state or finalize block state ({})", latest));
  }
  const int64_t q = height == 0 ? latest : height;
  auto branch = qms->CacheMultiStoreWithVersion(q);
  if (!branch) {
    return errors::Fail(types::ErrNotFound.Wrapf("failed to load state at height {}; {} (latest height: {})", q,
                                                 branch.error().Message(), latest));
  }
  // The chosen header with the query's height and, at an explicit height,
  // that version's commit time: made once, where a context change per field
  // would copy the header and the block record each time.
  auto header = std::make_shared<olvenar::types::Header>(*chosen->BlockHeader());
  header->set_height(q);
  // At height 0 the picked header keeps its own time. At an explicit height it may describe
  // another block, so the time is replaced when the root store has one recorded for that version;
  // otherwise the picked header's time remains.
  if (height != 0) {
    if (auto* root = dynamic_cast<store::rootmulti::Store*>(cms_.get())) {
      auto ts = root->CommitTimestamp(q);
      if (ts) {
        const types::Time t = types::Time::Unix(ts->Seconds, ts->Nanos);
        header->mutable_time()->set_seconds(t.UnixSeconds());
        header->mutable_time()->set_nanos(t.Nanosecond());
      }
    }
  }
  // The context is a check context, as the true argument asks, over a branch of the loaded
  // version. It gets a new gas meter with the query limit, so gas used by one query does not count
  // against the next.
  return types::NewContext(*branch, std::move(header), true, logger_)
      .WithMinGasPrices(gasConfig_.MinGasPrices)
      .WithGasMeter(store::types::NewGasMeter(gasConfig_.QueryGasLimit));
}

// With no filter installed the default answer has code 0, which accepts the peer.
ResponseQuery BaseApp::FilterPeerByAddrPort(std::string_view info) const {
  return addrPeerFilter_ ? addrPeerFilter_(info) : ResponseQuery();
}

ResponseQuery BaseApp::FilterPeerByID(std::string_view info) const {
  return idPeerFilter_ ? idPeerFilter_(info) : ResponseQuery();
}

// Wraps query so that whatever it throws becomes an ErrPanic answer and the caller can go on to
// send further queries.
ResponseQuery BaseApp::Query(const core::RequestContextRef& engineCtx, const RequestQuery& request) {
  core::SpanOptions opts;
  opts.Attributes = {{"path", request.path()}};
  auto [spanCtx, span] = EngineTracer().Start(engineCtx, "Query", opts);
  // Declared outside the try block, so the span ends after the answer is built, on normal returns
  // and after a caught exception alike.
  struct End {
    std::shared_ptr<core::Span> s;
    ~End() { s->End(); }
  } end{span};
  try {
    return query(spanCtx, request);
  } catch (const errors::Panic& p) {
    return QueryResult(errors::ErrPanic.Wrap(p.text()), trace_);
  } catch (const std::exception& e) {
    return QueryResult(errors::ErrPanic.Wrap(e.what()), trace_);
  } catch (...) {
    return QueryResult(errors::ErrPanic.Wrap("unknown value"), trace_);
  }
}

// Takes the request by value because its height is rewritten. After three commits height 0 becomes
// 3, and the handlers below see and report 3. Before the first commit it stays 0, which the
// context checks refuse as not ready.
ResponseQuery BaseApp::query(const core::RequestContextRef& engineCtx, RequestQuery req) {
  if (req.height() == 0) req.set_height(cms_->LastCommitID().Version);
  const bool timed = telemetry::IsTelemetryEnabled();
  const auto start = timed ? telemetry::Clock::now() : telemetry::Clock::time_point();
  telemetry::IncrCounter(1, {"query", "count"});
  telemetry::IncrCounter(1, {"query", req.path()});
  // Measures on every way out, including an exception. It refers to the path inside req, a
  // parameter that outlives this local, so req's path must not be changed after this point.
  struct Timer {
    bool on;
    telemetry::Clock::time_point start;
    const std::string& path;
    ~Timer() {
      if (on) telemetry::MeasureSince(start, {path});
    }
  } timer{timed, start, req.path()};

  // Refused ahead of routing, so even a registered handler for this path is not reached.
  if (req.path() == "/halvoro.tx.v1beta1.Service/BroadcastTx") {
    return QueryResult(types::ErrInvalidRequest.Wrap("can't route a broadcast tx message"), trace_);
  }
  // Full gRPC paths are matched before the path is split; a path without a handler falls through
  // to the families below.
  if (const GRPCQueryHandler* h = grpcQueryRouter_ ? grpcQueryRouter_->Route(req.path()) : nullptr) {
    auto ctx = CreateQueryContextWithCheckHeader(req.height(), req.prove(), true);
    if (!ctx) return QueryResult(ctx.error(), trace_);
    auto resp = (*h)(ctx->WithContext(engineCtx), req);
    if (!resp) {
      ResponseQuery r = QueryResult(gRPCErrorToSDKError(resp.error()), trace_);
      // A handler failure reports the height it ran at, unlike a failure to create the context,
      // which leaves it at 0.
      r.set_height(req.height());
      return r;
    }
    return *resp;
  }
  const std::vector<std::string> parts = SplitACIQueryPath(req.path());
  if (parts.empty()) {
    return QueryResult(types::ErrUnknownRequest.Wrap("no query path provided"), trace_);
  }
  // The family name stays in parts, so the handlers find their first parameter at index 1.
  if (parts[0] == "app") return handleQueryApp(parts, req);
  if (parts[0] == "store") return handleQueryStore(parts, req);
  if (parts[0] == "p2p") return handleQueryP2P(parts);
  return QueryResult(types::ErrUnknownRequest.Wrap("unknown query path"), trace_);
}

ResponseQuery BaseApp::handleQueryApp(const std::vector<std::string>& parts, const RequestQuery& req) {
  if (parts.size() < 2) {
    return QueryResult(types::ErrUnknownRequest.Wrap(
                           "expected second parameter to be either 'simulate' or 'version', neither was present"),
                       trace_);
  }
  if (parts[1] == "version") {
    ResponseQuery r;
    r.set_codespace("sdk");
    r.set_height(req.height());
    r.set_value(Version());
    return r;
  }
  if (parts[1] == "simulate") {
    // The request data is the encoded transaction. Simulate mode leaves no writes in the check
    // state.
    types::RunTxOutcome run = RunTx(ExecMode::ExecModeSimulate, req.data(), nullptr, -1);
    if (run.Err) return QueryResult(errors::Wrap(run.Err, "failed to simulate tx"), trace_);
    halvoro::base::aci::v1beta1::SimulationResponse sim;
    *sim.mutable_gas_info() = types::GasInfoToProto(run.GasInfo);
    if (run.Result) *sim.mutable_result() = types::ResultToProto(*run.Result);
    // Packed message responses resolve through the application's registry.
    auto json = interfaceRegistry_ ? codec::ProtoMarshalJSON(sim, interfaceRegistry_.get()) : codec::ProtoMarshalJSON(sim);
    if (!json) return QueryResult(errors::Wrap(json.error(), "failed to JSON encode simulation response"), trace_);
    ResponseQuery r;
    r.set_codespace("sdk");
    r.set_height(req.height());
    r.set_value(std::move(*json));
    return r;
  }
  return QueryResult(types::ErrUnknownRequest.Wrapf("unknown query: [{}]", fmt::join(parts, " ")), trace_);
}

// Answers from the commit store directly, without a query context, so the proof rule is repeated
// here.
ResponseQuery BaseApp::handleQueryStore(const std::vector<std::string>& parts, const RequestQuery& req) {
  auto* queryable = dynamic_cast<store::types::Queryable*>(cms_.get());
  if (queryable == nullptr) {
    return QueryResult(types::ErrUnknownRequest.Wrap("multi-store does not support queries"), trace_);
  }
  // Rebuilds the path without the family name: "/store/acc/key" becomes "/acc/key", and "/store"
  // alone becomes "/".
  std::string sub;
  for (size_t i = 1; i < parts.size(); ++i) sub += "/" + parts[i];
  if (parts.size() == 1) sub = "/";
  // The height is already resolved, so a proof asked at height 0 after a single commit arrives as
  // 1 and is refused.
  if (req.height() <= 1 && req.prove()) {
    return QueryResult(
        types::ErrInvalidRequest.Wrap("cannot query with proof when height <= 1; please provide a valid height"),
        trace_);
  }
  store::types::RequestQuery sreq{req.data(), sub, req.height(), req.prove()};
  auto sresp = queryable->Query(sreq);
  // An error from the call is converted here, while a failure code inside a returned response is
  // copied through with its own log and codespace.
  if (!sresp) return QueryResult(sresp.error(), trace_);
  ResponseQuery r;
  r.set_code(sresp->Code);
  r.set_log(sresp->Log);
  r.set_info(sresp->Info);
  r.set_index(sresp->Index);
  r.set_key(sresp->Key);
  r.set_value(sresp->Value);
  if (sresp->ProofOps) *r.mutable_proof_ops() = *sresp->ProofOps;
  r.set_height(req.height());
  r.set_codespace(sresp->Codespace);
  return r;
}

ResponseQuery BaseApp::handleQueryP2P(const std::vector<std::string>& parts) const {
  if (parts.size() < 4) {
    return QueryResult(types::ErrUnknownRequest.Wrap("path should be p2p filter <addr|id> <parameter>"), trace_);
  }
  if (parts[1] != "filter") {
    return QueryResult(types::ErrUnknownRequest.Wrap("expected second parameter to be 'filter'"), trace_);
  }
  if (parts[2] == "addr") return FilterPeerByAddrPort(parts[3]);
  if (parts[2] == "id") return FilterPeerByID(parts[3]);
  // Neither kind of filter: refused like the other malformed filter paths.
  return QueryResult(types::ErrUnknownRequest.Wrap("path should be p2p filter <addr|id> <parameter>"), trace_);
}

}  // namespace framework::baseapp
