// ExtendVote and VerifyVoteExtension: the enabling height, missing
// handlers, handler failures and throw-away writes.
#include <gtest/gtest.h>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::baseapp {
namespace {

using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;

using testutil::kFrom;

// Genesis (with the enabling height, when given) and block 1 committed.
void Start(Fixture& f, std::optional<int64_t> enable_height, bool commit = true) {
  // Without an enabling height the request's ACI section stays unset, while a given 0 creates the
  // section with the value 0; the two reach different branches of the engine's enabling test. The
  // balance of 1000 is what the handlers read back later. With commit false, the genesis stays in
  // the uncommitted state InitChain left.
  auto init = f.InitChainRequest(1, {{kFrom, 1000}});
  if (enable_height) init.mutable_consensus_params()->mutable_aci()->set_vote_extensions_enable_height(*enable_height);
  ASSERT_TRUE(f.App().InitChain(init));
  if (!commit) return;
  ASSERT_TRUE(f.App().FinalizeBlock(Fixture::Block(1, {})));
  ASSERT_TRUE(f.App().Commit());
}

// The four 0xab bytes show up in the expected log lines as ABABABAB.
olvenar::aci::RequestExtendVote Extend(int64_t height) {
  olvenar::aci::RequestExtendVote req;
  req.set_height(height);
  req.set_hash(std::string(4, '\xab'));
  return req;
}

// The two 0x0c bytes are logged as 0C0C, which also shows that the hex text keeps leading zeros.
olvenar::aci::RequestVerifyVoteExtension Verify(int64_t height) {
  olvenar::aci::RequestVerifyVoteExtension req;
  req.set_height(height);
  req.set_hash(std::string(4, '\xab'));
  req.set_validator_address(std::string(2, '\x0c'));
  req.set_vote_extension("ext");
  return req;
}

// Configures no handlers, so the enabled cases also pin down the engine's defaults: an empty
// extension, and ACCEPT for any extension, here "ext".
TEST(VoteExtensions, EnablingHeight) {
  struct Case {
    const char* name;
    std::optional<int64_t> enable_height;  // nullopt: no ACI parameters
    int64_t height;
    bool enabled;
  } cases[] = {
      {"enable height 0", 0, 1, false}, {"enable height 0, later", 0, 100, false},
      {"before 10", 10, 9, false},      {"at 10", 10, 10, true},
      {"after 10", 10, 11, true},       {"no ACI parameters", std::nullopt, 5, false},
  };
  for (const Case& c : cases) {
    // A new application per case, since the enabling height is fixed at genesis. Only block 1 is
    // ever committed: the heights 9, 10, 11 and 100 exist in the requests alone, and the engine
    // compares those with the parameter.
    Fixture f;
    Start(f, c.enable_height);
    auto ext = f.App().ExtendVote(core::Background(), Extend(c.height));
    auto ver = f.App().VerifyVoteExtension(Verify(c.height));
    if (c.enabled) {
      ASSERT_TRUE(ext) << c.name << ": " << ext.error().Message();
      EXPECT_TRUE(ext->vote_extension().empty()) << c.name;
      ASSERT_TRUE(ver) << c.name;
      EXPECT_EQ(ver->status(), olvenar::aci::ResponseVerifyVoteExtension::ACCEPT) << c.name;
    } else {
      ASSERT_FALSE(ext) << c.name;
      // The text names the requested height, not the enabling one.
      EXPECT_EQ(ext.error().Message(), fmt::format("vote extensions are not enabled; unexpected call to ExtendVote at height {}", c.height));
      ASSERT_FALSE(ver) << c.name;
      EXPECT_EQ(ver.error().Message(),
                fmt::format("vote extensions are not enabled; unexpected call to VerifyVoteExtension at height {}", c.height));
    }
  }
}

// Empty functions take the place of the defaults, so both calls find no handler.
TEST(VoteExtensions, MissingHandlers) {
  Fixture f(FixtureOptions().WithConfigure([](BaseApp& app) {
    app.SetExtendVoteHandler({});
    app.SetVerifyVoteExtensionHandler({});
  }));
  // Extensions not enabled: the handler test comes first either way, so
  // neither call reaches the enabling test.
  Start(f, 0);
  EXPECT_EQ(f.App().ExtendVote(core::Background(), Extend(2)).error().Message(), "application ExtendVote handler not set");
  EXPECT_EQ(f.App().VerifyVoteExtension(Verify(2)).error().Message(), "application VerifyVoteExtension handler not set");
}

// Tells the two ways a handler can fail apart: returning an error gives a successful answer (empty
// extension, REJECT), throwing gives an error result. Each way leaves one error line per call.
TEST(VoteExtensions, HandlerFailures) {
  struct Case {
    const char* name;
    bool abort;
    std::string extend_log;
    std::string verify_log;
  } cases[] = {
      {"errors", false, "failed to extend vote module=baseapp height=10 hash=ABABABAB err=no extension",
       "failed to verify vote extension module=baseapp height=10 err=no extension"},
      {"aborts", true, "panic recovered in ExtendVote module=baseapp height=10 hash=ABABABAB panic=handler exploded",
       "panic recovered in VerifyVoteExtension module=baseapp height=10 hash=ABABABAB validator=0C0C "
       "panic=handler exploded"},
  };
  for (const Case& c : cases) {
    auto logger = std::make_shared<RecordingLogger>();
    // A plain copy lets both handlers capture the flag by value.
    const bool abort = c.abort;
    Fixture f(FixtureOptions().WithLogger(logger).WithConfigure([abort](BaseApp& app) {
      app.SetExtendVoteHandler([abort](types::Context, const olvenar::aci::RequestExtendVote&)
                                   -> errors::Result<olvenar::aci::ResponseExtendVote> {
        if (abort) throw errors::Panic(std::string("handler exploded"));
        return errors::Fail(errors::New("no extension"));
      });
      app.SetVerifyVoteExtensionHandler([abort](types::Context, const olvenar::aci::RequestVerifyVoteExtension&)
                                            -> errors::Result<olvenar::aci::ResponseVerifyVoteExtension> {
        if (abort) throw errors::Panic(std::string("handler exploded"));
        return errors::Fail(errors::New("no extension"));
      });
    }));
    // Enabled at exactly the requested height, so both calls get past the enabling test and reach
    // the failing handlers.
    Start(f, 10);
    auto ext = f.App().ExtendVote(core::Background(), Extend(10));
    auto ver = f.App().VerifyVoteExtension(Verify(10));
    if (c.abort) {
      // An error and no response, not an empty extension.
      ASSERT_FALSE(ext) << c.name;
      EXPECT_EQ(ext.error().Message(), "recovered application panic in ExtendVote: handler exploded");
      ASSERT_FALSE(ver) << c.name;
      EXPECT_EQ(ver.error().Message(), "recovered application panic in VerifyVoteExtension: handler exploded");
    } else {
      ASSERT_TRUE(ext) << c.name;
      EXPECT_TRUE(ext->vote_extension().empty());
      ASSERT_TRUE(ver) << c.name;
      EXPECT_EQ(ver->status(), olvenar::aci::ResponseVerifyVoteExtension::REJECT);
    }
    // Compares the whole list, so a further error line, even one from genesis or block 1, would
    // fail the case. The "module=baseapp" field comes from a With child of the logger; children
    // share their parent's lines, which is why this recorder sees them.
    EXPECT_EQ(logger->At(core::LogLevel::kError), (std::vector<std::string>{c.extend_log, c.verify_log})) << c.name;
  }
}

// Covers both sources of the throw-away context: the committed store at height 2, and the
// uncommitted finalize state at the initial height 1.
TEST(VoteExtensions, WritesAreThrownAway) {
  struct Case {
    const char* name;
    int64_t height;
    bool committed;  // block 1 committed first; else at the initial height over InitChain's state
  } cases[] = {{"a later height", 2, true}, {"the initial height", 1, false}};
  for (const Case& c : cases) {
    // The handlers are made before the fixture exists, so they reach it through this pointer,
    // filled in below before any call is made. They also hold "seen" by reference, which is
    // declared ahead of the fixture and so outlives it.
    Fixture* fp = nullptr;
    std::vector<std::string> seen;
    Fixture f(FixtureOptions().WithConfigure([&](BaseApp& app) {
      app.SetExtendVoteHandler([&](types::Context ctx, const olvenar::aci::RequestExtendVote&)
                                   -> errors::Result<olvenar::aci::ResponseExtendVote> {
        // Reading 1000 proves that the branch sees the genesis balance, whether it was committed
        // or not.
        seen.push_back(fmt::format("extend {} mode {} height {}", fp->Balance(ctx, kFrom),
                                   static_cast<int>(ctx.ExecMode()), ctx.BlockHeight()));
        // Both handlers write the same key in the bank store; a leak from either call would be
        // found by the checks at the end.
        ctx.KVStore(fp->BankKey)->Set("written", "by extend");
        olvenar::aci::ResponseExtendVote res;
        res.set_vote_extension("mine");
        return res;
      });
      app.SetVerifyVoteExtensionHandler([&](types::Context ctx, const olvenar::aci::RequestVerifyVoteExtension&)
                                            -> errors::Result<olvenar::aci::ResponseVerifyVoteExtension> {
        seen.push_back(fmt::format("verify {} mode {} height {}", fp->Balance(ctx, kFrom),
                                   static_cast<int>(ctx.ExecMode()), ctx.BlockHeight()));
        ctx.KVStore(fp->BankKey)->Set("written", "by verify");
        olvenar::aci::ResponseVerifyVoteExtension res;
        res.set_status(olvenar::aci::ResponseVerifyVoteExtension::ACCEPT);
        return res;
      });
    }));
    fp = &f;
    Start(f, 1, c.committed);
    EXPECT_EQ(f.App().ExtendVote(core::Background(), Extend(c.height))->vote_extension(), "mine") << c.name;
    ASSERT_TRUE(f.App().VerifyVoteExtension(Verify(c.height))) << c.name;
    // Modes 5 and 6 are the numeric values of ExecModeVoteExtension and
    // ExecModeVerifyVoteExtension, and the height is the request's. The exact list also shows that
    // each handler ran once, in call order.
    EXPECT_EQ(seen, (std::vector<std::string>{fmt::format("extend 1000 mode 5 height {}", c.height),
                                              fmt::format("verify 1000 mode 6 height {}", c.height)}))
        << c.name;
    // Neither the committed state nor the finalize state holds the writes.
    auto committed = f.App().CommitMultiStore()->CacheMultiStore();
    EXPECT_FALSE(committed->GetKVStore(f.BankKey)->Get("written").has_value()) << c.name;
    // The finalize state may be absent, so it is checked only when there is one. It matters most
    // at the initial height, where the calls branched from this very state.
    if (auto finalize = f.App().StateManager().GetState(ExecMode::ExecModeFinalize)) {
      EXPECT_FALSE(finalize->Context().KVStore(f.BankKey)->Get("written").has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace framework::baseapp
