/*
 * Covers the listeners in two stages: address parsing, the choice of listener, the socket file's
 * mode and the time limits are tried in process, then a real signer program runs as a child
 * process and dials in. A Node holds the listening side, from key and log to endpoint and retrying
 * client, while a SignerProcess holds the home that carries the signer's key and sign state across
 * restarts. The Node has to be built first, since the port is chosen at bind time and a noise
 * address names the node's own ID. The error-returning calls yield an Error that is true on
 * failure, so EXPECT_FALSE around SignVote means it signed.
 */
#include "engine/privval/signer_listener.h"

#include <sys/stat.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/privval/remote_testutil_test.h"
#include "engine/privval/signer_client.h"
#include "engine/types/canonical.h"
#include "framework/core/child_process_test.h"

namespace engine::privval {
namespace {

using engine::types::PrecommitType;
using engine::types::PrevoteType;
using framework::core::testing::ChildProcess;
using namespace std::chrono_literals;
using testing::kChainID;
using testing::MakeVote;

// A valid peer ID: the fixed key's.
constexpr char kPeer[] = "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf";

TEST(SignerListeners, ParseNoiseAddrChecksInOrder) {
  const std::string p = kPeer;
  struct Case {
    std::string addr;
    std::string error;  // empty: parses, to host:port `rest`
    std::string rest;
  };
  const Case cases[] = {
      {"noise://" + p + "@127.0.0.1:26659", "", "127.0.0.1:26659"},
      {"noise://" + p + "@[::1]:0", "", "[::1]:0"},
      {"noise://" + p + "@0.0.0.0:65535", "", "0.0.0.0:65535"},
      {"noise://x@y@" + p + "@127.0.0.1:1", "privval: invalid peer id \"x@y@" + p + "\": invalid base58 character '@' at 1", ""},
      {"NOISE://" + p + "@127.0.0.1:1", "privval: not a noise address: \"NOISE://" + p + "@127.0.0.1:1\"", ""},
      {"tcp://127.0.0.1:1", "privval: not a noise address: \"tcp://127.0.0.1:1\"", ""},
      {"noise://127.0.0.1:1", "privval: noise address missing peer id: \"noise://127.0.0.1:1\"", ""},
      {"noise://bad@127.0.0.1", "privval: invalid host:port in noise address \"noise://bad@127.0.0.1\": address 127.0.0.1: missing port in address", ""},
      {"noise://bad@localhost:1", "privval: noise address host must be an IP literal, got \"localhost\"", ""},
      {"noise://bad@127.0.0.1:70000", "privval: invalid port \"70000\" in noise address \"noise://bad@127.0.0.1:70000\"", ""},
      {"noise://bad@127.0.0.1:1", "privval: invalid peer id \"bad\": multihash length mismatch", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto r = ParseNoiseAddr(c.addr);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->first.String(), p);
      EXPECT_EQ(r->second, c.rest);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST(SignerListeners, AddressesChooseTheListener) {
  auto key = std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
  EXPECT_TRUE(NewSignerListenerFromAddr("127.0.0.1:0", key, nullptr));
  // The peer ID only has to decode here; no signer with that identity needs to exist for the
  // listener to be made.
  EXPECT_TRUE(NewSignerListenerFromAddr(std::string("noise://") + kPeer + "@0.0.0.0:0", key, nullptr));
  auto udp = NewSignerListenerFromAddr("udp://127.0.0.1:0", key, nullptr);
  ASSERT_FALSE(udp);
  EXPECT_EQ(udp.error().Message(), "wrong listen address: expected either 'tcp' or 'unix' protocols, got udp");
  auto name = NewSignerListenerFromAddr(std::string("noise://") + kPeer + "@localhost:0", key, nullptr);
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().Message(), "privval: noise address host must be an IP literal, got \"localhost\"");
  // A secp256k1 node key has a libp2p form as well, so the noise listener takes it just as it
  // takes the ed25519 one.
  auto secp = std::make_shared<const engine::crypto::secp256k1::PrivKey>(engine::crypto::secp256k1::GenPrivKey());
  EXPECT_TRUE(NewSignerListenerFromAddr(std::string("noise://") + kPeer + "@127.0.0.1:0", secp, nullptr));
}

// The socket file is 0600 before anyone can connect, whatever the umask.
TEST(SignerListeners, TheUnixSocketIsTheOwnersAlone) {
  // Under umask 000 a bind alone would leave the file open to everybody, and under 022 readable by
  // others, so 0600 in all three rounds can only come from the listener.
  for (mode_t umask_bits : {mode_t{000}, mode_t{002}, mode_t{022}}) {
    SCOPED_TRACE(umask_bits);
    testing::TempDir dir;
    const std::string path = dir.path() + "/s.sock";
    // The umask belongs to the whole process, so the old one is put back before the first
    // assertion that could leave the test early.
    const mode_t old = ::umask(umask_bits);
    auto ep = NewSignerListener("unix://" + path, nullptr);
    ::umask(old);
    ASSERT_TRUE(ep) << ep.error().Message();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(SignerListeners, AHandshakeThatNeverCompletesIsCutOff) {
  auto ln = engine::libs::net::TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(ln);
  const std::string addr = (*ln)->Addr();
  TCPSignerListener tcp(std::move(*ln), std::make_shared<const engine::crypto::ed25519::PrivKey>(
                                            engine::crypto::ed25519::GenPrivKey()));
  tcp.timeoutReadWrite = 300ms;
  // The kernel completes this dial from the listen backlog before Accept is called, which lets one
  // thread play both sides.
  auto fd = engine::libs::net::DialTCP(addr, 3s);
  ASSERT_TRUE(fd);
  engine::p2p::conn::FdConn silent(*fd);
  const auto start = std::chrono::steady_clock::now();
  auto c = tcp.Accept();
  EXPECT_FALSE(c);
  // The lower bound shows that the handshake waited for its limit and did not fail at once for
  // some other reason.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // With nobody dialling, the accept deadline ends the wait.
  tcp.timeoutAccept = 100ms;
  auto none = tcp.Accept();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "i/o timeout");
}

// ---- the test signer as a separate process -----------------------------

struct SignerProcess {
  // Outlives each child: a signer started again on this home loads the same key and the same last
  // sign state.
  testing::TempDir home;
  std::unique_ptr<ChildProcess> child;
  // Runs the program once just to print the ID, which also creates the key when the home is empty.
  // A later Start loads that key, so a listener can be told the ID before the signer runs.
  std::string ID() {
    ChildProcess id({QV_TESTSIGNER, "remote", home.path(), "id"});
    return id.Line("");
  }
  // The new child is created before the assignment destroys the old one, so a test that restarts
  // kills the old child first; otherwise two signers would share one state file for a moment.
  void Start(const std::string& addr, const std::string& mode = "normal") {
    child = std::make_unique<ChildProcess>(std::vector<std::string>{QV_TESTSIGNER, "remote", home.path(), addr, mode});
  }
};

std::string DialAddress(const std::string& listen, SignerListenerEndpoint& ep, const std::string& node_id) {
  if (listen.rfind("unix://", 0) == 0) return listen;
  const std::string hp = ep.ListenAddr();
  if (listen.rfind("noise://", 0) == 0) return "noise://" + node_id + "@" + hp;
  return "tcp://" + hp;
}

struct Node {
  engine::crypto::PrivKeyPtr key =
      std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey());
  std::shared_ptr<engine::libs::log::BufferWriter> log = std::make_shared<engine::libs::log::BufferWriter>();
  std::shared_ptr<SignerListenerEndpoint> endpoint;
  std::shared_ptr<SignerClient> client;
  std::unique_ptr<RetrySignerClient> retry;

  explicit Node(const std::string& addr) {
    auto ep = NewSignerListenerFromAddr(addr, key, engine::libs::log::NewOVLogger(log));
    EXPECT_TRUE(ep) << ep.error().Message();
    endpoint = *ep;
    client = *SignerClient::New(endpoint, kChainID);
    // The many attempts cover the time a freshly started signer process needs before it has
    // dialled.
    retry = std::make_unique<RetrySignerClient>(client, 50, 100ms);
  }
  ~Node() {
    retry->Close();
    endpoint->Stop();
  }
  // Derived from the key given to the listener, so it is the identity a dialling signer expects to
  // meet.
  std::string ID() const { return engine::lp2p::IDFromPrivateKey(*key)->String(); }
};

TEST(SignerListeners, ARealSignerSignsOverEachKindOfListener) {
  testing::TempDir sockets;
  SignerProcess signer;
  const std::string kinds[] = {"tcp://127.0.0.1:0", "unix://" + sockets.path() + "/signer.sock",
                               "noise://" + signer.ID() + "@127.0.0.1:0"};
  for (const auto& listen : kinds) {
    SCOPED_TRACE(listen);
    Node node(listen);
    signer.Start(DialAddress(listen, *node.endpoint, node.ID()));
    auto key = node.retry->GetPubKey();
    ASSERT_TRUE(key) << key.error().Message();
    static int64_t height = 0;  // the signer's home goes on from kind to kind
    for (int i = 0; i < 50; ++i) {
      // Heights run 1 to 50 over TCP, 51 to 100 over the Unix socket and 101 to 150 over noise.
      // Starting again at 1 for each kind would make the signer refuse, as its state already
      // records a later height.
      ++height;
      for (auto type : {PrevoteType, PrecommitType}) {
        auto vote = MakeVote(type, height, 0);
        ASSERT_FALSE(node.retry->SignVote(kChainID, vote)) << height;
        // The sign bytes are built from the vote as it came back, so a signature over any other
        // content fails here.
        EXPECT_TRUE((*key)->VerifySignature(engine::types::VoteSignBytes(kChainID, vote), vote.signature()));
      }
    }
    signer.child->Kill();
  }
}

TEST(SignerListeners, ANoiseSignerOfAnotherIdentityIsNotAllowlisted) {
  SignerProcess allowed, other;
  Node node("noise://" + allowed.ID() + "@127.0.0.1:0");
  const std::string addr = "noise://" + node.ID() + "@" + node.endpoint->ListenAddr();
  other.Start(addr);
  auto vote = MakeVote(PrevoteType, 1, 0);
  // Two attempts keep the expected failure short; the node's own client would go through 50.
  RetrySignerClient few(node.client, 2, 100ms);
  EXPECT_TRUE(few.SignVote(kChainID, vote));
  // Polled rather than read once, because the rejection need not be in the log yet when SignVote
  // gives up.
  EXPECT_TRUE(framework::core::testing::WaitFor([&] {
    return node.log->Contents().find("privval: signer peer " + other.ID() + " not allowlisted") != std::string::npos;
  }));
  EXPECT_NE(node.log->Contents().find("privval: rejecting non-allowlisted signer peer"), std::string::npos);
  // The rejected signer would go on dialling, so it is ended before the allowed one starts. The
  // same listener then has to serve the allowed signer.
  other.child->Kill();
  allowed.Start(addr);
  EXPECT_FALSE(node.retry->SignVote(kChainID, vote));
}

// A node on a Unix socket of its own and a signer process for it.
struct UnixNode {
  // The order of the members matters: the address is built from the directory and the node listens
  // on the address. Destruction runs backwards, so the directory goes last.
  testing::TempDir sockets;
  std::string addr = "unix://" + sockets.path() + "/s.sock";
  Node node{addr};
  SignerProcess signer;
};

TEST(SignerListeners, ASilentSignerTimesOutAndIsAcceptedAgain) {
  UnixNode u;
  auto& [sockets, addr, node, signer] = u;
  signer.Start(addr, "silent-first");
  const auto start = std::chrono::steady_clock::now();
  auto key = node.retry->GetPubKey();
  ASSERT_TRUE(key) << key.error().Message();
  // The first connection swallows the key request until the 5 s read deadline drops it; the signer
  // then dials again and answers normally, which the retrying client turns into one successful
  // call.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s) << "the first connection's read limit";
  EXPECT_NE(node.log->Contents().find("Dropping [read]"), std::string::npos);
  auto vote = MakeVote(PrevoteType, 1, 0);
  EXPECT_FALSE(node.retry->SignVote(kChainID, vote));
}

TEST(SignerListeners, ARestartedSignerServesTheNextVote) {
  UnixNode u;
  auto& [sockets, addr, node, signer] = u;
  signer.Start(addr);
  auto first = MakeVote(PrevoteType, 1, 0);
  ASSERT_FALSE(node.retry->SignVote(kChainID, first));
  signer.child->Kill();
  signer.Start(addr);
  auto next = MakeVote(PrecommitType, 1, 0);
  EXPECT_FALSE(node.retry->SignVote(kChainID, next));
  // The restarted signer read its state: the same step again, another block,
  // is refused by it.
  auto conflicting = MakeVote(PrecommitType, 1, 0);
  // Same height, round and step as the vote just signed, with only the block changed.
  testing::SetBlock(conflicting.mutable_block_id(), 0x77);
  Error err = node.retry->SignVote(kChainID, conflicting);
  // The signer's own error comes back instead of "exhausted all attempts", so a refusal ends the
  // retries.
  EXPECT_EQ(err.Message(), "signerEndpoint returned error #1: error signing vote: conflicting data");
}

TEST(SignerListeners, AStrangersAnswerIsRefused) {
  UnixNode u;
  auto& [sockets, addr, node, signer] = u;
  signer.Start(addr);
  ASSERT_TRUE(node.retry->GetPubKey());
  signer.child->Kill();
  SignerProcess stranger;
  stranger.Start(addr, "stranger");
  RetrySignerClient few(node.client, 3, 100ms);
  // Asked for height 9, the stranger returns a signed vote for height 10.
  auto vote = MakeVote(PrevoteType, 9, 0);
  EXPECT_EQ(few.SignVote(kChainID, vote).Message(),
            "exhausted all attempts to sign vote: remote signer answered a different vote");
  // Nothing of the refused answer may reach the caller's vote.
  EXPECT_TRUE(vote.signature().empty());
}

}  // namespace
}  // namespace engine::privval
