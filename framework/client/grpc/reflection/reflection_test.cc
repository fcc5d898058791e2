#include "framework/client/grpc/reflection/reflection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/errors/status.h"
#include "halvoro/base/reflection/v1beta1/reflection.pb.h"
#include "halvoro/crypto/ed25519/keys.pb.h"

namespace framework::client::grpc::reflection {
namespace {

const codec::types::InterfaceType kKeys("test.Key");
const codec::types::InterfaceType kNothing("test.Nothing");

std::shared_ptr<const codec::types::InterfaceRegistry> registry() {
  static const auto r = [] {
    auto reg = codec::types::NewInterfaceRegistry();
    reg->RegisterInterface("test.Key", kKeys,
                           {codec::types::Implementation(::halvoro::crypto::ed25519::PubKey::default_instance())});
    reg->RegisterInterface("test.Nothing", kNothing);
    return std::shared_ptr<const codec::types::InterfaceRegistry>(reg);
  }();
  return r;
}

TEST(ReflectionService, ListsInterfacesAndImplementations) {
  ReflectionServer s(registry());
  auto all = s.ListAllInterfaces(nullptr, nullptr);
  ASSERT_TRUE(all);
  std::vector<std::string> names(all->interface_names().begin(), all->interface_names().end());
  EXPECT_NE(std::find(names.begin(), names.end(), "test.Key"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "test.Nothing"), names.end());

  struct Case {
    std::string name;
    std::vector<std::string> impls;
  };
  for (const Case& c : std::vector<Case>{{"test.Key", {"/halvoro.crypto.ed25519.PubKey"}},
                                         {"test.Nothing", {}},
                                         {"not.Registered", {}}}) {
    pbr::ListImplementationsRequest req;
    req.set_interface_name(c.name);
    auto r = s.ListImplementations(nullptr, &req);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(std::vector<std::string>(r->implementation_message_names().begin(),
                                       r->implementation_message_names().end()),
              c.impls);
  }
}

TEST(ReflectionService, RefusesAnAbsentRequestAndAnEmptyName) {
  ReflectionServer s(registry());
  auto none = s.ListImplementations(nullptr, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(errors::GRPCStatusOf(none.error()).code, errors::kGrpcInvalidArgument);
  EXPECT_EQ(errors::GRPCStatusOf(none.error()).message, "empty request");
  pbr::ListImplementationsRequest empty;
  auto e = s.ListImplementations(nullptr, &empty);
  ASSERT_FALSE(e);
  EXPECT_EQ(errors::GRPCStatusOf(e.error()).code, errors::kGrpcInvalidArgument);
  EXPECT_EQ(errors::GRPCStatusOf(e.error()).message, "invalid interface name");
}

}  // namespace
}  // namespace framework::client::grpc::reflection
