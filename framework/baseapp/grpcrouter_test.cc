#include "framework/baseapp/grpcrouter.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "halvoro/base/query/v1beta1/pagination.pb.h"

namespace framework::baseapp {
namespace {

using Page = ::halvoro::base::query::v1beta1::PageRequest;
using PageResponse = ::halvoro::base::query::v1beta1::PageResponse;

ServiceDesc Echo(std::string service) {
  ServiceDesc d;
  d.ServiceName = std::move(service);
  d.Methods = {{"Total", HTTPRule{"GET", "/t", ""},
                UnaryHandler<Page, PageResponse>([](const core::RequestContextRef&, const Page* p) {
                  PageResponse r;
                  r.set_total(p->offset() + p->limit());
                  return errors::Result<PageResponse>(r);
                })}};
  return d;
}

TEST(GRPCQueryRouter, RoutesDecodesAndRefuses) {
  GRPCQueryRouter router{codec::ProtoCodec()};
  router.RegisterService(Echo("test.Echo"));
  // PageRequest {2: 3, 3: 4} -> PageResponse {2: 7}
  auto out = router.Call(core::Background(), "/test.Echo/Total", std::string("\x10\x03\x18\x04", 4));
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, std::string("\x10\x07", 2));

  auto bad = router.Call(core::Background(), "/test.Echo/Total", std::string("\x10", 1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(errors::GRPCStatusOf(bad.error()).code, errors::kGrpcInternal);

  auto unknown = router.Call(core::Background(), "/test.Echo/Nope", "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(errors::GRPCStatusOf(unknown.error()).code, errors::kGrpcUnimplemented);
  EXPECT_EQ(errors::GRPCStatusOf(unknown.error()).message, "unknown method /test.Echo/Nope");

  // Two services cannot answer one path; a refused service adds nothing.
  ServiceDesc twice = Echo("test.Echo");
  twice.Methods.insert(twice.Methods.begin(), twice.Methods[0]);
  twice.Methods[0].MethodName = "Fresh";
  EXPECT_THROW(router.RegisterService(twice), errors::Panic);
  EXPECT_EQ(router.Bindings().size(), 1u);
  EXPECT_EQ(router.Route("/test.Echo/Fresh"), nullptr);
}

}  // namespace
}  // namespace framework::baseapp
