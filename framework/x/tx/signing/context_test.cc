/*
 * Exercises signer extraction end to end: each test builds a context from prefix-based codecs,
 * fills generated testpb messages and compares the returned bytes or the exact error text. The
 * codecs put a different tag before the decoded bytes, so an expected value such as "V:op" shows
 * both the address and the codec that read it. Later tests cover the nesting limit, custom
 * functions, validation over a file list and lookups from several threads. Contexts hold plain
 * pointers to their file resolvers, so a test that supplies one keeps it alive alongside the
 * context.
 */
#include "framework/x/tx/signing/context.h"

#include <thread>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "testpb/testpb.pb.h"

namespace framework::x::tx::signing {
namespace {

// Account texts start "acc", validator texts "val"; the bytes tell which
// codec decoded them.
class PrefixCodec final : public AddressCodec {
 public:
  PrefixCodec(std::string prefix, std::string tag) : prefix_(std::move(prefix)), tag_(std::move(tag)) {}
  errors::Result<std::string> BytesToString(core::BytesView b) const override {
    // Drops as many leading bytes as the tag has without looking at them, so with the account
    // codec "A:1" becomes "acc1".
    return prefix_ + std::string(b.substr(tag_.size()));
  }
  errors::Result<core::Bytes> StringToBytes(std::string_view text) const override {
    // The empty text is tested first because it would otherwise fail the prefix test and come back
    // with the other message.
    if (text.empty()) return errors::Fail(errors::New("empty address string is not allowed"));
    if (!text.starts_with(prefix_)) return errors::Fail(errors::Newf("bad prefix in {}", text));
    // With prefix "acc" and tag "A:", the text "acc1" loses three characters and becomes "A:1".
    return tag_ + std::string(text.substr(prefix_.size()));
  }

 private:
  std::string prefix_, tag_;
};

Options TestOptions() {
  Options o;
  o.AddressCodec = std::make_shared<PrefixCodec>("acc", "A:");
  o.ValidatorAddressCodec = std::make_shared<PrefixCodec>("val", "V:");
  return o;
}

// Takes the options by value, so a caller either moves its own in or gets a fresh default set for
// each call.
std::shared_ptr<Context> NewTestContext(Options o = TestOptions()) {
  auto ctx = Context::New(std::move(o));
  EXPECT_TRUE(ctx.has_value());
  return *ctx;
}

using Signers = std::vector<core::Bytes>;

TEST(SigningContext, SignersInOptionOrder) {
  auto ctx = NewTestContext();
  testpb::MsgSend send;
  send.set_from_address("acc1");
  send.set_to_address("acc2");
  // Both addresses are set but one signer is expected: the recipient must not count as a signer.
  EXPECT_EQ(ctx->GetSigners(send).value(), Signers{"A:1"});

  testpb::TwoSigners two;
  two.set_from("accf");
  two.set_to("acct");
  EXPECT_EQ(ctx->GetSigners(two).value(), (Signers{"A:f", "A:t"}));
  two.set_to("accf");  // duplicates stay
  EXPECT_EQ(ctx->GetSigners(two).value(), (Signers{"A:f", "A:f"}));

  testpb::RepeatedSigners rep;
  // An empty repeated field gives an empty list, not an error; no element exists for the codec to
  // refuse.
  EXPECT_EQ(ctx->GetSigners(rep).value(), Signers{});
  rep.add_signers("acc2");
  rep.add_signers("acc1");
  EXPECT_EQ(ctx->GetSigners(rep).value(), (Signers{"A:2", "A:1"}));

  // "halvoro.ValidatorAddressString" picks the validator codec,
  // "halvoro.AddressString" the account codec.
  testpb::ValidatorSigner val;
  val.set_validator("valop");
  val.set_account("accx");
  EXPECT_EQ(ctx->GetSigners(val).value(), (Signers{"V:op", "A:x"}));

  testpb::BytesSigner bytes;  // empty bytes are one empty signer
  // Bytes fields bypass the codec, which would have refused an empty text.
  EXPECT_EQ(ctx->GetSigners(bytes).value(), Signers{""});

  testpb::NestedSigner nested;
  nested.mutable_inner()->set_addr("acci");
  nested.add_inners()->set_addr("accj");
  nested.add_inners()->set_addr("acck");
  // The order follows the fields first, then the elements within the repeated field: inner, then
  // both inners as added.
  EXPECT_EQ(ctx->GetSigners(nested).value(), (Signers{"A:i", "A:j", "A:k"}));
}

TEST(SigningContext, CodecRefusalIsReturnedUnchanged) {
  auto ctx = NewTestContext();
  testpb::MsgSend send;  // empty from_address reaches the codec
  auto r = ctx->GetSigners(send);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "empty address string is not allowed");
  testpb::ValidatorSigner val;
  // An account text in the validator field must fail even though the account codec would accept
  // it, and the valid account beside it does not rescue the call.
  val.set_validator("accnot");
  val.set_account("acc1");
  EXPECT_EQ(ctx->GetSigners(val).error().Message(), "bad prefix in accnot");
}

// A chain whose deepest nested message sits at `depth`.
testpb::ChainTop ChainOfDepth(int depth) {
  testpb::ChainTop top;
  testpb::Chain* c = top.mutable_chain();
  // Each step moves into the element just added, so depth 0 leaves only the chain field itself and
  // depth 3 puts three more messages below it.
  for (int d = 0; d < depth; ++d) c = c->add_next();
  return top;
}

TEST(SigningContext, NestingDepthLimit) {
  // Zero and a negative limit must behave exactly like an explicit 32: depth 32 passes and depth
  // 33 fails.
  for (int max : {0, -5, 32}) {
    Options o = TestOptions();
    o.MaxRecursionDepth = max;
    auto ctx = NewTestContext(std::move(o));
    EXPECT_TRUE(ctx->GetSigners(ChainOfDepth(32)).has_value()) << max;
    auto r = ctx->GetSigners(ChainOfDepth(33));
    ASSERT_FALSE(r.has_value()) << max;
    EXPECT_EQ(r.error().Message(), "maximum recursion depth exceeded");
  }
  Options o = TestOptions();
  o.MaxRecursionDepth = 3;
  auto ctx = NewTestContext(std::move(o));
  // The limit is inclusive for small values too: with 3, depth 3 passes and depth 4 is refused.
  EXPECT_TRUE(ctx->GetSigners(ChainOfDepth(3)).has_value());
  EXPECT_FALSE(ctx->GetSigners(ChainOfDepth(4)).has_value());
}

TEST(SigningContext, DefinitionFaults) {
  auto ctx = NewTestContext();
  struct Case {
    std::unique_ptr<google::protobuf::Message> msg;
    std::string want;
  };
  auto nested_two = std::make_unique<testpb::NestedTwo>();
  // Makes the inner message present with its fields empty. The expected error concerns the two
  // signer names of TwoSigners, so it has to come before any empty address is decoded.
  nested_two->mutable_inner();
  std::vector<Case> cases;
  cases.push_back({std::make_unique<testpb::NoSigner>(),
                   "no halvoro.msg.v1.signer option found for message testpb.NoSigner; use DefineCustomGetSigners to "
                   "specify a custom getter"});
  cases.push_back({std::make_unique<testpb::MissingField>(), "field b not found in message testpb.MissingField"});
  cases.push_back({std::make_unique<testpb::MapSigner>(),
                   "halvoro.msg.v1.signer field m in message testpb.MapSigner must not be a map or optional"});
  cases.push_back({std::make_unique<testpb::OptionalSigner>(),
                   "halvoro.msg.v1.signer field a in message testpb.OptionalSigner must not be a map or optional"});
  cases.push_back({std::make_unique<testpb::IntSigner>(), "unexpected field type uint64 for field n in message testpb.IntSigner"});
  cases.push_back({std::move(nested_two),
                   "nested halvoro.msg.v1.signer option in message testpb.TwoSigners must contain only one value"});
  cases.push_back({std::make_unique<testpb::NestedBytes>(),
                   "unexpected field type bytes for field signer in message testpb.BytesSigner, only string and message "
                   "type are supported"});
  for (const auto& c : cases) {
    // A failed build is not cached: the second call builds and fails again.
    for (int i = 0; i < 2; ++i) {
      auto r = ctx->GetSigners(*c.msg);
      ASSERT_FALSE(r.has_value()) << c.want;
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
}

TEST(SigningContext, ConstructionNeedsBothCodecs) {
  // Both codecs are missing here, and the account codec is the one reported.
  EXPECT_EQ(Context::New(Options{}).error().Message(), "address codec is required");
  Options o = TestOptions();
  o.ValidatorAddressCodec = nullptr;
  EXPECT_EQ(Context::New(std::move(o)).error().Message(), "validator address codec is required");
}

TEST(SigningContext, CustomFunctionWinsAndValidateReportsConflict) {
  Options o = TestOptions();
  o.DefineCustomGetSigners("testpb.MsgSend", [](const google::protobuf::Message&) -> errors::Result<Signers> {
    return Signers{"first"};
  });
  // Defined again under the same name, so the result below must be "custom" and not "first".
  o.DefineCustomGetSigners("testpb.MsgSend", [](const google::protobuf::Message&) -> errors::Result<Signers> {
    return Signers{"custom"};
  });
  o.DefineCustomGetSigners("testpb.NoSigner", [](const google::protobuf::Message&) -> errors::Result<Signers> {
    return Signers{"ok"};
  });
  // Declared before the context, and therefore destroyed after it; the options carry just the
  // address of this object.
  PoolFiles files(google::protobuf::DescriptorPool::generated_pool(), {"testpb/testpb.proto"});
  o.FileResolver = &files;
  Options copy_check = o;
  auto ctx = NewTestContext(std::move(o));
  copy_check.CustomGetSigners.clear();  // later changes to the options do not reach the context
  testpb::MsgSend send;
  EXPECT_EQ(ctx->GetSigners(send).value(), Signers{"custom"});
  auto err = ctx->Validate();
  ASSERT_TRUE(err);
  // The custom function removes the complaint about NoSigner, while the one for MsgSend adds a
  // conflict because that type already names its signer field. Validation reports that conflict
  // although GetSigners still uses the custom function.
  EXPECT_EQ(err.Message(),
            "a custom signer function has been defined for message testpb.MsgSend which already has a signer field "
            "defined with (halvoro.msg.v1.signer)\n"
            "field b not found in message testpb.MissingField");
}

TEST(SigningContext, ValidateJoinsProblemsInOrder) {
  PoolFiles files(google::protobuf::DescriptorPool::generated_pool(), {"testpb/testpb.proto"});
  Options o = TestOptions();
  o.FileResolver = &files;
  auto ctx = NewTestContext(std::move(o));
  // Query (no option) and Off (option false) are not checked.
  auto err = ctx->Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "no halvoro.msg.v1.signer option found for message testpb.NoSigner; use DefineCustomGetSigners to "
            "specify a custom getter\n"
            "field b not found in message testpb.MissingField");

  // A file list that yields no problems must give an error value that tests false.
  PoolFiles none(google::protobuf::DescriptorPool::generated_pool(), {"halvoro/msg/v1/msg.proto"});
  Options ok = TestOptions();
  ok.FileResolver = &none;
  EXPECT_FALSE(NewTestContext(std::move(ok))->Validate());
}

TEST(SigningContext, ConcurrentLookupsShareTheCache) {
  auto ctx = NewTestContext();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable changes while threads run;
    // the context and the counter are shared by reference and outlive the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        testpb::TwoSigners two;
        two.set_from("acc" + std::to_string(t));
        two.set_to("accz");
        auto r = ctx->GetSigners(two);
        if (!r || *r != Signers{"A:" + std::to_string(t), "A:z"}) ++bad;
        testpb::NoSigner none;
        // Mixes a type whose build fails every time with one that can be cached, so failing builds
        // run beside cache reads.
        if (ctx->GetSigners(none).has_value()) ++bad;
      }
    });
  }
  // All threads must be joined before the counter is judged, and before the vector goes away:
  // destroying a joinable std::thread terminates the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace framework::x::tx::signing
