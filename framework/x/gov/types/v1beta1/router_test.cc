// The router's four refusals in order, its look-ups and its seal.
#include "framework/x/gov/types/v1beta1/router.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/errors/panic.h"

namespace framework::x::gov::types::v1beta1 {
namespace {

// Runs f and returns the text of the panic it throws, or an empty string when it returns normally.
// Other exception types are not caught here and pass through.
std::string PanicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.what();
  }
  return "";
}

TEST(LegacyRouter, AddRouteChecksInOrder) {
  router r;
  // Comparing addresses shows that AddRoute hands back the router itself, which the chained call
  // further down depends on.
  EXPECT_EQ(&r.AddRoute("gov", ProposalHandler), &r);
  EXPECT_EQ(PanicText([&] { r.AddRoute("gov", ProposalHandler); }), "route gov has already been initialized");
  EXPECT_EQ(PanicText([&] { r.AddRoute("a-b", ProposalHandler); }),
            "route expressions can only contain alphanumeric characters");
  EXPECT_EQ(PanicText([&] { r.AddRoute("", ProposalHandler); }),
            "route expressions can only contain alphanumeric characters");
  r.AddRoute("Upgrade2", ProposalHandler).AddRoute("distribution", ProposalHandler);
  // Sealing has to follow the last successful AddRoute, since from here on every AddRoute panics.
  r.Seal();
  // Sealed is the first check: even a bad key reports the seal.
  EXPECT_EQ(PanicText([&] { r.AddRoute("a-b", ProposalHandler); }), "router sealed; cannot add route handler");
  EXPECT_EQ(PanicText([&] { r.Seal(); }), "router already sealed");
}

TEST(LegacyRouter, LookUps) {
  auto r = NewRouter();
  int calls = 0;
  // The lambda counts through a reference to calls, so a count of 1 at the end shows that GetRoute
  // returned this handler and that it ran once.
  r->AddRoute("gov", [&](const framework::types::Context&, const Content&) {
    ++calls;
    return errors::Error();
  });
  r->Seal();
  EXPECT_TRUE(r->HasRoute("gov"));
  EXPECT_FALSE(r->HasRoute("bank"));
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the handler
  // succeeded.
  EXPECT_FALSE(r->GetRoute("gov")(framework::types::Context(), TextProposal("t", "d")));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(PanicText([&] { r->GetRoute("bank"); }), "route \"bank\" does not exist");
}

}  // namespace
}  // namespace framework::x::gov::types::v1beta1
