// The two reflection services of the node's gRPC server, over the
// assembled application.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/wait_test.h"
#include "framework/server/grpc/reflection.h"
#include "framework/server/node_testutil_test.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"
#include "halvoro/base/reflection/v2alpha1/reflection.pb.h"

namespace framework::server {
namespace {

namespace rpb = ::grpc::reflection::v1alpha;
namespace rv = ::halvoro::base::reflection::v2alpha1;
namespace pb = ::google::protobuf;
using testing::NodeApp;
using testing::TaskThreads;

constexpr char kBankQueryFile[] = "halvoro/bank/v1beta1/query.proto";

// The file and everything it imports, by name (protobuf's own pool).
std::set<std::string> Closure(const std::string& file) {
  std::set<std::string> out;
  // An unknown name gives a null pointer here, which the loop skips, so the result is then empty.
  std::vector<const pb::FileDescriptor*> todo{pb::DescriptorPool::generated_pool()->FindFileByName(file)};
  while (!todo.empty()) {
    const pb::FileDescriptor* f = todo.back();
    todo.pop_back();
    // insert() reports whether the name is new. Skipping known names visits a file imported along
    // several paths once.
    if (f == nullptr || !out.insert(f->name()).second) continue;
    for (int i = 0; i < f->dependency_count(); ++i) todo.push_back(f->dependency(i));
  }
  return out;
}

// Holds a node application, the gRPC server built over it and a reflection service of its own,
// which most tests call through stream objects without a network connection.
class ServerReflection : public ::testing::Test {
 protected:
  ServerReflection() : node_(1) {
    // As the start command does before the server is built.
    node_.App->Runtime().RegisterTxService(node_.ClientContext());
    config::GRPCConfig cfg;
    auto built = NewGRPCServerAndContext(node_.ClientContext(), node_.Base(), cfg, core::NewNopLogger());
    // Thrown because googletest's fatal assertions cannot be used in a constructor.
    if (!built) throw errors::Panic(built.error());
    server_ = built->Server;
    reflection_ = std::make_unique<grpc::ServerReflection>(*server_, node_.App->InterfaceRegistry());
  }

  // One request through a stream: its response, or the error that ends it.
  static errors::Result<rpb::ServerReflectionResponse> Ask(grpc::StreamSession& stream,
                                                           const rpb::ServerReflectionRequest& req) {
    // A stream takes and returns serialized messages. A failed result here means the stream has
    // ended; a lookup that finds nothing is a normal response carrying error_response, so callers
    // have to check both levels.
    auto bz = stream(req.SerializeAsString());
    if (!bz) return errors::Fail(bz.error());
    rpb::ServerReflectionResponse resp;
    if (!resp.ParseFromString(*bz)) return errors::Fail(errors::New("unreadable response"));
    return resp;
  }
  static std::vector<std::string> FileNames(const rpb::ServerReflectionResponse& resp) {
    std::vector<std::string> out;
    // For a response of another kind, such as an error answer, the accessor gives an empty default
    // message, so the list is empty. Names keep the order sent, which the tests rely on: the
    // requested file comes first.
    for (const auto& bz : resp.file_descriptor_response().file_descriptor_proto()) {
      pb::FileDescriptorProto f;
      EXPECT_TRUE(f.ParseFromString(bz));
      out.push_back(f.name());
    }
    return out;
  }
  static rpb::ServerReflectionRequest Symbol(const std::string& s) {
    rpb::ServerReflectionRequest r;
    r.set_host("h");
    r.set_file_containing_symbol(s);
    return r;
  }

  // Members are destroyed in reverse order, so the reflection service goes before the server it
  // was built from, and both before the node.
  NodeApp node_;
  std::shared_ptr<grpc::Server> server_;
  std::unique_ptr<grpc::ServerReflection> reflection_;
};

TEST_F(ServerReflection, ListsEveryServiceSorted) {
  auto stream = reflection_->NewStream();
  rpb::ServerReflectionRequest req;
  req.set_host("node");
  // Calling the setter selects the kind of request whatever the text; without it the request would
  // have no kind and end the stream.
  req.set_list_services("");
  auto resp = Ask(stream, req);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->valid_host(), "node");
  EXPECT_EQ(resp->original_request().SerializeAsString(), req.SerializeAsString());
  std::vector<std::string> names;
  for (const auto& s : resp->list_services_response().service()) names.push_back(s.name());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* want : {"grpc.reflection.v1alpha.ServerReflection",
                           "halvoro.base.reflection.v2alpha1.ReflectionService", "halvoro.bank.v1beta1.Query"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

TEST_F(ServerReflection, DependenciesOncePerStreamTheFileEveryTime) {
  auto stream = reflection_->NewStream();
  // The symbol is a field, and the answer is the file that declares its message. That file comes
  // first, followed by its imports, direct and indirect.
  auto first = Ask(stream, Symbol("halvoro.bank.v1beta1.QueryBalanceRequest.address"));
  ASSERT_TRUE(first.has_value());
  const auto names = FileNames(*first);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], kBankQueryFile);
  // Sets ignore order and repeats, so this proves that nothing is missing or extra, and the size
  // comparison below proves that nothing came twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), Closure(kBankQueryFile));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());  // each once

  // A method of the same file: what was already sent is remembered by the stream, so the imports
  // are left out, but the requested file is repeated.
  auto again = Ask(stream, Symbol("halvoro.bank.v1beta1.Query.Balance"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(FileNames(*again), std::vector<std::string>{kBankQueryFile});

  // A new stream sends them again.
  auto fresh = reflection_->NewStream();
  auto third = Ask(fresh, Symbol("halvoro.bank.v1beta1.QueryBalanceRequest"));
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(FileNames(*third).size(), names.size());
}

TEST_F(ServerReflection, LookupCasesTable) {
  struct Case {
    std::string name;
    rpb::ServerReflectionRequest req;
    std::string firstFile;  // empty: an error answer
    std::string error;
  };
  auto byFile = [](const std::string& f) {
    rpb::ServerReflectionRequest r;
    r.set_file_by_filename(f);
    return r;
  };
  auto ext = [](const std::string& type, int n) {
    rpb::ServerReflectionRequest r;
    r.mutable_file_containing_extension()->set_containing_type(type);
    r.mutable_file_containing_extension()->set_extension_number(n);
    return r;
  };
  // The rows mark which names resolve. A message outside the services' files is found, but not a
  // field inside it, whereas the test above finds a field of QueryBalanceRequest, in a service's
  // file. An enum value is found under its enum's name, OrderBy.ORDER_BY_ASC, and not beside it,
  // although protobuf itself scopes enum values beside their enum.
  const std::vector<Case> cases = {
      {"a file by name", byFile(kBankQueryFile), kBankQueryFile, ""},
      {"a file nobody holds", byFile("no/such.proto"), "", "unknown file: no/such.proto"},
      {"a message outside the services' files", Symbol("halvoro.bank.v1beta1.MsgSend"), "halvoro/bank/v1beta1/tx.proto",
       ""},
      {"a field of such a message", Symbol("halvoro.bank.v1beta1.MsgSend.from_address"), "",
       "unknown symbol: halvoro.bank.v1beta1.MsgSend.from_address"},
      {"an enum value under its enum", Symbol("halvoro.tx.v1beta1.OrderBy.ORDER_BY_ASC"),
       "halvoro/tx/v1beta1/service.proto", ""},
      {"an enum value beside its enum", Symbol("halvoro.tx.v1beta1.ORDER_BY_ASC"), "",
       "unknown symbol: halvoro.tx.v1beta1.ORDER_BY_ASC"},
      {"an extension of a descriptor option", ext("google.protobuf.MessageOptions", 11110001), "lodex/lodex.proto", ""},
      {"an extension of an unknown type", ext("no.Such", 1), "", "unknown type: \"no.Such\""},
      {"no extension of that number", ext("halvoro.bank.v1beta1.MsgSend", 7), "",
       "failed to find registered extension for extension number 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stream for each row, so files sent for one row cannot shorten the answer to the next.
    auto stream = reflection_->NewStream();
    auto resp = Ask(stream, c.req);
    ASSERT_TRUE(resp.has_value()) << resp.error().Message();
    if (!c.firstFile.empty()) {
      auto names = FileNames(*resp);
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names[0], c.firstFile);
    } else {
      // 5 is gRPC's NOT_FOUND.
      EXPECT_EQ(resp->error_response().error_code(), 5);
      EXPECT_EQ(resp->error_response().error_message(), c.error);
    }
  }
}

TEST_F(ServerReflection, ErrorAnswersKeepTheStreamAnUnknownKindEndsIt) {
  auto stream = reflection_->NewStream();
  rpb::ServerReflectionRequest missing;
  missing.set_file_by_filename("no/such.proto");
  auto first = Ask(stream, missing);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error_response().error_code(), 5);
  // Sent on the stream that has just answered an error, to show that it still serves.
  auto next = Ask(stream, Symbol("halvoro.bank.v1beta1.Query"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(FileNames(*next).front(), kBankQueryFile);

  rpb::ServerReflectionRequest none;
  none.set_host("h");
  auto ended = Ask(stream, none);
  ASSERT_FALSE(ended.has_value());
  // The cause is looked up by type, since the code and the message belong to the StatusError. 3 is
  // gRPC's INVALID_ARGUMENT, and the message quotes the request in text form.
  const auto* st = errors::As<errors::StatusError>(ended.error());
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->code(), 3u);
  EXPECT_EQ(st->message(), "invalid MessageRequest: host: \"h\"");
}

TEST_F(ServerReflection, ExtensionNumbersOfAType) {
  auto stream = reflection_->NewStream();
  rpb::ServerReflectionRequest req;
  req.set_all_extension_numbers_of_type("google.protobuf.MessageOptions");
  auto resp = Ask(stream, req);
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->all_extension_numbers_response().base_type_name(), "google.protobuf.MessageOptions");
  EXPECT_FALSE(resp->all_extension_numbers_response().extension_number().empty());

  // The setter replaces the previous type in the same request object. An unknown type gives an
  // error answer and also a line on stderr, which is captured around the call.
  req.set_all_extension_numbers_of_type("no.Such");
  ::testing::internal::CaptureStderr();
  resp = Ask(stream, req);
  // Reading the text also ends the capture, so this comes before an assertion that may leave the
  // test.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->error_response().error_code(), 5);
  EXPECT_NE(err.find(" OH NO: unknown type: \"no.Such\"\n"), std::string::npos) << err;
}

// A generic gRPC tool (python3-grpcio), as a raw stream-stream call.
TEST_F(ServerReflection, APythonClientListsAndFetchesOverTheWire) {
  NodeApp& node = node_;
  TaskThreads tasks;
  config::GRPCConfig cfg;
  // Port 0 lets the system choose a free port, so runs do not collide.
  cfg.Address = "127.0.0.1:0";
  auto started = StartGrpcServer(tasks.Ctx(), tasks.Adder(), testing::NopServerContext(), node.ClientContext(),
                                 node.Base(), cfg);
  ASSERT_TRUE(started.has_value());
  // The server listens from a task of its own, so the port stays 0 until it is bound, and the
  // client must not be started before.
  ASSERT_TRUE(core::testing::WaitFor([&] { return started->Server->Port() != 0; }));
  // The two symbols lie in the same file, to repeat the once-per-stream check through a real
  // client. 2>&1 puts the script's errors into out, where a failed assertion prints them.
  const std::string out =
      testing::RunCommand("/usr/bin/python3 " QV_SERVER_TESTDATA "/reflection_client.py 127.0.0.1:" +
                 std::to_string(started->Server->Port()) +
                 " halvoro.bank.v1beta1.QueryBalanceRequest.address halvoro.bank.v1beta1.QueryBalanceRequest 2>&1");
  std::istringstream lines(out);
  std::vector<std::vector<std::string>> answers;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    answers.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  ASSERT_EQ(answers.size(), 3u) << out;
  ASSERT_EQ(answers[0].at(0), "services") << out;
  EXPECT_TRUE(std::is_sorted(answers[0].begin() + 1, answers[0].end()));
  EXPECT_NE(std::find(answers[0].begin(), answers[0].end(), "halvoro.bank.v1beta1.Query"), answers[0].end());
  ASSERT_EQ(answers[1].at(0), "files") << out;
  EXPECT_EQ(answers[1].at(1), kBankQueryFile);
  EXPECT_EQ(std::set<std::string>(answers[1].begin() + 1, answers[1].end()), Closure(kBankQueryFile));
  // The second lookup brings the file alone, so the client sent both on one stream.
  EXPECT_EQ(answers[2], (std::vector<std::string>{"files", kBankQueryFile}));
}

// The application reflection service, through the in-process connection.
class AppReflection : public ::testing::Test {
 protected:
  // Unlike the fixture above, this one starts the server, because the calls go through the client
  // context that StartGrpcServer returns.
  AppReflection() : node_(1) {
    config::GRPCConfig cfg;
    cfg.Address = "127.0.0.1:0";
    auto started = StartGrpcServer(tasks_.Ctx(), tasks_.Adder(), testing::NopServerContext(), node_.ClientContext(),
                                   node_.Base(), cfg);
    if (!started) throw errors::Panic(started.error());
    started_ = std::move(*started);
  }
  template <typename Req, typename Resp>
  Resp Call(const std::string& method) {
    Req req;
    Resp resp;
    errors::Error err;
    // Retries while the server's task has not begun to listen. Success or any other error stops
    // the wait at once, so a real failure is reported below and does not run into the time limit.
    EXPECT_TRUE(core::testing::WaitFor([&] {
      err = started_.ClientCtx.Invoke(core::Background(),
                                      "/halvoro.base.reflection.v2alpha1.ReflectionService/" + method, &req, &resp, {});
      return !err || err.Message() != "the gRPC server does not listen yet";
    }));
    EXPECT_FALSE(err) << err.Message();
    return resp;
  }
  // started_ is declared last and so destroyed first, then the tasks, then the node that they use.
  NodeApp node_;
  TaskThreads tasks_;
  GRPCServerAndContext started_;
};

TEST_F(AppReflection, ChainConfigurationAndSignModes) {
  EXPECT_EQ((Call<rv::GetChainDescriptorRequest, rv::GetChainDescriptorResponse>("GetChainDescriptor").chain().id()),
            testing::kNodeChain);
  EXPECT_EQ((Call<rv::GetConfigurationDescriptorRequest, rv::GetConfigurationDescriptorResponse>(
                 "GetConfigurationDescriptor")
                 .config()
                 .bech32_account_address_prefix()),
            "halvoro");
  auto authn = Call<rv::GetAuthnDescriptorRequest, rv::GetAuthnDescriptorResponse>("GetAuthnDescriptor");
  bool direct = false;
  for (const auto& m : authn.authn().sign_modes()) {
    direct |= m.name() == "SIGN_MODE_DIRECT" && m.number() == 1;
    EXPECT_EQ(m.authn_info_provider_method_fullname(), "");
  }
  EXPECT_TRUE(direct) << authn.ShortDebugString();
}

TEST_F(AppReflection, QueryServicesAreTheApplicationsOnly) {
  auto q = Call<rv::GetQueryServicesDescriptorRequest, rv::GetQueryServicesDescriptorResponse>(
      "GetQueryServicesDescriptor");
  bool balance = false;
  for (const auto& s : q.queries().query_services()) {
    EXPECT_FALSE(s.is_module());
    // Both are served by the same server, yet must stay out of the application's own list.
    EXPECT_NE(s.fullname(), "halvoro.base.reflection.v2alpha1.ReflectionService");
    EXPECT_NE(s.fullname(), "grpc.reflection.v1alpha.ServerReflection");
    // The path is the gRPC method path: a slash, the service's full name, a slash and the method.
    for (const auto& m : s.methods()) balance |= m.full_query_path() == "/halvoro.bank.v1beta1.Query/Balance";
  }
  EXPECT_TRUE(balance);
  // Served unchanged.
  EXPECT_EQ(q.SerializeAsString(), (Call<rv::GetQueryServicesDescriptorRequest, rv::GetQueryServicesDescriptorResponse>(
                                        "GetQueryServicesDescriptor")
                                        .SerializeAsString()));
}

TEST_F(AppReflection, TxAndCodec) {
  auto tx = Call<rv::GetTxDescriptorRequest, rv::GetTxDescriptorResponse>("GetTxDescriptor");
  EXPECT_EQ(tx.tx().fullname(), "halvoro.tx.v1beta1.Tx");
  std::set<std::string> urls;
  for (const auto& m : tx.tx().msgs()) urls.insert(m.msg_type_url());
  EXPECT_TRUE(urls.contains("/halvoro.bank.v1beta1.MsgSend"));
  auto cdc = Call<rv::GetCodecDescriptorRequest, rv::GetCodecDescriptorResponse>("GetCodecDescriptor");
  bool msgSend = false;
  for (const auto& i : cdc.codec().interfaces()) {
    EXPECT_TRUE(i.interface_accepting_messages().empty());
    for (const auto& impl : i.interface_implementers()) {
      // Both forms of the name have to stand in one entry: the URL with its slash and the full
      // name without it.
      msgSend |= impl.type_url() == "/halvoro.bank.v1beta1.MsgSend" && impl.fullname() == "halvoro.bank.v1beta1.MsgSend";
    }
  }
  EXPECT_TRUE(msgSend);
}

}  // namespace
}  // namespace framework::server
