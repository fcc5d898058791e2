/*
 * Tests the account query and message servers in three ways: by direct calls, through the message
 * router, and over a real gRPC connection on the loopback interface. The fixture builds a keeper
 * environment, and a test writes accounts or parameters to env.ctx, then queries with a Context
 * copied from it, which sees the same store. Errors are reduced to a code and a text, so that
 * status errors and plain errors can be compared in one table. HeaderServer puts the query router
 * behind a gRPC server with chosen height headers, which the account retriever then has to accept
 * or refuse.
 */
#include "framework/x/auth/keeper/grpc_query.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <vector>

#include "framework/baseapp/grpcrouter.h"
#include "framework/baseapp/msgservice_router.h"
#include "framework/client/grpc/conn.h"
#include "framework/errors/status.h"
#include "framework/types/address_hash.h"
#include "framework/types/errors.h"
#include "framework/types/msgservice/msgservice.h"
#include "framework/x/auth/keeper/testing_test.h"
#include "framework/x/auth/types/account_retriever.h"
#include "halvoro/auth/v1beta1/auth.pb.h"
#include "halvoro/auth/v1beta1/query.pb.h"
#include "halvoro/auth/v1beta1/tx.pb.h"
#include "olvenar/types/params.pb.h"

namespace framework::x::auth::keeper {
namespace {

using testing::Addr;

// A default Outcome, code 0 with empty text, stands for success in the tables below. A plain error
// also has code 0, so the text tells the two apart.
struct Outcome {
  uint32_t code = 0;  // gRPC status code; 0 for a plain error or none
  std::string text;   // the status message, or the plain error's text
};

// Looks for a StatusError in the error first. Without one it falls back to the full message, as
// for codec errors, which handlers pass through without a code.
Outcome Of(const errors::Error& err) {
  if (!err) return {};
  if (auto* s = errors::As<errors::StatusError>(err)) return {s->code(), s->message()};
  return {0, err.Message()};
}

class AuthQueries : public ::testing::Test {
 protected:
  // Makes a new Context for a call. It is a copy of env.ctx over the same store, so accounts set
  // through env.ctx before the call are visible to the query.
  core::RequestContextRef Ctx() const { return std::make_shared<sdk::Context>(env.ctx); }
  testing::KeeperEnv env;
  // Must be declared after env: members are initialized in declaration order, and this one takes
  // its keeper from env.
  QueryServer q{env.keeper};
};

// The three ways to look up one account: by address with the full record, by address with the
// common fields, and by number.
TEST_F(AuthQueries, AccountLookups) {
  auto acc = types::NewBaseAccount(Addr('a'), nullptr, 7, 2);
  env.keeper.SetAccount(env.ctx, acc);
  // Creates the mint account in env.ctx itself, not in a dropped branch, so that the AccountInfo
  // query at the end finds it stored.
  auto mod = env.keeper.GetModuleAccount(env.ctx, "mint");
  const std::string absent = Addr('z').String();
  authpb::QueryAccountRequest req;
  authpb::QueryAccountInfoRequest info;
  authpb::QueryAccountAddressByIDRequest by_id;
  // The call is held as a function, so that building the table runs no query. The requests are
  // filled in only when the loop reaches the row.
  struct Case {
    const char* name;
    std::function<errors::Error()> call;
    Outcome want;
  };
  auto account = [&](std::string a) {
    // The address is captured by value because the parameter is gone once this outer lambda
    // returns. The request is captured by reference and shared between rows.
    return [&, a] {
      req.set_address(a);
      auto r = q.Account(Ctx(), &req);
      // Turns a Result into a bare error, empty on success, so that found and refused lookups fit
      // the same table.
      return r ? errors::Error() : r.error();
    };
  };
  auto account_info = [&](std::string a) {
    return [&, a] {
      info.set_address(a);
      auto r = q.AccountInfo(Ctx(), &info);
      return r ? errors::Error() : r.error();
    };
  };
  auto address_by_id = [&](int64_t id, uint64_t account_id) {
    return [&, id, account_id] {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      // Both fields are written in each row, so a value left by an earlier row can't leak into the
      // next one.
      by_id.set_id(id);
#pragma GCC diagnostic pop
      by_id.set_account_id(account_id);
      auto r = q.AccountAddressByID(Ctx(), &by_id);
      return r ? errors::Error() : r.error();
    };
  };
  const Case cases[] = {
      {"Account: no request", [&] { return q.Account(Ctx(), nullptr).error(); }, {3, "empty request"}},
      {"Account: empty address", account(""), {3, "Address cannot be empty"}},
      {"Account: absent", account(absent), {5, "account " + absent + " not found"}},
      {"Account: upper-case text as sent", account([&] {
         // Bech32 text may be wholly upper case, so the codec decodes it and the lookup fails with
         // NotFound. The message must then show the upper-case text, not a newly encoded address.
         std::string s = absent;
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF.
         for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }()),
       {5, "account " + [&] {
          std::string s = absent;
          for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          return s;
        }() + " not found"}},
      {"Account: validator prefix", account(sdk::ValAddress(core::Bytes(20, 'a')).String()),
       {0, "hrp does not match bech32 prefix: expected 'halvoro' got 'halvorovaloper': internal logic error"}},
      {"Account: found", account(Addr('a').String()), {}},
      {"AccountInfo: empty address", account_info(""), {3, "address cannot be empty"}},
      {"AccountInfo: absent", account_info(absent), {5, "account " + absent + " not found"}},
      {"ByID: id 5", address_by_id(5, 0), {3, "requesting with id isn't supported, try to request using account-id"}},
      {"ByID: unknown", address_by_id(0, 99), {5, "account address not found with account number 99"}},
      {"ByID: found", address_by_id(0, 7), {}},
  };
  for (const auto& c : cases) {
    Outcome got = Of(c.call());
    EXPECT_EQ(got.code, c.want.code) << c.name;
    EXPECT_EQ(got.text, c.want.text) << c.name;
  }
  // The id field is still 0 from the last table row, so this request passes the check on the
  // deprecated field.
  by_id.set_account_id(7);
  EXPECT_EQ(q.AccountAddressByID(Ctx(), &by_id)->account_address(), Addr('a').String());
  req.set_address(Addr('a').String());
  // The type URL names the concrete message, which shows that Account packs the record itself.
  EXPECT_EQ(q.Account(Ctx(), &req)->account().type_url(), "/halvoro.auth.v1beta1.BaseAccount");
  // AccountInfo of a module account: a base account, the text as sent.
  info.set_address(mod->GetAddress().String());
  auto i = q.AccountInfo(Ctx(), &info);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->info().address(), mod->GetAddress().String());
  // The module account has no key, so the field must be absent and not merely empty.
  EXPECT_FALSE(i->info().has_pub_key());
  EXPECT_EQ(i->info().account_number(), mod->GetAccountNumber());
}

// Reads three accounts in pages of two and follows next_key from the first page to the second.
TEST_F(AuthQueries, AccountsPageInAddressOrder) {
  // Stored out of order on purpose, so that sorted results can't come from insertion order. The
  // account numbers encode the letter: 'a' is 97 and gives 107, 'b' gives 108, 'c' gives 109.
  for (char c : {'c', 'a', 'b'}) env.keeper.SetAccount(env.ctx, types::NewBaseAccount(Addr(c), nullptr, 10 + c, 0));
  EXPECT_EQ(Of(q.Accounts(Ctx(), nullptr).error()).text, "empty request");
  authpb::QueryAccountsRequest req;
  req.mutable_pagination()->set_limit(2);
  req.mutable_pagination()->set_count_total(true);
  auto first = q.Accounts(Ctx(), &req);
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->accounts_size(), 2);
  // Parses the value bytes directly as a BaseAccount and returns its number, which identifies the
  // account by the letter it was made from.
  auto number = [](const google::protobuf::Any& a) {
    halvoro::auth::v1beta1::BaseAccount b;
    EXPECT_TRUE(b.ParseFromString(a.value()));
    return b.account_number();
  };
  EXPECT_EQ(number(first->accounts(0)), 10u + 'a');
  EXPECT_EQ(number(first->accounts(1)), 10u + 'b');
  // The total counts the whole collection, 3, not the 2 accounts on this page.
  EXPECT_EQ(first->pagination().total(), 3u);
  // The next key is the address of the first account not returned. With a and b on the page, that
  // is c.
  EXPECT_EQ(first->pagination().next_key(), Addr('c').Bytes());
  // Reading resumes at the key and includes it, so c is neither skipped nor returned twice.
  req.mutable_pagination()->set_key(first->pagination().next_key());
  req.mutable_pagination()->set_count_total(false);
  auto second = q.Accounts(Ctx(), &req);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->accounts_size(), 1);
  EXPECT_EQ(number(second->accounts(0)), 10u + 'c');
  // An empty next key marks the last page; a client that loops over pages stops on it.
  EXPECT_TRUE(second->pagination().next_key().empty());
  // The key from the second request is still set, so adding an offset gives both starting points
  // at once, which the paginator refuses.
  req.mutable_pagination()->set_offset(1);
  EXPECT_EQ(q.Accounts(Ctx(), &req).error().Message(), "invalid request, either offset or key is expected, got both");
}

TEST_F(AuthQueries, ModuleAccountsAndAddressForms) {
  // A fresh chain: one account per table row, by name, none of them stored.
  authpb::QueryModuleAccountsRequest all;
  // The second round repeats the first on a new branch. It would go wrong if the first query had
  // left accounts behind in env.ctx.
  for (int round = 0; round < 2; ++round) {
    // Takes a branch of the store without calling its write function, so accounts created by the
    // query vanish with it.
    auto [branch, write] = env.ctx.CacheContext();
    (void)write;  // the query's branch is dropped
    auto r = q.ModuleAccounts(std::make_shared<sdk::Context>(branch), &all);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->accounts_size(), 3);
    std::vector<std::string> names;
    for (const auto& a : r->accounts()) {
      authpb::ModuleAccount m;
      ASSERT_TRUE(m.ParseFromString(a.value()));
      names.push_back(m.name());
    }
    // Compares the names in order, so this checks the ascending order of the permission table as
    // well as its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"bonded", "fee_collector", "mint"}));
    // Looks in env.ctx, outside the branch: the query returned a mint account, but none was stored
    // there.
    EXPECT_FALSE(env.keeper.HasAccount(env.ctx, AccAddress(::framework::types::Module("mint"))));
  }
  authpb::QueryModuleAccountByNameRequest by_name;
  by_name.set_name("");
  EXPECT_EQ(Of(q.ModuleAccountByName(Ctx(), &by_name).error()).text, "module name is empty");
  // Outside the table even with an account at that name's address.
  env.keeper.SetAccount(env.ctx, types::NewEmptyModuleAccount("gov"));
  by_name.set_name("gov");
  auto missing = Of(q.ModuleAccountByName(Ctx(), &by_name).error());
  // Code 5 is gRPC NotFound, and the table above uses 3 for InvalidArgument.
  EXPECT_EQ(missing.code, 5u);
  EXPECT_EQ(missing.text, "account gov not found");

  authpb::AddressStringToBytesRequest s2b;
  // Two spaces are not an empty string, so this row passes only if the handler checks for blank
  // text.
  s2b.set_address_string("  ");
  auto blank = Of(q.AddressStringToBytes(Ctx(), &s2b).error());
  // Code 0 together with a text shows that this is a plain error, not a gRPC status.
  EXPECT_EQ(blank.code, 0u);
  EXPECT_EQ(blank.text, "empty address string is not allowed");
  s2b.set_address_string(Addr('q').String());
  EXPECT_EQ(q.AddressStringToBytes(Ctx(), &s2b)->address_bytes(), Addr('q').Bytes());
  authpb::AddressBytesToStringRequest b2s;
  EXPECT_EQ(Of(q.AddressBytesToString(Ctx(), &b2s).error()).text, "empty address bytes is not allowed");
  b2s.set_address_bytes(Addr('q').Bytes());
  EXPECT_EQ(q.AddressBytesToString(Ctx(), &b2s)->address_string(), Addr('q').String());
  EXPECT_EQ(Of(q.AddressBytesToString(Ctx(), nullptr).error()).text, "empty request");

  authpb::Bech32PrefixRequest pre;
  EXPECT_EQ(q.Bech32Prefix(Ctx(), &pre)->bech32_prefix(), "halvoro");
  // The codec still encodes with "halvoro", so the answer below must come from the prefix given to
  // the keeper, not from the codec.
  AccountKeeper unprefixed(codec::ProtoCodec(env.registry), runtime::services::NewKVStoreService(env.key),
                           types::ProtoBaseAccount, {}, std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro"), "",
                           testing::kAuthority);
  EXPECT_EQ(QueryServer(unprefixed).Bech32Prefix(Ctx(), &pre)->bech32_prefix(), "bech32 is not used on this chain");
}

// Follows the parameters from never set, through refused updates, to an accepted one, then changes
// who may update them.
TEST_F(AuthQueries, ParamsAndUpdates) {
  // The authority decodes to the gov module's address: sha256("gov") cut to
  // 20 bytes, computed with Python's hashlib.
  auto gov = x::auth::tx::Bech32AddressCodec("halvoro").StringToBytes(testing::kAuthority);
  ASSERT_TRUE(gov) << gov.error().Message();
  EXPECT_EQ(core::HexLower(*gov), "7b5fe22b5446f7c62ea27b8bd71cef94e03f3df2");
  authpb::QueryParamsRequest pr;
  EXPECT_EQ(q.Params(Ctx(), &pr)->params().tx_sig_limit(), 0u);  // never set: zeros
  // SetParams returns an error object, so ASSERT_FALSE means that it succeeded. The defaults give
  // the later "unchanged" check something to compare with.
  ASSERT_FALSE(env.keeper.SetParams(env.ctx, types::DefaultParams()));
  MsgServer m(env.keeper);
  authpb::MsgUpdateParams msg;
  types::ParamsToProto(types::NewParams(1, 2, 3, 4, 5, 6), msg.mutable_params());
  msg.set_authority(Addr('x').String());
  auto other = m.UpdateParams(Ctx(), &msg);
  ASSERT_FALSE(other);
  // Checks the wrapped sentinel, which callers can match on, apart from the exact text tested
  // next.
  EXPECT_TRUE(errors::Is(other.error(), ::framework::types::ErrUnauthorized));
  EXPECT_EQ(other.error().Message(),
            std::string("invalid authority: expected ") + testing::kAuthority + ", got " + Addr('x').String() +
                ": unauthorized");
  msg.set_authority(testing::kAuthority);
  // With the right authority the update gets past the first check, so the refusal now comes from
  // Validate.
  msg.mutable_params()->set_tx_sig_limit(0);
  EXPECT_EQ(m.UpdateParams(Ctx(), &msg).error().Message(), "invalid tx signature limit: 0");
  EXPECT_EQ(env.keeper.GetParams(env.ctx), types::DefaultParams());  // unchanged
  // The signature limit is the second of the six values, so setting it back to 2 restores the set
  // 1 to 6 compared below.
  msg.mutable_params()->set_tx_sig_limit(2);
  ASSERT_TRUE(m.UpdateParams(Ctx(), &msg));
  EXPECT_EQ(env.keeper.GetParams(env.ctx), types::NewParams(1, 2, 3, 4, 5, 6));
  // The consensus parameters' authority takes precedence when set.
  olvenar::types::ConsensusParams cp;
  cp.mutable_authority()->set_authority(Addr('g').String());
  auto gov_ctx = std::make_shared<sdk::Context>(env.ctx.WithConsensusParams(cp));
  // The message still names the keeper's authority, which was accepted a moment ago. Once the
  // consensus parameters name another address, it no longer counts.
  EXPECT_FALSE(m.UpdateParams(gov_ctx, &msg));
  msg.set_authority(Addr('g').String());
  EXPECT_TRUE(m.UpdateParams(gov_ctx, &msg));
}

TEST_F(AuthQueries, UpdateParamsThroughTheMessageRouter) {
  // The engine's message router resolves the request by its type URL in the
  // registry and runs it on the transaction's Context, with the annotation
  // checks of message services passing.
  ::framework::types::msgservice::RegisterMsgServiceDesc(*env.registry, MsgServiceDesc(std::make_shared<const MsgServer>(env.keeper)));
  baseapp::MsgServiceRouter router;
  router.SetInterfaceRegistry(env.registry);
  router.RegisterService(MsgServiceDesc(std::make_shared<const MsgServer>(env.keeper)));
  authpb::MsgUpdateParams msg;
  types::ParamsToProto(types::NewParams(9, 8, 7, 6, 5, 4), msg.mutable_params());
  const baseapp::MsgServiceHandler* h = router.HandlerByTypeURL("/halvoro.auth.v1beta1.MsgUpdateParams");
  ASSERT_NE(h, nullptr);
  // Looking up by type URL and by message must give the same handler object, not two equal
  // registrations.
  EXPECT_EQ(h, router.Handler(msg));
  // A new event manager starts empty, so an event found in the result could only come from this
  // call.
  const sdk::Context tx = env.ctx.WithEventManager(std::make_shared<sdk::EventManager>());
  msg.set_authority(Addr('x').String());
  auto refused = (*h)(tx, msg);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), ::framework::types::ErrUnauthorized));
  // The limit is still zero after the refusal, so the handler stopped before it wrote to the
  // store.
  EXPECT_EQ(env.keeper.GetParams(env.ctx).TxSigLimit, 0u);  // never set
  msg.set_authority(testing::kAuthority);
  auto done = (*h)(tx, msg);
  ASSERT_TRUE(done) << done.error().Message();
  ASSERT_EQ(done->MsgResponses.size(), 1u);
  // The response travels as an Any in MsgResponses, so its type URL is what tells a client how to
  // decode it.
  EXPECT_EQ(done->MsgResponses[0].TypeUrl, "/halvoro.auth.v1beta1.MsgUpdateParamsResponse");
  EXPECT_TRUE(done->Data.empty());
  EXPECT_TRUE(done->Events.empty());  // no event of its own
  EXPECT_EQ(env.keeper.GetParams(env.ctx), types::NewParams(9, 8, 7, 6, 5, 4));
}

// A loopback server for the Account query that sends the block-height
// header (or not) beside the answer.
class HeaderServer {
 public:
  HeaderServer(std::shared_ptr<const baseapp::GRPCQueryRouter> router, core::RequestContextRef ctx,
               std::vector<std::string> heights)
      : service_(std::move(router), std::move(ctx), std::move(heights)) {
    grpc::ServerBuilder b;
    // Port 0 lets the system pick a free port, which avoids clashes between test runs. The number
    // is written to port_ when the server starts, so Target is useful only after that.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterCallbackGenericService(&service_);
    server_ = b.BuildAndStart();
  }
  // Shutdown waits for running calls to finish. Their reactors refer to members of service_, so it
  // has to complete before those members are destroyed.
  ~HeaderServer() { server_->Shutdown(); }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Handles one call: reads the request, runs the router's handler on its bytes, then sends the
  // headers and the answer. It refers to the service's members without owning them.
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(grpc::GenericCallbackServerContext* ctx, const baseapp::GRPCQueryRouter& router,
            const core::RequestContextRef& call, const std::vector<std::string>& heights)
        : ctx_(ctx), router_(router), call_(call), heights_(heights) {
      // Starts the read right away; the result arrives later in OnReadDone.
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      std::vector<grpc::Slice> slices;
      core::Bytes in;
      if (ok && request_.Dump(&slices).ok()) {
        // A ByteBuffer may hold the message in several slices, so they are joined into one string
        // before decoding.
        for (const auto& s : slices) in.append(reinterpret_cast<const char*>(s.begin()), s.size());
      }
      const baseapp::MethodDesc* m = router_.Method(ctx_->method());
      // An unknown method has no handler to call, so a placeholder error takes the path of a
      // failed query below.
      auto answer = m ? m->Handler(call_, in, router_.Codec()) : errors::Result<core::Bytes>(errors::Fail(errors::New("?")));
      // Headers go out with the first write or with the final status, so they must be added before
      // either. The list sets their number: none, one or two entries under the same key.
      for (const auto& h : heights_) ctx_->AddInitialMetadata("x-halvoro-block-height", h);
      if (!answer) {
        // Reports NOT_FOUND whatever the error was, but keeps its message, which is what the
        // retriever test checks.
        Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, errors::GRPCStatusOf(answer.error()).message));
        return;
      }
      grpc::Slice slice(*answer);
      // The buffer is a member because the write runs after this function returns and the bytes
      // must live until it ends.
      response_ = grpc::ByteBuffer(&slice, 1);
      StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
    }
    // OnDone is the last callback gRPC makes on a reactor, so the object can free itself here. It
    // must have been created with new.
    void OnDone() override { delete this; }

   private:
    grpc::GenericCallbackServerContext* ctx_;
    const baseapp::GRPCQueryRouter& router_;
    const core::RequestContextRef& call_;
    const std::vector<std::string>& heights_;
    grpc::ByteBuffer request_, response_;
  };
  class Service final : public grpc::CallbackGenericService {
   public:
    Service(std::shared_ptr<const baseapp::GRPCQueryRouter> r, core::RequestContextRef c, std::vector<std::string> h)
        : router_(std::move(r)), call_(std::move(c)), heights_(std::move(h)) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
      // Ownership passes to the reactor itself, which is deleted in OnDone.
      return new Reactor(ctx, *router_, call_, heights_);
    }

   private:
    std::shared_ptr<const baseapp::GRPCQueryRouter> router_;
    core::RequestContextRef call_;
    std::vector<std::string> heights_;
  };
  Service service_;
  int port_ = 0;
  // Declared last, so it is destroyed before the service it has registered.
  std::unique_ptr<grpc::Server> server_;
};

// Runs the retriever against HeaderServer, first with one valid height header, then with header
// lists it must refuse.
TEST_F(AuthQueries, RetrieverOverGRPC) {
  env.keeper.SetAccount(env.ctx, types::NewBaseAccount(Addr('r'), nullptr, 41, 6));
  codec::ProtoCodec cdc(env.registry);
  auto router = std::make_shared<baseapp::GRPCQueryRouter>(cdc);
  router->RegisterService(QueryServiceDesc(std::make_shared<const QueryServer>(env.keeper)));
  types::AccountRetriever retriever;
  // Builds a client context connected to the given server. The server must outlive the calls made
  // with it.
  auto client_for = [&](const HeaderServer& s) {
    client::Context c;
    c.Codec = cdc;
    c.InterfaceRegistry = env.registry;
    c.GRPCClient = client::grpc::DialInsecure(s.Target(), cdc);
    return c;
  };
  {
    // The inner block limits the server's lifetime, so it shuts down before the table below starts
    // its own servers.
    HeaderServer s(router, Ctx(), {"17"});
    auto got = retriever.GetAccountWithHeight(client_for(s), Addr('r'));
    ASSERT_TRUE(got) << got.error().Message();
    // The height comes from the header, not from the account record, so "17" must be parsed to the
    // number 17.
    EXPECT_EQ(got->Height, 17);
    EXPECT_EQ(got->Account->GetAccountNumber(), 41u);
    EXPECT_EQ(got->Account->GetSequence(), 6u);
    EXPECT_EQ(*retriever.GetAccountNumberSequence(client_for(s), Addr('r')), std::make_pair(uint64_t{41}, uint64_t{6}));
    auto absent = retriever.EnsureExists(client_for(s), Addr('n'));
    // Searches for the text instead of comparing it whole, since the client side may add to the
    // server's message.
    EXPECT_NE(absent.Message().find("account " + Addr('n').String() + " not found"), std::string::npos);
  }
  struct Case {
    std::vector<std::string> heights;
    std::string want;
  };
  const Case cases[] = {
      {{}, "unexpected 'x-halvoro-block-height' header length; got 0, expected: 1"},
      {{"1", "2"}, "unexpected 'x-halvoro-block-height' header length; got 2, expected: 1"},
      {{"x1"}, "failed to parse block height: invalid decimal integer \"x1\""},
  };
  for (const auto& c : cases) {
    HeaderServer s(router, Ctx(), c.heights);
    // The account exists and the query succeeds on the server, so the error can only come from
    // reading the headers.
    EXPECT_EQ(retriever.GetAccountWithHeight(client_for(s), Addr('r')).error().Message(), c.want);
  }
  // No client is set on this context. The null request is reported anyway, so that check doesn't
  // need a connection.
  client::Context offline;
  EXPECT_EQ(offline.Invoke(nullptr, "/x", nullptr, nullptr, {}).Message(), "request cannot be nil: invalid request");
}

}  // namespace
}  // namespace framework::x::auth::keeper
