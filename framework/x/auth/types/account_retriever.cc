#include "framework/x/auth/types/account_retriever.h"

#include <charconv>

#include "framework/codec/proto_codec.h"
#include "halvoro/auth/v1beta1/query.pb.h"

namespace framework::x::auth::types {

namespace authpb = halvoro::auth::v1beta1;

errors::Result<AccountWithHeight> AccountRetriever::GetAccountWithHeight(const client::Context& ctx,
                                                                         const AccAddress& addr) const {
  authpb::QueryAccountRequest req;
  req.set_address(addr.String());
  authpb::QueryAccountResponse resp;
  client::Metadata header;
  client::CallOptions opts;
  opts.Header = &header;
  if (auto err = ctx.Invoke(ctx.CallContext(), "/halvoro.auth.v1beta1.Query/Account", &req, &resp, opts)) {
    return errors::Fail(err);
  }
  const std::string name(client::GRPCBlockHeightHeader);
  const size_t n = header.count(name);
  if (n != 1) return errors::Fail(errors::Newf("unexpected '{}' header length; got {}, expected: {}", name, n, 1));
  const std::string& text = header.find(name)->second;
  int64_t height = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), height);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || text[0] == '+') {
    auto cause = errors::Newf("{} decimal integer \"{}\"",
                              ec == std::errc::result_out_of_range ? "out-of-range" : "invalid", text);
    return errors::Fail(errors::WithCause("failed to parse block height: " + cause.Message(), cause));
  }
  const auto* registry = ctx.InterfaceRegistry ? ctx.InterfaceRegistry.get() : ctx.Codec.InterfaceRegistry();
  if (registry == nullptr) return errors::Fail(errors::New("client context has no interface registry"));
  codec::types::Any any = codec::FromProtoAny(resp.account());
  std::shared_ptr<const codec::types::CachedValue> slot;
  if (auto err = registry->UnpackAny(any, AccountInterface(), &slot)) return errors::Fail(err);
  auto acc = std::dynamic_pointer_cast<const AccountI>(slot);
  if (!acc) return errors::Fail(errors::New("the answer holds no account"));
  return AccountWithHeight{acc->Clone(), height};
}

errors::Result<AccountPtr> AccountRetriever::GetAccount(const client::Context& ctx, const AccAddress& addr) const {
  auto r = GetAccountWithHeight(ctx, addr);
  if (!r) return errors::Fail(r.error());
  return std::move(r->Account);
}

errors::Error AccountRetriever::EnsureExists(const client::Context& ctx, const AccAddress& addr) const {
  auto r = GetAccount(ctx, addr);
  return r ? errors::Error() : r.error();
}

errors::Result<std::pair<uint64_t, uint64_t>> AccountRetriever::GetAccountNumberSequence(const client::Context& ctx,
                                                                                        const AccAddress& addr) const {
  auto r = GetAccount(ctx, addr);
  if (!r) return errors::Fail(r.error());
  return std::pair<uint64_t, uint64_t>((*r)->GetAccountNumber(), (*r)->GetSequence());
}

}  // namespace framework::x::auth::types
