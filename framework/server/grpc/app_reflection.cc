/*
 * Builds a description of an application from its configuration, its interface registry and the
 * server's current services, and serves it through fixed answers. RegisterAppReflection calls
 * NewAppDescriptor once, copies each part of the result into a response message, and wraps each
 * response in a handler that returns it for any request. Nothing is recomputed per call, so the
 * order matters: services registered after this step do not appear in the description.
 */
#include "framework/server/grpc/app_reflection.h"

#include <fmt/format.h>

#include "framework/codec/service.h"
#include "halvoro/base/reflection/v2alpha1/reflection.pb.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::server::grpc {
namespace {

namespace rv = ::halvoro::base::reflection::v2alpha1;

// Lists each interface with the messages that implement it. The first implementation that cannot
// be named fails the whole descriptor, so a partly filled one is not returned.
errors::Result<rv::CodecDescriptor> NewCodecDescriptor(const codec::types::InterfaceRegistry& ir) {
  rv::CodecDescriptor d;
  for (const std::string& iface : ir.ListAllInterfaces()) {
    auto* id = d.add_interfaces();
    id->set_fullname(iface);
    for (const std::string& url : ir.ListImplementations(iface)) {
      auto desc = ir.ResolveDescriptor(url);
      // Two outcomes count as unresolved: an error result, and a success that holds a null
      // descriptor. The second must be ruled out before the name is read below.
      if (!desc || *desc == nullptr) {
        return errors::Fail(errors::Newf("unable to resolve implementing type {} for interface {}", url, iface));
      }
      if ((*desc)->full_name().empty()) {
        return errors::Fail(errors::Newf("unable to get proto name for implementing type {} for interface {}", url, iface));
      }
      auto* impl = id->add_interface_implementers();
      impl->set_fullname((*desc)->full_name());
      impl->set_type_url(url);
    }
  }
  return d;
}

// Names the transaction type and the type URLs of the registered messages. A registry that lists
// no implementations gives a descriptor with the name alone.
errors::Result<rv::TxDescriptor> NewTxDescriptor(const codec::types::InterfaceRegistry& ir) {
  rv::TxDescriptor d;
  const std::string& name = halvoro::tx::v1beta1::Tx::descriptor()->full_name();
  if (name.empty()) return errors::Fail(errors::New("unable to get *tx.Tx protobuf name"));
  d.set_fullname(name);
  for (const std::string& url : ir.ListImplementations("halvoro.base.v1beta1.Msg")) d.add_msgs()->set_msg_type_url(url);
  return d;
}

// The REST paths of the methods, as their protobuf declares them (the path
// says v1beta1 where the package says v2alpha1).
constexpr char kRESTBase[] = "/halvoro/base/reflection/v1beta1/app_descriptor/";

// Makes a GET method that answers with the same response each time. Req has to be spelled out by
// the caller, while Resp follows from the argument. The handler holds its own copy of the
// response, so it does not depend on the caller's locals; "authn" as restPath is served at
// "/halvoro/base/reflection/v1beta1/app_descriptor/authn".
template <typename Req, typename Resp>
codec::MethodDesc Const(const std::string& name, const std::string& restPath, Resp resp) {
  return codec::Unary<Req, Resp>(
      name, [resp](const core::RequestContextRef&, const Req*) -> errors::Result<Resp> { return resp; },
      codec::HTTPRule{"GET", kRESTBase + restPath, ""});
}

}  // namespace

errors::Result<rv::AppDescriptor> NewAppDescriptor(const std::vector<ServiceInfo>& services,
                                                   const AppReflectionConfig& cfg) {
  rv::AppDescriptor d;
  d.mutable_chain()->set_id(cfg.ChainID);
  d.mutable_configuration()->set_bech32_account_address_prefix(cfg.Bech32AccountAddressPrefix);
  // Without a registry the codec part stays unset, and this is not an error.
  if (cfg.InterfaceRegistry) {
    auto c = NewCodecDescriptor(*cfg.InterfaceRegistry);
    if (!c) return errors::Fail(errors::Wrap(c.error(), "unable to create codec descriptor"));
    *d.mutable_codec() = std::move(*c);
  }
  for (const ServiceInfo& s : services) {
    auto* q = d.mutable_query_services()->add_query_services();
    q->set_fullname(s.Name);
    q->set_is_module(false);
    // Unary methods come first, then streaming ones, with nothing in the entry to tell them apart.
    // Method "Echo" of service "testpb.Query" gets the path "/testpb.Query/Echo".
    for (const auto* group : {&s.UnaryMethods, &s.StreamMethods}) {
      for (const std::string& m : *group) {
        auto* qm = q->add_methods();
        qm->set_name(m);
        qm->set_full_query_path(fmt::format("/{}/{}", s.Name, m));
      }
    }
  }
  if (cfg.InterfaceRegistry) {
    auto t = NewTxDescriptor(*cfg.InterfaceRegistry);
    if (!t) return errors::Fail(errors::Wrap(t.error(), "unable to create deliver descriptor"));
    *d.mutable_tx() = std::move(*t);
  } else {
    // The transaction type is compiled in, so its name is known even without a registry; the
    // message list stays empty.
    d.mutable_tx()->set_fullname(halvoro::tx::v1beta1::Tx::descriptor()->full_name());
  }
  // The map is ordered by key, so the modes appear sorted by name, not by number.
  for (const auto& [name, number] : cfg.SigningModes) {
    auto* m = d.mutable_authn()->add_sign_modes();
    m->set_name(name);
    m->set_number(number);
  }
  return d;
}

errors::Error RegisterAppReflection(Server& server, const AppReflectionConfig& cfg) {
  // The service list is taken before this service is added, so the description leaves out the
  // reflection service itself. On failure the server is left as it was.
  auto d = NewAppDescriptor(server.Services(), cfg);
  if (!d) return d.error();
  rv::GetAuthnDescriptorResponse authn;
  *authn.mutable_authn() = d->authn();
  rv::GetChainDescriptorResponse chain;
  *chain.mutable_chain() = d->chain();
  rv::GetCodecDescriptorResponse cdc;
  *cdc.mutable_codec() = d->codec();
  rv::GetConfigurationDescriptorResponse conf;
  *conf.mutable_config() = d->configuration();
  rv::GetQueryServicesDescriptorResponse queries;
  *queries.mutable_queries() = d->query_services();
  rv::GetTxDescriptorResponse tx;
  *tx.mutable_tx() = d->tx();
  codec::ServiceDesc s;
  s.ServiceName = "halvoro.base.reflection.v2alpha1.ReflectionService";
  s.Metadata = "halvoro/base/reflection/v2alpha1/reflection.proto";
  // The REST ending is not always the method's subject in lower case: the transaction descriptor
  // is served under "tx_descriptor".
  s.Methods = {
      Const<rv::GetAuthnDescriptorRequest>("GetAuthnDescriptor", "authn", authn),
      Const<rv::GetChainDescriptorRequest>("GetChainDescriptor", "chain", chain),
      Const<rv::GetCodecDescriptorRequest>("GetCodecDescriptor", "codec", cdc),
      Const<rv::GetConfigurationDescriptorRequest>("GetConfigurationDescriptor", "configuration", conf),
      Const<rv::GetQueryServicesDescriptorRequest>("GetQueryServicesDescriptor", "query_services", queries),
      Const<rv::GetTxDescriptorRequest>("GetTxDescriptor", "tx_descriptor", tx),
  };
  server.RegisterService(s);
  return {};
}

}  // namespace framework::server::grpc
