// The bank's queries: checks and their order, statuses and texts, paging,
// and the service over grpc++ on a loopback port.
#include "framework/x/bank/keeper/grpc_query.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <future>

#include "framework/baseapp/grpcrouter.h"
#include "framework/errors/status.h"
#include "framework/server/grpc/server.h"
#include "framework/x/bank/keeper/testutil_test.h"

namespace framework::x::bank::keeper {
namespace {

using namespace testutil;  // NOLINT
namespace ft = ::framework::types;

struct QueryFixture : Fixture {
  // Built after the Fixture base, so keeper already exists. The server holds a copy, yet sees what
  // the tests write through f.keeper, because both work on the same store.
  QueryServer server{keeper};
  // Makes a new context object from ctx at the time of the call, in the shared form the query
  // methods take.
  core::RequestContextRef Call() const { return std::make_shared<ft::Context>(ctx); }
};

// Compares code and text exactly. ASSERT_TRUE returns from this helper alone, so the calling test
// goes on after a missing error.
void ExpectStatus(const errors::Error& err, uint32_t code, const std::string& msg) {
  ASSERT_TRUE(err) << "no error, want " << msg;
  auto st = errors::GRPCStatusOf(err);
  EXPECT_EQ(st.code, code) << st.message;
  EXPECT_EQ(st.message, msg);
}

// Just enough metadata for the lookups: one unit under the base name. The display name has no unit
// of its own, which does not matter here because the queries read only the display field.
Metadata QueryMeta(const std::string& base, const std::string& display) {
  Metadata m;
  m.set_base(base);
  m.set_display(display);
  m.set_name(base);
  m.set_symbol("S");
  m.add_denom_units()->set_denom(base);
  return m;
}

// Sends requests with two faults at once, since only then does the order of the checks show in the
// answer.
TEST(BankQuery, ChecksInTheirOrder) {
  QueryFixture f;
  const std::string bad = "halvoro1bad";
  {
    bq::QueryBalanceRequest r;
    r.set_address(bad);
    r.set_denom("1x");
    // Code 3 is gRPC's INVALID_ARGUMENT.
    ExpectStatus(f.server.Balance(f.Call(), &r).error(), 3, "invalid denom: 1x");  // denomination first
    r.set_denom("stake");
    auto got = f.server.Balance(f.Call(), &r);
    ASSERT_FALSE(got);
    // rfind with position 0 tests for a prefix; the codec's own wording behind it is left open.
    EXPECT_EQ(errors::GRPCStatusOf(got.error()).message.rfind("invalid address: ", 0), 0u);
  }
  {
    bq::QuerySpendableBalanceByDenomRequest r;
    r.set_address(bad);
    r.set_denom("1x");
    auto got = f.server.SpendableBalanceByDenom(f.Call(), &r);  // address first
    ASSERT_FALSE(got);
    EXPECT_EQ(errors::GRPCStatusOf(got.error()).message.rfind("invalid address: ", 0), 0u);
    // With a good address the same request gets past the first check and reaches the denomination.
    r.set_address(Addr('\x01').String());
    ExpectStatus(f.server.SpendableBalanceByDenom(f.Call(), &r).error(), 3, "invalid denom: 1x");
  }
  // Every method but TotalSupply refuses an absent request.
  const auto c = f.Call();
  std::vector<errors::Error> empties = {
      f.server.Balance(c, nullptr).error(),          f.server.AllBalances(c, nullptr).error(),
      f.server.SpendableBalances(c, nullptr).error(), f.server.SpendableBalanceByDenom(c, nullptr).error(),
      f.server.SupplyOf(c, nullptr).error(),         f.server.Params(c, nullptr).error(),
      f.server.DenomsMetadata(c, nullptr).error(),   f.server.DenomMetadata(c, nullptr).error(),
      f.server.DenomMetadataByQueryString(c, nullptr).error(), f.server.DenomOwners(c, nullptr).error(),
      f.server.DenomOwnersByQuery(c, nullptr).error(), f.server.SendEnabled(c, nullptr).error(),
  };
  for (const auto& e : empties) ExpectStatus(e, 3, "empty request");
  // Writes a supply entry directly, without any balance behind it, which is enough for
  // TotalSupply.
  f.keeper.setSupply(f.ctx, NewInt64Coin("stake", 7));
  auto supply = f.server.TotalSupply(c, nullptr);
  ASSERT_TRUE(supply);
  ASSERT_EQ(supply->supply_size(), 1);
  // Without a request the page uses the defaults, and these include counting the total.
  EXPECT_EQ(supply->pagination().total(), 1u);
}

TEST(BankQuery, BalancesSupplyAndMetadata) {
  QueryFixture f;
  const AccAddress a = Addr('\x01');
  f.Fund(a, Coins{NewInt64Coin("ustake", 5), NewInt64Coin("zzz", 1)});
  f.keeper.SetDenomMetaData(f.ctx, QueryMeta("ustake", "stake"));

  bq::QueryBalanceRequest b;
  b.set_address(a.String());
  // A well-formed denomination the account does not hold, so the query must answer zero and not an
  // error.
  b.set_denom("none");
  auto bal = f.server.Balance(f.Call(), &b);
  ASSERT_TRUE(bal);
  EXPECT_EQ(bal->balance().denom(), "none");
  EXPECT_EQ(bal->balance().amount(), "0");

  bq::QueryAllBalancesRequest all;
  all.set_address(a.String());
  auto plain = f.server.AllBalances(f.Call(), &all);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->balances_size(), 2);
  EXPECT_EQ(plain->balances(0).denom(), "ustake");
  EXPECT_EQ(plain->pagination().total(), 2u);  // no page request: defaults with a total
  // The same request again with only this flag changed, so any difference in the answer comes from
  // resolving. "zzz" has no metadata and keeps its name.
  all.set_resolve_denom(true);
  auto resolved = f.server.AllBalances(f.Call(), &all);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->balances(0).denom(), "stake");  // the display name, the amount not converted
  EXPECT_EQ(resolved->balances(0).amount(), "5");
  EXPECT_EQ(resolved->balances(1).denom(), "zzz");

  bq::QuerySupplyOfRequest so;
  so.set_denom("unknown");
  auto sup = f.server.SupplyOf(f.Call(), &so);
  ASSERT_TRUE(sup);
  EXPECT_EQ(sup->amount().amount(), "0");
  EXPECT_EQ(sup->amount().denom(), "unknown");

  bq::QueryDenomMetadataRequest md;
  md.set_denom("ibc/ABC");
  // Code 5 is gRPC's NOT_FOUND. The slash is allowed in a denomination, so the check passes and
  // the lookup is what fails.
  ExpectStatus(f.server.DenomMetadata(f.Call(), &md).error(), 5, "client metadata for denom ibc/ABC");
  bq::QueryDenomMetadataByQueryStringRequest mq;
  mq.set_denom("ustake");
  auto byQuery = f.server.DenomMetadataByQueryString(f.Call(), &mq);
  ASSERT_TRUE(byQuery);
  EXPECT_EQ(byQuery->metadata().display(), "stake");

  // The raw store's pages: keys are the stored keys (the base names).
  f.keeper.SetDenomMetaData(f.ctx, QueryMeta("uaa", "aaa"));
  bq::QueryDenomsMetadataRequest dm;
  // With a limit of one and two entries, uaa and ustake, the first page holds uaa and its next_key
  // names ustake, the first entry not yet returned.
  dm.mutable_pagination()->set_limit(1);
  auto page = f.server.DenomsMetadata(f.Call(), &dm);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->metadatas_size(), 1);
  EXPECT_EQ(page->metadatas(0).base(), "uaa");
  EXPECT_EQ(page->pagination().next_key(), "ustake");
  *dm.mutable_pagination()->mutable_key() = page->pagination().next_key();
  // The walk starts at the given key and includes it, so ustake is neither skipped nor preceded by
  // uaa again.
  page = f.server.DenomsMetadata(f.Call(), &dm);
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->metadatas_size(), 1);
  EXPECT_EQ(page->metadatas(0).base(), "ustake");
  EXPECT_EQ(page->pagination().next_key(), "");
  // The key from the step before is still set, so the request now has both a key and an offset,
  // which paging refuses. DenomsMetadata answers this with code 13, INTERNAL.
  dm.mutable_pagination()->set_offset(1);
  ExpectStatus(f.server.DenomsMetadata(f.Call(), &dm).error(), 13,
               "invalid request, either offset or key is expected, got both");
}

TEST(BankQuery, SpendableBalancesOfALockedAccount) {
  QueryFixture f;
  const AccAddress a = Addr('\x07');
  // The account locks 10stake until Unix time 5000 but is funded with only 4stake below, so more
  // is locked than it holds.
  f.ak->Put(std::make_shared<LockedUntil>(a, 7, Coins{NewInt64Coin("stake", 10)}, ft::Time::Unix(5000, 0)));
  f.Fund(a, Coins{NewInt64Coin("atom", 3), NewInt64Coin("stake", 4)});
  bq::QuerySpendableBalancesRequest r;
  r.set_address(a.String());
  auto got = f.server.SpendableBalances(f.Call(), &r);
  ASSERT_TRUE(got);
  // Locked stake beyond the balance empties the whole spendable set; every
  // page denomination is still listed, at zero.
  ASSERT_EQ(got->balances_size(), 2);
  EXPECT_EQ(got->balances(0).denom(), "atom");
  // The atom is not locked, yet it is zero as well, because the lock empties the whole set and not
  // just the stake entry.
  EXPECT_EQ(got->balances(0).amount(), "0");
  EXPECT_EQ(got->balances(1).amount(), "0");
}

TEST(BankQuery, OwnersAndSendEnabled) {
  QueryFixture f;
  // Funded out of order, with each amount equal to the address byte, so an amount tells which
  // owner it belongs to and the answer's order can only come from the index.
  for (char c : {'\x03', '\x01', '\x02'}) f.Fund(Addr(c), Coins{NewInt64Coin("stake", c)});
  bq::QueryDenomOwnersRequest o;
  o.set_denom("stake");
  o.mutable_pagination()->set_limit(2);
  auto owners = f.server.DenomOwners(f.Call(), &o);
  ASSERT_TRUE(owners);
  ASSERT_EQ(owners->denom_owners_size(), 2);
  EXPECT_EQ(owners->denom_owners(0).address(), Addr('\x01').String());
  // The second owner in address order is the one made from byte 2, so its amount is 2.
  EXPECT_EQ(owners->denom_owners(1).balance().amount(), "2");
  // Two of three owners were returned, so a key for the third must be there.
  EXPECT_FALSE(owners->pagination().next_key().empty());
  bq::QueryDenomOwnersByQueryRequest oq;
  oq.set_denom("stake");
  *oq.mutable_pagination() = o.pagination();
  auto byQuery = f.server.DenomOwnersByQuery(f.Call(), &oq);
  ASSERT_TRUE(byQuery);
  // The two answers have different message types, so their encoded bytes are compared instead;
  // equal bytes mean the same owners and the same page response.
  EXPECT_EQ(byQuery->SerializeAsString(), owners->SerializeAsString());

  // One flag is stored as false on purpose: it must be told apart from zzz below, which has no
  // entry at all.
  f.keeper.SetSendEnabled(f.ctx, "bbb", false);
  f.keeper.SetSendEnabled(f.ctx, "aaa", true);
  bq::QuerySendEnabledRequest se;
  se.add_denoms("zzz");
  se.add_denoms("bbb");
  auto listed = f.server.SendEnabled(f.Call(), &se);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->send_enabled_size(), 1);
  EXPECT_EQ(listed->send_enabled(0).denom(), "bbb");
  EXPECT_FALSE(listed->send_enabled(0).enabled());
  // Looking up named denominations is not paged, so the field must be absent and not merely empty.
  EXPECT_FALSE(listed->has_pagination());
  // With the list cleared the same request switches to paging over all flags, now sorted as aaa,
  // bbb and with a total.
  se.clear_denoms();
  auto every = f.server.SendEnabled(f.Call(), &se);
  ASSERT_TRUE(every);
  ASSERT_EQ(every->send_enabled_size(), 2);
  EXPECT_EQ(every->send_enabled(0).denom(), "aaa");
  EXPECT_EQ(every->pagination().total(), 2u);
}

// The query service on a loopback port, called through a generic stub.
class Served {
 public:
  // The service is registered before the server starts. Port 0 lets the system pick a free port,
  // which Port() then reports to the channel.
  Served() {
    router->RegisterService(QueryServiceDesc(NewQueryServer(f.keeper)));
    // The callback copies f.ctx when the server asks for a context, not at start, so it reads the
    // fixture's context as it then stands.
    server = server::grpc::Server::Start(router, "127.0.0.1:0", [this]() -> errors::Result<core::RequestContextRef> {
               return core::RequestContextRef(std::make_shared<ft::Context>(f.ctx));
             }).value();
    channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(server->Port()), grpc::InsecureChannelCredentials());
    stub = std::make_unique<grpc::GenericStub>(channel);
  }
  template <typename Resp, typename Req>
  std::pair<grpc::Status, Resp> Call(const std::string& method, const Req& req) {
    const std::string bz = req.SerializeAsString();
    grpc::Slice slice(bz);
    grpc::ByteBuffer in(&slice, 1), out;
    // The call works on this frame's ctx, in, out and done, so the function must not return before
    // the callback has run.
    grpc::ClientContext ctx;
    std::promise<grpc::Status> done;
    stub->UnaryCall(&ctx, "/halvoro.bank.v1beta1.Query/" + method, grpc::StubOptions(), &in, &out,
                    [&](grpc::Status st) { done.set_value(st); });
    // Blocks until the callback delivers the status, which turns the asynchronous call into a
    // plain one for the tests.
    grpc::Status st = done.get_future().get();
    Resp resp;
    // The reply bytes are parsed only on success; after a failed call the caller gets the status
    // and a default-constructed message.
    if (st.ok()) {
      std::vector<grpc::Slice> slices;
      EXPECT_TRUE(out.Dump(&slices).ok());
      std::string got;
      // A reply may arrive in several slices, so they are joined before parsing.
      for (const auto& s : slices) got.append(reinterpret_cast<const char*>(s.begin()), s.size());
      EXPECT_TRUE(resp.ParseFromString(got));
    }
    return {st, resp};
  }

  // Members are destroyed in reverse order: stub and channel, then the server, then the router,
  // and the fixture last. The server's callback reads f.ctx, so f must stay first.
  Fixture f;
  std::shared_ptr<baseapp::GRPCQueryRouter> router = std::make_shared<baseapp::GRPCQueryRouter>(codec::ProtoCodec());
  std::unique_ptr<server::grpc::Server> server;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
};

TEST(BankQuery, AllBalancesPagesOverGrpc) {
  Served s;
  const AccAddress a = Addr('\x01');
  // Funded after the server has started, so the query must see state written since then.
  s.f.Fund(a, Coins{NewInt64Coin("aaa", 1), NewInt64Coin("bbb", 2), NewInt64Coin("ccc", 3)});
  bq::QueryAllBalancesRequest req;
  req.set_address(a.String());
  // Two of three balances fit, so the first page ends at bbb and ccc becomes the next key.
  req.mutable_pagination()->set_limit(2);
  auto [st, first] = s.Call<bq::QueryAllBalancesResponse>("AllBalances", req);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_EQ(first.balances_size(), 2);
  EXPECT_EQ(first.balances(1).denom(), "bbb");
  EXPECT_EQ(first.pagination().next_key(), "ccc");
  // The total stays 0 because this request has its own page settings and does not ask for a count;
  // without a page request one would be made.
  EXPECT_EQ(first.pagination().total(), 0u);

  *req.mutable_pagination()->mutable_key() = first.pagination().next_key();
  auto [st2, second] = s.Call<bq::QueryAllBalancesResponse>("AllBalances", req);
  ASSERT_TRUE(st2.ok()) << st2.error_message();
  ASSERT_EQ(second.balances_size(), 1);
  EXPECT_EQ(second.balances(0).denom(), "ccc");
  EXPECT_EQ(second.pagination().next_key(), "");

  // The key of the second page is still set, so key and offset now collide.
  req.mutable_pagination()->set_offset(1);
  auto [st3, none] = s.Call<bq::QueryAllBalancesResponse>("AllBalances", req);
  EXPECT_EQ(st3.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The same paging fault as in DenomsMetadata, but AllBalances reports it as INVALID_ARGUMENT
  // with the "paginate: " prefix, and both must survive the trip over gRPC.
  EXPECT_EQ(st3.error_message(), "paginate: invalid request, either offset or key is expected, got both");
}

}  // namespace
}  // namespace framework::x::bank::keeper
