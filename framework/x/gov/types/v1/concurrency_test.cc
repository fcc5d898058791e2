// A sealed router, the proposal-type registry and the interface registry
// read from eight threads at once (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/types/tx/tx.h"
#include "framework/x/gov/types/v1/codec.h"
#include "framework/x/gov/types/v1/msgs.h"
#include "framework/x/gov/types/v1beta1/codec.h"
#include "framework/x/gov/types/v1beta1/router.h"

namespace framework::x::gov::types::v1 {
namespace {

// Checks that the reads in the thread body give right answers while eight threads make them
// together. A wrong answer only raises the shared counter, and the verdict comes after the joins.
TEST(GovTypesConcurrency, SealedRouterAndRegistriesReadFromEightThreads) {
  // Start-up: every write happens before the readers start.
  v1beta1::RegisterProposalType("SoftwareUpgrade");
  auto router = v1beta1::NewRouter();
  router->AddRoute("gov", v1beta1::ProposalHandler).AddRoute("upgrade", v1beta1::ProposalHandler);
  router->Seal();
  auto reg = codec::types::NewInterfaceRegistry();
  reg->RegisterInterface("halvoro.base.v1beta1.Msg", framework::types::tx::MsgInterface());
  v1beta1::RegisterInterfaces(*reg);
  RegisterInterfaces(*reg);
  const auto exec = NewLegacyContent(v1beta1::NewTextProposal("Title", "Desc"), "authority").value();
  // Serialized once up front, so the threads share plain bytes and each decodes its own message
  // from them.
  const std::string exec_bytes = exec->Record().SerializeAsString();

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures by reference are sound because the joins below come before any captured local goes
    // out of scope.
    threads.emplace_back([&] {
      const framework::types::Context ctx;
      const v1beta1::TextProposal text("t", "d");
      for (int i = 0; i < 200; ++i) {
        if (!router->HasRoute("gov") || router->HasRoute("bank")) ++failures;
        // An error counts as a failure here: the route has to lead to a handler that accepts a
        // text proposal.
        if (router->GetRoute("upgrade")(ctx, text)) ++failures;
        if (!v1beta1::IsValidProposalType("Text") || !v1beta1::IsValidProposalType("SoftwareUpgrade")) ++failures;
        codec::types::Any any;
        any.TypeUrl = "/halvoro.gov.v1.MsgExecLegacyContent";
        any.Value = exec_bytes;
        std::shared_ptr<const codec::types::CachedValue> slot;
        if (reg->UnpackAny(any, framework::types::tx::MsgInterface(), &slot)) {
          ++failures;
          // With no unpacked value the checks below mean nothing, so the pass ends with one
          // failure counted.
          continue;
        }
        const auto* held = dynamic_cast<const MsgExecLegacyContent*>(slot.get());
        // The unwrapping succeeds only if the content nested inside the message was unpacked along
        // with it.
        if (held == nullptr || !LegacyContentFromMessage(*held)) ++failures;
        if (!reg->Resolve("/halvoro.gov.v1beta1.MsgVote")) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace framework::x::gov::types::v1
