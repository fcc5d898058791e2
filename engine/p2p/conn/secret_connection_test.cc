#include "engine/p2p/conn/secret_connection.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/libs/protoio/io.h"
#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::p2p::conn {
namespace {

namespace fe = framework::errors;
using framework::core::HexDecode;
using framework::core::HexUpper;

// Fixed-key vectors from testdata/secret_connection_vectors.py (Python's
// `cryptography` for X25519, ChaCha20-Poly1305 and Ed25519, HKDF by hmac, and
// the independent Merlin of engine/crypto/merlin/testdata).
constexpr char kEphAPriv[] = "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20";
constexpr char kEphBPriv[] = "2122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40";
constexpr char kExchangeA[] = "220A2007A37CBC142093C8B755DC1B10E86CB426374AD16AA853ED0BDFC0B2B86D1C7C";
constexpr char kExchangeB[] = "220A205869AFF450549732CBAAED5E5DF9B30A6DA31CB0E5742BAD5AD4A1A768F1A67B";
constexpr char kEdAPub[] = "BC7CBCB5636375FA1D82434D466724D92377F53B980695DD49D26D0CE12205A5";
constexpr char kEdBPub[] = "55154F42065EA5A1BEA05463826BE2684EB92DF92C100027AABAAE57CA554207";
constexpr char kDH[] = "A84DC7C3C8F058B1B2DC4CD1E9B5DC0A7987F88B6A9564CDE3391FC421159E77";
constexpr char kChallenge[] = "9D6F9243F06990282EAE4ECB855A0BB9CFBA17918FB7F6E5CBB338E00F403AE6";
constexpr char kARecv[] = "3012D84AB39B7A238804CE7EA86FD034CC880FE58625FA50F49F36C372A4B976";  // A is least
constexpr char kASend[] = "32B8386CFB6AEF1538D7B586284A8B0E612F215277761EA378ED49E9B68397C0";
constexpr char kAuthFrameSha256[] = "927927D4FE5A1F87B5C7E1F36AC4C5EB9F0C2DAA99D163EB26CCDB724CF31AA4";
constexpr char kAuthFrameHead[] =
    "FEC0620F68051370FD3969E935210BBE7AA4445781D5EB2EE419533059FDDF88F6D93DE9AAD37F73495658772AC2788F";

Key32 K(const char* hex) {
  Key32 k{};
  const std::string b = HexDecode(hex).value();
  std::memcpy(k.data(), b.data(), k.size());
  return k;
}

std::string S(const Key32& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

detail::EphKeyPair Eph(const char* priv_hex) {
  detail::EphKeyPair kp;
  kp.priv = K(priv_hex);
  kp.pub = detail::EphPubKey(kp.priv);
  return kp;
}

crypto::ed25519::PrivKey EdKey(uint8_t fill) {
  uint8_t seed[32], pk[32], sk[64];
  std::memset(seed, fill, sizeof(seed));
  crypto_sign_seed_keypair(pk, sk, seed);
  return crypto::ed25519::PrivKey(std::string(reinterpret_cast<const char*>(sk), sizeof(sk)));
}

// A raw stream end that records what it writes and counts its reads, and can
// flip one bit of what it reads or rewrite its first write.
class Recorder final : public Stream {
 public:
  explicit Recorder(int fd) : inner_(fd) {}
  IOResult Read(char* buf, size_t n) override {
    IOResult r = inner_.Read(buf, n);
    std::lock_guard<std::mutex> lock(mu_);
    ++reads_;
    if (flip_at_ >= 0 && static_cast<size_t>(flip_at_) >= read_bytes_ &&
        static_cast<size_t>(flip_at_) < read_bytes_ + r.n) {
      buf[flip_at_ - read_bytes_] ^= 0x10;
    }
    read_bytes_ += r.n;
    return r;
  }
  IOResult Write(std::string_view data) override {
    std::string out(data);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (first_write_) out = first_write_(out);
      first_write_ = nullptr;
      written_ += out;
    }
    IOResult r = inner_.Write(out);
    return {std::min(r.n, data.size()), r.err};
  }
  Error Close() override { return inner_.Close(); }

  std::string Written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mu_);
    return reads_;
  }
  // Flips a bit of the incoming byte `offset` bytes after what was read so far.
  void FlipAhead(size_t offset) {
    std::lock_guard<std::mutex> lock(mu_);
    flip_at_ = static_cast<int64_t>(read_bytes_ + offset);
  }
  void RewriteFirstWrite(std::function<std::string(const std::string&)> f) { first_write_ = std::move(f); }
  // Bytes that skip the connection (a peer writing frames of its own).
  void RawWrite(std::string_view data) { ASSERT_FALSE(inner_.Write(data).err); }

 private:
  FdConn inner_;
  std::mutex mu_;
  std::string written_;
  int reads_ = 0;
  size_t read_bytes_ = 0;
  int64_t flip_at_ = -1;
  std::function<std::string(const std::string&)> first_write_;
};

struct Pair {
  std::shared_ptr<Recorder> a, b;
  fe::Result<std::shared_ptr<SecretConnection>> sa, sb;
};

std::pair<std::shared_ptr<Recorder>, std::shared_ptr<Recorder>> SocketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {std::make_shared<Recorder>(fds[0]), std::make_shared<Recorder>(fds[1])};
}

// Both handshakes at once, each side on its own thread; `prepare` may adjust
// the raw ends first. Each side ends by itself when both write and read; a
// side whose peer stopped before writing waits until the raw ends are
// closed: at once after A's failure with `hang_up`, else after the wait's
// deadline (a failure of its own).
Pair Handshake(const crypto::PrivKey& key_a, const detail::EphKeyPair& eph_a, const crypto::PrivKey& key_b,
               const detail::EphKeyPair& eph_b,
               const std::function<void(Recorder&, Recorder&)>& prepare = nullptr, bool hang_up = false) {
  Pair p{.a = nullptr, .b = nullptr, .sa = fe::Fail(fe::New("unset")), .sb = fe::Fail(fe::New("unset"))};
  std::tie(p.a, p.b) = SocketPair();
  if (prepare) prepare(*p.a, *p.b);
  auto fb = std::async(std::launch::async, [&] { return detail::MakeSecretConnectionWithEph(p.b, key_b, eph_b); });
  p.sa = detail::MakeSecretConnectionWithEph(p.a, key_a, eph_a);
  if (!p.sa && hang_up) p.a->Close();
  if (fb.wait_for(framework::core::testing::kWaitLimit) != std::future_status::ready) {
    ADD_FAILURE() << "B's handshake did not end";
    p.a->Close();
    p.b->Close();
  }
  p.sb = fb.get();
  return p;
}

Pair FixedPair() {
  return Handshake(EdKey(0xA1), Eph(kEphAPriv), EdKey(0xB2), Eph(kEphBPriv));
}

std::string ReadN(SecretConnection& sc, size_t n) {
  std::string out(n, '\0');
  size_t have = 0;
  while (have < n) {
    IOResult r = sc.Read(out.data() + have, n - have);
    EXPECT_FALSE(r.err) << r.err.Message();
    if (r.err) break;
    have += r.n;
  }
  out.resize(have);
  return out;
}

// The fixed handshake byte for byte: the ephemeral exchange in the clear,
// the derived keys and challenge, and the first sealed frame (A's
// authentication message).
TEST(SecretConnection, FixedKeyHandshakeVectors) {
  Pair p = FixedPair();
  ASSERT_TRUE(p.sa) << p.sa.error().Message();
  ASSERT_TRUE(p.sb) << p.sb.error().Message();
  EXPECT_EQ(HexUpper((*p.sa)->RemotePubKey()->Bytes()), kEdBPub);
  EXPECT_EQ(HexUpper((*p.sb)->RemotePubKey()->Bytes()), kEdAPub);

  const std::string wa = p.a->Written(), wb = p.b->Written();
  ASSERT_EQ(wa.size(), 35u + kSealedFrameSize);
  ASSERT_EQ(wb.size(), 35u + kSealedFrameSize);
  EXPECT_EQ(HexUpper(wa.substr(0, 35)), kExchangeA);
  EXPECT_EQ(HexUpper(wb.substr(0, 35)), kExchangeB);
  const std::string frame = wa.substr(35);
  EXPECT_EQ(HexUpper(frame.substr(0, 48)), kAuthFrameHead);
  EXPECT_EQ(HexUpper(crypto::Sha256(frame)), kAuthFrameSha256);

  const detail::EphKeyPair a = Eph(kEphAPriv), b = Eph(kEphBPriv);
  Key32 dh{};
  ASSERT_FALSE(detail::ComputeDHSecret(b.pub, a.priv, &dh));
  EXPECT_EQ(HexUpper(S(dh)), kDH);
  EXPECT_EQ(HexUpper(S(detail::Challenge(a.pub, b.pub, dh))), kChallenge);  // A's key is the lower
  // The least side receives with bytes 0-31; the other side mirrors it.
  Key32 recv{}, send{};
  detail::DeriveSecrets(dh, true, &recv, &send);
  EXPECT_EQ(HexUpper(S(recv)), kARecv);
  EXPECT_EQ(HexUpper(S(send)), kASend);
  detail::DeriveSecrets(dh, false, &recv, &send);
  EXPECT_EQ(HexUpper(S(recv)), kASend);
  EXPECT_EQ(HexUpper(S(send)), kARecv);
}

// Writes of 0, 1024 and 1025 bytes: nothing, one frame, two frames (the
// second carrying 1 byte); each Read hands out at most one frame's data.
TEST(SecretConnection, WritesCutIntoFrames) {
  Pair p = FixedPair();
  ASSERT_TRUE(p.sa && p.sb);
  struct Case {
    size_t len;
    size_t frames;
    std::vector<size_t> reads;
  };
  for (const Case& c : std::vector<Case>{{0, 0, {}}, {1024, 1, {1024}}, {1025, 2, {1024, 1}}, {3000, 3, {1024, 1024, 952}}}) {
    SCOPED_TRACE(c.len);
    std::string data(c.len, '\0');
    for (size_t i = 0; i < c.len; ++i) data[i] = static_cast<char>(i * 7 + c.len);
    const size_t before = p.a->Written().size();
    IOResult w = (*p.sa)->Write(data);
    EXPECT_FALSE(w.err);
    EXPECT_EQ(w.n, c.len);
    EXPECT_EQ(p.a->Written().size() - before, c.frames * kSealedFrameSize);
    std::string got;
    for (size_t want : c.reads) {
      std::string buf(4096, '\0');
      IOResult r = (*p.sb)->Read(buf.data(), buf.size());
      ASSERT_FALSE(r.err);
      EXPECT_EQ(r.n, want);
      got += buf.substr(0, r.n);
    }
    EXPECT_EQ(got, data);
  }
}

// A failed flush is not the failing Write's error: the buffered writer keeps
// it, and the next Write reports it with no data taken.
TEST(SecretConnection, FlushFailureReportedByNextWrite) {
  Pair p = FixedPair();
  ASSERT_TRUE(p.sa && p.sb);
  ASSERT_FALSE(p.b->Close());  // A's sends now fail: the peer reads no more
  IOResult first = (*p.sa)->Write("hello");
  EXPECT_FALSE(first.err);
  EXPECT_EQ(first.n, 5u);
  IOResult next = (*p.sa)->Write("again");
  ASSERT_TRUE(next.err);
  EXPECT_EQ(next.err.Message(), "write: Broken pipe");
  EXPECT_EQ(next.n, 0u);
}

// A 10-byte buffer drains a 100-byte frame in ten reads, touching the
// stream only for the first.
TEST(SecretConnection, SmallReadsDrainOneFrame) {
  Pair p = FixedPair();
  ASSERT_TRUE(p.sa && p.sb);
  std::string data(100, 'x');
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_FALSE((*p.sa)->Write(data).err);
  std::string got;
  char buf[10];
  IOResult r = (*p.sb)->Read(buf, sizeof(buf));
  ASSERT_EQ(r.n, 10u);
  got.append(buf, 10);
  const int reads = p.b->Reads();
  for (int i = 0; i < 9; ++i) {
    r = (*p.sb)->Read(buf, sizeof(buf));
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.n, 10u);
    got.append(buf, 10);
  }
  EXPECT_EQ(p.b->Reads(), reads);
  EXPECT_EQ(got, data);
}

// Frames sealed by hand under A's send key (nonce 1: the authentication
// frame took 0): a chunk length of 0 reads as nothing, one above 1024 fails.
TEST(SecretConnection, ChunkLengthOfHandSealedFrames) {
  struct Case {
    uint32_t chunk;
    const char* err;  // nullptr: no error, 0 bytes
  };
  for (const Case& c : {Case{0, nullptr}, Case{1024, nullptr}, Case{1025, "chunkLength is greater than dataMaxSize"}}) {
    SCOPED_TRACE(c.chunk);
    Pair p = FixedPair();
    ASSERT_TRUE(p.sa && p.sb);
    uint8_t frame[kTotalFrameSize] = {};
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(c.chunk >> (8 * i));
    uint8_t nonce[kAeadNonceSize] = {};
    nonce[4] = 1;
    uint8_t sealed[kSealedFrameSize];
    const Key32 key = K(kASend);
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, nullptr, frame, sizeof(frame), nullptr, 0, nullptr, nonce,
                                              key.data());
    p.a->RawWrite(std::string_view(reinterpret_cast<const char*>(sealed), sizeof(sealed)));
    std::string buf(2048, '\0');
    IOResult r = (*p.sb)->Read(buf.data(), buf.size());
    if (c.err == nullptr) {
      EXPECT_FALSE(r.err);
      EXPECT_EQ(r.n, c.chunk);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Message(), c.err);
      EXPECT_EQ(r.n, 0u);
    }
  }
}

// A flipped bit anywhere in a sealed frame fails that frame and, the nonce
// now out of step, every later one.
TEST(SecretConnection, FlippedBitFailsEveryLaterFrame) {
  for (size_t offset : {size_t{0}, size_t{3}, size_t{700}, kSealedFrameSize - 1}) {
    SCOPED_TRACE(offset);
    Pair p = FixedPair();
    ASSERT_TRUE(p.sa && p.sb);
    p.b->FlipAhead(offset);
    ASSERT_FALSE((*p.sa)->Write(std::string(3 * kDataMaxSize, 'z')).err);
    for (int frame = 0; frame < 3; ++frame) {
      char buf[kDataMaxSize];
      IOResult r = (*p.sb)->Read(buf, sizeof(buf));
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err.Message(), "failed to decrypt SecretConnection: chacha20poly1305: message authentication failed");
    }
  }
}

// An ephemeral key of 31 bytes counts as that key and a zero byte: the
// handshake succeeds when the key's last byte really is zero, and fails to
// decrypt when it is not.
TEST(SecretConnection, ShortEphemeralKeyIsPadded) {
  // Deterministic searches for a key whose public half ends in zero, and one
  // that does not.
  auto find = [](bool zero_end) {
    for (uint32_t i = 0;; ++i) {
      detail::EphKeyPair kp;
      const std::string seed = crypto::Sha256("short key " + std::to_string(i));
      std::memcpy(kp.priv.data(), seed.data(), 32);
      kp.pub = detail::EphPubKey(kp.priv);
      if ((kp.pub[31] == 0) == zero_end) return kp;
    }
  };
  // B's first write, "22 0A 20" and its key, goes out as "21 0A 1F" and the
  // key's first 31 bytes.
  auto cut = [](Recorder&, Recorder& b) {
    b.RewriteFirstWrite([](const std::string& w) { return std::string("\x21\x0A\x1F", 3) + w.substr(3, 31); });
  };
  for (bool zero_end : {true, false}) {
    SCOPED_TRACE(zero_end);
    Pair p = Handshake(EdKey(0xA1), Eph(kEphAPriv), EdKey(0xB2), find(zero_end), cut);
    if (zero_end) {
      ASSERT_TRUE(p.sa) << p.sa.error().Message();
      EXPECT_TRUE(p.sb);
      EXPECT_EQ(p.b->Written().substr(0, 3), std::string("\x21\x0A\x1F", 3));
    } else {
      ASSERT_FALSE(p.sa);
      EXPECT_EQ(p.sa.error().Message(),
                "failed to decrypt SecretConnection: chacha20poly1305: message authentication failed");
    }
  }
}

// A peer that echoes the local ephemeral key makes both ends least: their
// keys do not match and both fail to decrypt the authentication message.
TEST(SecretConnection, EchoedEphemeralKeyFailsToDecrypt) {
  Pair p = Handshake(EdKey(0xA1), Eph(kEphAPriv), EdKey(0xB2), Eph(kEphAPriv));
  for (auto* r : {&p.sa, &p.sb}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().Message(),
              "failed to decrypt SecretConnection: chacha20poly1305: message authentication failed");
  }
}

// A secp256k1 identity is refused by its type name; a low-order ephemeral
// key by X25519.
TEST(SecretConnection, RefusedPeerKeys) {
  const auto secp = crypto::secp256k1::GenPrivKeySecp256k1("peer");
  Pair p = Handshake(EdKey(0xA1), Eph(kEphAPriv), secp, Eph(kEphBPriv));
  ASSERT_FALSE(p.sa);
  EXPECT_EQ(p.sa.error().Message(), "expected ed25519 pubkey, got engine::crypto::secp256k1::PubKey");

  // The all-zero key (the identity's u-coordinate) has low order.
  auto zero = [](Recorder&, Recorder& b) {
    b.RewriteFirstWrite([](const std::string& w) { return w.substr(0, 3) + std::string(32, '\0'); });
  };
  p = Handshake(EdKey(0xA1), Eph(kEphAPriv), EdKey(0xB2), Eph(kEphBPriv), zero, /*hang_up=*/true);
  ASSERT_FALSE(p.sa);
  EXPECT_EQ(p.sa.error().Message(), "bad input point: low order point");
}

// An in-memory peer for the exchange's reader: the bytes it offers, and the
// largest read that was asked of it (the reader's buffer at that moment).
class HostileStream final : public Stream {
 public:
  explicit HostileStream(std::string in) : in_(std::move(in)) {}
  IOResult Read(char* buf, size_t n) override {
    max_read_ = std::max(max_read_, n);
    if (pos_ == in_.size()) return {0, engine::libs::protoio::ErrEOF};
    const size_t take = std::min(n, in_.size() - pos_);
    std::memcpy(buf, in_.data() + pos_, take);
    pos_ += take;
    return {take, {}};
  }
  IOResult Write(std::string_view data) override { return {data.size(), {}}; }
  Error Close() override { return {}; }
  size_t max_read() const { return max_read_; }

 private:
  std::string in_;
  size_t pos_ = 0;
  size_t max_read_ = 0;
};

// The peer's length prefix is its word only: a claim of the full 1048576
// bytes followed by a few and a hang-up sizes no buffer beyond what arrives
// (the reader grows from 64 KiB as bytes come); one byte more is refused.
TEST(SecretConnection, PeerLengthPrefixSizesNoBuffer) {
  struct Case {
    std::string prefix;
    const char* err;
  };
  const crypto::ed25519::PrivKey key = EdKey(0xA1);
  for (const Case& c : {Case{"\x80\x80\x40", "unexpected EOF"},
                        Case{"\x81\x80\x40", "message exceeds max size (1048577 > 1048576)"}}) {
    SCOPED_TRACE(c.err);
    auto peer = std::make_shared<HostileStream>(c.prefix + std::string(1000, 'q'));
    auto sc = MakeSecretConnection(peer, key);
    ASSERT_FALSE(sc);
    EXPECT_EQ(sc.error().Message(), c.err);
    EXPECT_LE(peer->max_read(), size_t{64} << 10);
  }
}

// The nonce counts in bytes 4-11, little-endian, and refuses to wrap.
TEST(SecretConnection, NonceCounter) {
  uint8_t n[kAeadNonceSize] = {};
  n[4] = 0xFF;
  detail::IncrNonce(n);
  EXPECT_EQ(HexUpper(std::string_view(reinterpret_cast<char*>(n), sizeof(n))), "000000000001000000000000");
  std::memset(n + 4, 0xFF, 8);
  try {
    detail::IncrNonce(n);
    ADD_FAILURE() << "no panic";
  } catch (const fe::Panic& p) {
    EXPECT_STREQ(p.what(), "can't increase nonce without overflow");
  }
}

// Random ephemeral keys over a socket pair, with data both ways at once.
TEST(SecretConnection, RandomKeysBothDirections) {
  auto [a, b] = SocketPair();
  const crypto::ed25519::PrivKey ka = crypto::ed25519::GenPrivKey(), kb = crypto::ed25519::GenPrivKey();
  auto fb = std::async(std::launch::async, [&, b = b] { return MakeSecretConnection(b, kb); });
  auto sa = MakeSecretConnection(a, ka);
  auto sb = fb.get();
  ASSERT_TRUE(sa && sb);
  EXPECT_TRUE((*sa)->RemotePubKey()->Equals(*kb.PubKey()));
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  auto wa = std::async(std::launch::async, [&] { return (*sa)->Write(big).n; });
  auto wb = std::async(std::launch::async, [&] { return (*sb)->Write(big).n; });
  EXPECT_EQ(ReadN(**sb, big.size()), big);
  EXPECT_EQ(ReadN(**sa, big.size()), big);
  EXPECT_EQ(wa.get(), big.size());
  EXPECT_EQ(wb.get(), big.size());
  // The raw streams are no network connections.
  EXPECT_THROW((*sa)->SetDeadline(Deadline()), fe::Panic);
}

// What the handshakes left in their secret buffers as they returned.
std::mutex leftMu;
std::vector<std::string> leftBehind;

void KeepLeftBehind(const Key32& dh, const Key32& recv, const Key32& send) {
  std::lock_guard l(leftMu);
  for (const Key32* k : {&dh, &recv, &send}) leftBehind.emplace_back(reinterpret_cast<const char*>(k->data()), 32);
}

// The shared secret and the keys live on in the connection alone: the
// handshake's own copies are wiped before it returns.
TEST(SecretConnection, TheHandshakeWipesItsSecrets) {
  leftBehind.clear();
  detail::SetHandshakeSecretsHookForTest(&KeepLeftBehind);
  auto [a, b] = SocketPair();
  const crypto::ed25519::PrivKey ka = crypto::ed25519::GenPrivKey(), kb = crypto::ed25519::GenPrivKey();
  auto fb = std::async(std::launch::async, [&, b = b] { return MakeSecretConnection(b, kb); });
  auto sa = MakeSecretConnection(a, ka);
  auto sb = fb.get();
  detail::SetHandshakeSecretsHookForTest(nullptr);
  ASSERT_TRUE(sa && sb);
  // The connections work with the keys they took.
  ASSERT_EQ((*sa)->Write("hello").n, 5u);
  EXPECT_EQ(ReadN(**sb, 5), "hello");
  std::lock_guard l(leftMu);
  ASSERT_EQ(leftBehind.size(), 6u);
  const char* names[] = {"shared secret", "receive key", "send key"};
  for (size_t i = 0; i < leftBehind.size(); ++i) {
    EXPECT_EQ(HexUpper(leftBehind[i]), std::string(64, '0')) << names[i % 3] << " of side " << i / 3;
  }
}

}  // namespace
}  // namespace engine::p2p::conn
