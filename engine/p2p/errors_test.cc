#include "engine/p2p/errors.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

// The tables name only the fields that a case sets; the rest keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;

// A network connection that only has a remote address.
class AddrConn final : public conn::NetConn {
 public:
  conn::IOResult Read(char*, size_t) override { return {}; }
  conn::IOResult Write(std::string_view) override { return {}; }
  Error Close() override { return {}; }
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "10.0.0.7:26656"; }
  Error SetDeadline(conn::Deadline) override { return {}; }
  Error SetReadDeadline(conn::Deadline) override { return {}; }
  Error SetWriteDeadline(conn::Deadline) override { return {}; }
};

TEST(P2PContract, RejectionTextsFollowTheFirstFlagThatApplies) {
  const Error why = fe::New("boom");
  const auto c = std::make_shared<AddrConn>();
  const std::string id = "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef";
  using F = ErrRejected::Fields;
  struct Case {
    std::string name;
    F f;
    std::string text;
  };
  const Case cases[] = {
      {"auth failure first", {.err = why, .isAuthFailure = true, .isDuplicate = true}, "auth failure: boom"},
      {"duplicate by connection", {.conn = c, .err = why, .id = id, .isDuplicate = true},
       "duplicate CONN<10.0.0.7:26656>"},
      {"duplicate by ID", {.err = why, .id = id, .isDuplicate = true}, "duplicate ID<" + id + ">"},
      {"duplicate with neither: the error", {.err = why, .isDuplicate = true}, "boom"},
      {"duplicate with neither falls to the next flag", {.err = why, .isDuplicate = true, .isIncompatible = true},
       "incompatible: boom"},
      {"filtered by connection", {.conn = c, .err = why, .isFiltered = true}, "filtered CONN<10.0.0.7:26656>: boom"},
      {"filtered by ID", {.err = why, .id = id, .isFiltered = true}, "filtered ID<" + id + ">: boom"},
      {"incompatible", {.err = why, .isIncompatible = true, .isSelf = true}, "incompatible: boom"},
      {"node info invalid", {.err = why, .isNodeInfoInvalid = true}, "invalid NodeInfo: boom"},
      {"self", {.id = id, .isSelf = true}, "self ID<" + id + ">"},
      {"no flag", {.err = why}, "boom"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(ErrRejected::Make(tc.f).Message(), tc.text);
  }
}

TEST(P2PContract, RejectionIsFoundByKindThroughWrapping) {
  NetAddress addr;
  addr.Port = 26656;
  const Error why = fe::New("boom");
  Error err = fe::Wrap(ErrRejected::Make({.addr = addr, .err = why, .id = "ab", .isSelf = true}), "dial");
  const auto* r = fe::As<ErrRejected>(err);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->IsSelf());
  EXPECT_FALSE(r->IsDuplicate());
  EXPECT_EQ(r->Addr().Port, 26656);
  EXPECT_TRUE(fe::Is(err, why));
  EXPECT_EQ(fe::As<ErrTransportClosed>(err), nullptr);
}

TEST(P2PContract, FixedTexts) {
  struct Case {
    Error err;
    std::string text;
  };
  const Case cases[] = {
      {Error(std::make_shared<ErrSwitchDuplicatePeerID>("ab12")), "duplicate peer ID ab12"},
      {Error(std::make_shared<ErrCurrentlyDialingOrExistingAddress>("ab12@1.2.3.4:5")),
       "connection with ab12@1.2.3.4:5 has been established or dialed"},
      {Error(std::make_shared<ErrFilterTimeout>()), "filter timed out"},
      {Error(std::make_shared<ErrTransportClosed>()), "transport has been closed"},
      {Error(std::make_shared<ErrPeerRemoval>()), "peer removal failed"},
      {ErrorTransient::Make(fe::New("timed out")), "transient error: timed out"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Message(), c.text);
}

TEST(P2PContract, TransientErrorFromAny) {
  const Error inner = fe::New("peer timed out");
  const Error transient = ErrorTransient::Make(inner);
  struct Case {
    std::string name;
    std::any v;
    bool found;
  };
  const Case cases[] = {
      {"itself", transient, true},
      {"wrapped inside another error", fe::Wrap(transient, "stopping peer"), true},
      {"a plain error", inner, false},
      {"no error", Error(), false},
      {"nothing", std::any(), false},
      {"a string", std::string("transient error: x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [t, ok] = TransientErrorFromAny(c.v);
    EXPECT_EQ(ok, c.found);
    EXPECT_EQ(t != nullptr, c.found);
    if (ok) {
      EXPECT_TRUE(fe::Is(t->Err, inner));
    }
  }
  // Unwrapping yields the inner error.
  EXPECT_TRUE(fe::Is(transient, inner));
}

}  // namespace
}  // namespace engine::p2p
