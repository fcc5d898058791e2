/*
 * Checks that the wrapper makes exactly one call on the application for each engine call, with the
 * same request bytes and with the context only where it belongs. Recorder stands in for the
 * application: its methods go through record, which notes the call and then answers or fails as
 * the test has set it. The test runs a table of calls over one wrapper, first succeeding and then
 * failing, and clears the notes before each call.
 */
#include "framework/server/aci_wrapper.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/aci/client/local_client.h"
#include "framework/errors/errors.h"
#include "olvenar/aci/types.pb.h"

namespace framework::server {
namespace {

namespace pb = ::olvenar::aci;
using engine::aci::types::CallContext;

// Records each call: its name, the context it was given (null when none)
// and its request's bytes. With `fail` every call fails.
class Recorder final : public types::ACI {
 public:
  struct Call {
    std::string name;
    // Null for the calls whose application form takes no context, which lets the test tell a
    // dropped context from a passed one.
    core::RequestContextRef ctx;
    std::string request;
  };

  errors::Result<pb::ResponseApplySnapshotChunk> ApplySnapshotChunk(const pb::RequestApplySnapshotChunk& r) override {
    return record<pb::ResponseApplySnapshotChunk>("ApplySnapshotChunk", nullptr, r);
  }
  errors::Result<pb::ResponseCheckTx> CheckTx(const pb::RequestCheckTx& r) override {
    return record<pb::ResponseCheckTx>("CheckTx", nullptr, r);
  }
  // There is no request to note, so an empty one is recorded; it serializes to zero bytes, the ""
  // that the table expects.
  errors::Result<pb::ResponseCommit> Commit() override {
    return record<pb::ResponseCommit>("Commit", nullptr, pb::RequestCommit());
  }
  // Like Query, notes the context it was given instead of null, so the test can see whether the
  // wrapper passed on the engine's own.
  errors::Result<pb::ResponseExtendVote> ExtendVote(const core::RequestContextRef& ctx,
                                                    const pb::RequestExtendVote& r) override {
    return record<pb::ResponseExtendVote>("ExtendVote", ctx, r);
  }
  errors::Result<pb::ResponseFinalizeBlock> FinalizeBlock(const pb::RequestFinalizeBlock& r) override {
    return record<pb::ResponseFinalizeBlock>("FinalizeBlock", nullptr, r);
  }
  errors::Result<pb::ResponseInfo> Info(const pb::RequestInfo& r) override {
    return record<pb::ResponseInfo>("Info", nullptr, r);
  }
  errors::Result<pb::ResponseInitChain> InitChain(const pb::RequestInitChain& r) override {
    return record<pb::ResponseInitChain>("InitChain", nullptr, r);
  }
  errors::Result<pb::ResponseInsertTx> InsertTx(const pb::RequestInsertTx& r) override {
    return record<pb::ResponseInsertTx>("InsertTx", nullptr, r);
  }
  errors::Result<pb::ResponseListSnapshots> ListSnapshots(const pb::RequestListSnapshots& r) override {
    return record<pb::ResponseListSnapshots>("ListSnapshots", nullptr, r);
  }
  errors::Result<pb::ResponseLoadSnapshotChunk> LoadSnapshotChunk(const pb::RequestLoadSnapshotChunk& r) override {
    return record<pb::ResponseLoadSnapshotChunk>("LoadSnapshotChunk", nullptr, r);
  }
  errors::Result<pb::ResponseOfferSnapshot> OfferSnapshot(const pb::RequestOfferSnapshot& r) override {
    return record<pb::ResponseOfferSnapshot>("OfferSnapshot", nullptr, r);
  }
  errors::Result<pb::ResponsePrepareProposal> PrepareProposal(const pb::RequestPrepareProposal& r) override {
    return record<pb::ResponsePrepareProposal>("PrepareProposal", nullptr, r);
  }
  errors::Result<pb::ResponseProcessProposal> ProcessProposal(const pb::RequestProcessProposal& r) override {
    return record<pb::ResponseProcessProposal>("ProcessProposal", nullptr, r);
  }
  errors::Result<pb::ResponseQuery> Query(const core::RequestContextRef& ctx, const pb::RequestQuery& r) override {
    return record<pb::ResponseQuery>("Query", ctx, r);
  }
  errors::Result<pb::ResponseReapTxs> ReapTxs(const pb::RequestReapTxs& r) override {
    return record<pb::ResponseReapTxs>("ReapTxs", nullptr, r);
  }
  errors::Result<pb::ResponseVerifyVoteExtension> VerifyVoteExtension(const pb::RequestVerifyVoteExtension& r) override {
    return record<pb::ResponseVerifyVoteExtension>("VerifyVoteExtension", nullptr, r);
  }

  // Open to the test, which clears it before each call and reads entry 0 after it.
  std::vector<Call> calls;
  // Read at each call, so the test can switch it while the wrapper already holds the recorder.
  bool fail = false;
  // One shared error object, so that errors::Is can recognise it after it has passed through the
  // wrapper.
  inline static const errors::Error kFailure = errors::New("application failed");

 private:
  // R is named at each call because it appears only in the return type and cannot be deduced.
  template <typename R>
  errors::Result<R> record(std::string name, core::RequestContextRef ctx, const google::protobuf::Message& req) {
    // Noted before the failure check, so failing calls are counted and compared too.
    calls.push_back({std::move(name), std::move(ctx), req.SerializeAsString()});
    if (fail) return errors::Fail(kFailure);
    R r;
    // Compiled in only for responses that have an app_hash, such as that of FinalizeBlock; the
    // others go back empty. The text gives the test something to find in the answer.
    if constexpr (requires { r.set_app_hash(""); }) r.set_app_hash("answered");
    return r;
  }
};

// Reduces the different Result types to a plain error, empty on success, so that all the table's
// calls fit one function type.
template <typename R>
errors::Error ErrOf(const R& r) {
  return r ? errors::Error() : r.error();
}

TEST(ZarvACIWrapper, ForwardsEveryCall) {
  // Shared with the wrapper, so the test can still set fail and read the calls.
  auto rec = std::make_shared<Recorder>();
  zarvACIWrapper w(rec);
  // A context made just for this test, so that finding it in the recorder shows the engine's own
  // one came through.
  auto ctx = core::WithValue(core::Background(), "engine", 1);

  // One request of each call with something in it.
  pb::RequestQuery query;
  query.set_path("/store/x");
  pb::RequestExtendVote ev;
  ev.set_height(4);
  pb::RequestCheckTx check;
  check.set_tx("t");
  pb::RequestFinalizeBlock fb;
  fb.set_height(9);
  // One row per call: the name the recorder should note, whether the context should arrive, the
  // call itself and the expected request bytes. An empty request has no bytes, hence the "" in
  // most rows. The lambdas capture by reference, so the requests above must stay in place while
  // the table is used.
  struct Case {
    std::string name;
    bool ctx_passed;
    std::function<errors::Error()> call;
    std::string request;
  } cases[] = {
      {"Info", false, [&] { return ErrOf(w.Info(ctx, pb::RequestInfo())); }, ""},
      {"Query", true, [&] { return ErrOf(w.Query(ctx, query)); }, query.SerializeAsString()},
      {"CheckTx", false, [&] { return ErrOf(w.CheckTx(ctx, check)); }, check.SerializeAsString()},
      {"InsertTx", false, [&] { return ErrOf(w.InsertTx(ctx, {})); }, ""},
      {"ReapTxs", false, [&] { return ErrOf(w.ReapTxs(ctx, {})); }, ""},
      {"InitChain", false, [&] { return ErrOf(w.InitChain(ctx, {})); }, ""},
      {"PrepareProposal", false, [&] { return ErrOf(w.PrepareProposal(ctx, {})); }, ""},
      {"ProcessProposal", false, [&] { return ErrOf(w.ProcessProposal(ctx, {})); }, ""},
      {"FinalizeBlock", false, [&] { return ErrOf(w.FinalizeBlock(ctx, fb)); }, fb.SerializeAsString()},
      {"ExtendVote", true, [&] { return ErrOf(w.ExtendVote(ctx, ev)); }, ev.SerializeAsString()},
      {"VerifyVoteExtension", false, [&] { return ErrOf(w.VerifyVoteExtension(ctx, {})); }, ""},
      {"Commit", false, [&] { return ErrOf(w.Commit(ctx, {})); }, ""},
      {"ListSnapshots", false, [&] { return ErrOf(w.ListSnapshots(ctx, {})); }, ""},
      {"OfferSnapshot", false, [&] { return ErrOf(w.OfferSnapshot(ctx, {})); }, ""},
      {"LoadSnapshotChunk", false, [&] { return ErrOf(w.LoadSnapshotChunk(ctx, {})); }, ""},
      {"ApplySnapshotChunk", false, [&] { return ErrOf(w.ApplySnapshotChunk(ctx, {})); }, ""},
  };
  // The second round shows that a failing call still reaches the application once and that its
  // error is not replaced.
  for (bool fail : {false, true}) {
    rec->fail = fail;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (fail ? " failing" : ""));
      // Without this, notes of earlier calls would add up and entry 0 would belong to the first of
      // them.
      rec->calls.clear();
      errors::Error err = c.call();
      // Exactly one: neither swallowed nor repeated. It also guards the reads of entry 0 below.
      ASSERT_EQ(rec->calls.size(), 1u);
      EXPECT_EQ(rec->calls[0].name, c.name);
      EXPECT_EQ(rec->calls[0].request, c.request);
      // The engine's own context, or none.
      EXPECT_EQ(rec->calls[0].ctx, c.ctx_passed ? ctx : nullptr);
      if (fail) {
        EXPECT_TRUE(errors::Is(err, Recorder::kFailure));
      } else {
        EXPECT_FALSE(err);
      }
    }
  }
  // The answer comes back as the application gave it.
  rec->fail = false;
  // The table looked at errors only, so the content of a successful answer is checked here; fail
  // had to be reset because the last round left it true.
  auto got = w.FinalizeBlock(ctx, fb);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->app_hash(), "answered");
}

}  // namespace
}  // namespace framework::server
