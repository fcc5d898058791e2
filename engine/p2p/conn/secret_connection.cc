#include "engine/p2p/conn/secret_connection.h"

#include <atomic>

#include <cxxabi.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <any>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

#include <google/protobuf/wrappers.pb.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/encoding/codec.h"
#include "engine/crypto/merlin/merlin.h"
#include "engine/libs/async/async.h"
#include "engine/libs/protoio/io.h"
#include "framework/errors/panic.h"
#include "olvenar/crypto/keys.pb.h"
#include "olvenar/p2p/conn.pb.h"

namespace engine::p2p::conn {

namespace fe = framework::errors;
namespace protoio = engine::libs::protoio;
namespace async = engine::libs::async;
using framework::errors::Fail;
using framework::errors::Result;

namespace {

// The cipher's own error, the cause inside "failed to decrypt ...".
const Error& ErrOpen = fe::Immortal(fe::New("chacha20poly1305: message authentication failed"));
const Error& ErrLowOrder = fe::Immortal(fe::New("bad input point: low order point"));

// At least 125 sealed frames (one Write of 128000 bytes) per flush, and 63
// whole sealed frames per refill.
constexpr size_t kWriterSize = 131072;
constexpr size_t kReaderSize = 66560;

void InitSodium() {
  // Picks the vectorised ChaCha20 and Poly1305 code for this CPU.
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw fe::Panic("sodium_init failed");
}

uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

// The protoio stream forms of a Stream: the end of the stream is a read of 0.
class InOf final : public protoio::InStream {
 public:
  explicit InOf(Stream* s) : s_(s) {}
  Result<size_t> Read(char* buf, size_t n) override {
    IOResult r = s_->Read(buf, n);
    if (r.n > 0) return r.n;
    if (!r.err || fe::Is(r.err, protoio::ErrEOF)) return size_t{0};
    return Fail(r.err);
  }

 private:
  Stream* s_;
};

class OutOf final : public protoio::OutStream {
 public:
  explicit OutOf(Stream* s) : s_(s) {}
  Error Write(std::string_view data) override { return s_->Write(data).err; }

 private:
  Stream* s_;
};

async::TaskOutcome Aborted(Error err) { return async::TaskOutcome{{}, true, std::move(err)}; }

// One two-sided exchange: a task writes `loc` on `s` while another reads
// the peer's message (up to kHandshakeMsgMaxSize bytes) and hands it to
// `take`, which gives the value or an error. Both tasks abort on their
// error, so the first error in task order (write, then read) among those
// collected is returned without waiting for the other task; a task left
// behind owns what it touches (the stream by its shared reference) and ends
// when the stream is closed.
template <typename V, typename Msg, typename S, typename Take>
Result<V> Exchange(const std::shared_ptr<S>& s, const Msg& loc, Take take) {
  std::vector<async::Task> tasks;
  tasks.push_back([s, loc](int) {
    OutOf out(s.get());
    std::string buf;
    auto r = protoio::WriteDelimited(&out, loc, &buf);
    return r.err ? Aborted(r.err) : async::TaskOutcome{};
  });
  tasks.push_back([s, take](int) {
    InOf in(s.get());
    protoio::Reader reader(&in, kHandshakeMsgMaxSize);
    Msg msg;
    auto r = reader.ReadMsg(msg);
    if (r.err) return Aborted(r.err);
    Result<V> v = take(msg);
    if (!v) return Aborted(v.error());
    return async::TaskOutcome{std::move(*v), false, {}};
  });
  auto [set, ok] = async::Parallel(std::move(tasks));
  if (Error err = set.FirstError()) return Fail(err);
  auto got = set.LatestResult(1);
  if (!ok || !got || !got->Value.has_value()) return Fail(fe::New("handshake exchange ended without a result"));
  return std::any_cast<V>(std::move(got->Value));
}

// The peer's ephemeral key: the first 32 bytes of its value, a shorter one
// padded with zeros.
Result<Key32> ShareEphPubKey(const std::shared_ptr<Stream>& conn, const Key32& loc_pub) {
  google::protobuf::BytesValue loc;
  loc.set_value(std::string(reinterpret_cast<const char*>(loc_pub.data()), loc_pub.size()));
  return Exchange<Key32>(conn, loc, [](const google::protobuf::BytesValue& msg) -> Result<Key32> {
    Key32 key{};
    std::memcpy(key.data(), msg.value().data(), std::min(key.size(), msg.value().size()));
    return key;
  });
}

struct AuthSig {
  crypto::PubKeyPtr key;
  std::string sig;
};

Result<AuthSig> ShareAuthSignature(const std::shared_ptr<SecretConnection>& sc, const olvenar::p2p::AuthSigMessage& loc) {
  return Exchange<AuthSig>(sc, loc, [](const olvenar::p2p::AuthSigMessage& msg) -> Result<AuthSig> {
    auto key = crypto::encoding::PubKeyFromProto(msg.pub_key());
    if (!key) return Fail(key.error());
    return AuthSig{*key, msg.sig()};
  });
}

}  // namespace

// ---- buffered stream ends ---------------------------------------------------

// Sealed frames are written into the buffer in place and leave in one write
// per flush. An error sticks: every later call reports it.
class SecretConnection::BufWriter {
 public:
  explicit BufWriter(Stream* conn) : conn_(conn), buf_(new uint8_t[kWriterSize]) {}
  // Room for n bytes (n at most the buffer's size), flushing first when the
  // buffer lacks it; null after an error.
  uint8_t* Slot(size_t n) {
    if (!err_ && kWriterSize - len_ < n) Flush();
    return err_ ? nullptr : buf_.get() + len_;
  }
  void Commit(size_t n) { len_ += n; }
  Error Flush() {
    if (err_ || len_ == 0) return err_;
    IOResult r = conn_->Write(std::string_view(reinterpret_cast<const char*>(buf_.get()), len_));
    if (r.err) {
      // Keep what did not leave, as a buffered writer does.
      std::memmove(buf_.get(), buf_.get() + r.n, len_ - r.n);
      len_ -= r.n;
      err_ = r.err;
      return err_;
    }
    len_ = 0;
    return {};
  }
  const Error& err() const { return err_; }

 private:
  Stream* conn_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t len_ = 0;
  Error err_;
};

// Refills take as much as the stream offers, up to the buffer's size, so
// one read usually brings many frames.
class SecretConnection::BufReader {
 public:
  explicit BufReader(Stream* conn) : conn_(conn), buf_(new uint8_t[kReaderSize]) {}
  // Exactly n contiguous bytes (n at most the buffer's size) at Data(), or
  // the error of a full read: "EOF" when the stream ended before any of them,
  // "unexpected EOF" inside them, else the stream's; the partial bytes are
  // then dropped.
  Error Fill(size_t n) {
    while (w_ - r_ < n) {
      if (kReaderSize - r_ < n) {
        std::memmove(buf_.get(), buf_.get() + r_, w_ - r_);
        w_ -= r_;
        r_ = 0;
      }
      IOResult got = conn_->Read(reinterpret_cast<char*>(buf_.get() + w_), kReaderSize - w_);
      w_ += got.n;
      if (got.err && w_ - r_ < n) {
        const bool partial = w_ > r_;
        r_ = w_ = 0;
        if (partial && fe::Is(got.err, protoio::ErrEOF)) return protoio::ErrUnexpectedEOF;
        return got.err;
      }
    }
    return {};
  }
  const uint8_t* Data() const { return buf_.get() + r_; }
  void Consume(size_t n) { r_ += n; }

 private:
  Stream* conn_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t r_ = 0, w_ = 0;
};

// ---- the connection -----------------------------------------------------------

SecretConnection::SecretConnection(std::shared_ptr<Stream> conn, const Key32& recv_key, const Key32& send_key)
    : recv_key_(recv_key),
      send_key_(send_key),
      conn_(std::move(conn)),
      conn_writer_(std::make_unique<BufWriter>(conn_.get())),
      conn_reader_(std::make_unique<BufReader>(conn_.get())) {}

SecretConnection::~SecretConnection() {
  sodium_memzero(recv_key_.data(), recv_key_.size());
  sodium_memzero(send_key_.data(), send_key_.size());
  sodium_memzero(recv_frame_, sizeof(recv_frame_));
  sodium_memzero(send_frame_, sizeof(send_frame_));
}

IOResult SecretConnection::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(send_mtx_);
  size_t n = 0;
  while (!data.empty()) {
    const size_t chunk = std::min(data.size(), kDataMaxSize);
    // The padding after the chunk keeps what earlier frames left there.
    StoreLE32(send_frame_, static_cast<uint32_t>(chunk));
    std::memcpy(send_frame_ + kDataLenSize, data.data(), chunk);
    uint8_t* sealed = conn_writer_->Slot(kSealedFrameSize);
    if (sealed == nullptr) return {n, conn_writer_->err()};
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed, nullptr, send_frame_, kTotalFrameSize, nullptr, 0, nullptr,
                                              send_nonce_, send_key_.data());
    detail::IncrNonce(send_nonce_);
    conn_writer_->Commit(kSealedFrameSize);
    n += chunk;
    data.remove_prefix(chunk);
  }
  // A failed flush stays in the writer and fails the next Write.
  conn_writer_->Flush();
  return {n, {}};
}

IOResult SecretConnection::Read(char* buf, size_t n) {
  std::lock_guard<std::mutex> lock(recv_mtx_);
  if (recv_left_ == 0) {
    if (Error err = conn_reader_->Fill(kSealedFrameSize)) return {0, err};
    const int opened = crypto_aead_chacha20poly1305_ietf_decrypt(
        recv_frame_, nullptr, nullptr, conn_reader_->Data(), kSealedFrameSize, nullptr, 0, recv_nonce_, recv_key_.data());
    conn_reader_->Consume(kSealedFrameSize);
    if (opened != 0) return {0, fe::WithCause("failed to decrypt SecretConnection: " + ErrOpen.Message(), ErrOpen)};
    detail::IncrNonce(recv_nonce_);
    const uint32_t chunk = LoadLE32(recv_frame_);
    if (chunk > kDataMaxSize) return {0, fe::New("chunkLength is greater than dataMaxSize")};
    recv_pos_ = kDataLenSize;
    recv_left_ = chunk;
  }
  const size_t take = std::min(n, recv_left_);
  std::memcpy(buf, recv_frame_ + recv_pos_, take);
  recv_pos_ += take;
  recv_left_ -= take;
  return {take, {}};
}

Error SecretConnection::Close() { return conn_->Close(); }

NetConn& SecretConnection::Net() const {
  auto* net = dynamic_cast<NetConn*>(conn_.get());
  if (net == nullptr) throw fe::Panic("SecretConnection: the raw stream is not a network connection");
  return *net;
}

std::string SecretConnection::LocalAddr() const { return Net().LocalAddr(); }
std::string SecretConnection::RemoteAddr() const { return Net().RemoteAddr(); }
Error SecretConnection::SetDeadline(Deadline t) { return Net().SetDeadline(t); }
Error SecretConnection::SetReadDeadline(Deadline t) { return Net().SetReadDeadline(t); }
Error SecretConnection::SetWriteDeadline(Deadline t) { return Net().SetWriteDeadline(t); }

// Builds connections for the handshake, whose constructor is private.
struct HandshakeAccess {
  static std::shared_ptr<SecretConnection> New(std::shared_ptr<Stream> conn, const Key32& recv, const Key32& send) {
    return std::shared_ptr<SecretConnection>(new SecretConnection(std::move(conn), recv, send));
  }
  static void SetRemote(SecretConnection& sc, crypto::PubKeyPtr key) { sc.rem_pub_key_ = std::move(key); }
};

namespace detail {

namespace {
std::atomic<HandshakeSecretsHook> secretsHook{nullptr};
}  // namespace

void SetHandshakeSecretsHookForTest(HandshakeSecretsHook hook) { secretsHook.store(hook); }

EphKeyPair::~EphKeyPair() { sodium_memzero(priv.data(), priv.size()); }

Key32 EphPubKey(const Key32& priv) {
  InitSodium();
  Key32 pub{};
  crypto_scalarmult_base(pub.data(), priv.data());
  return pub;
}

EphKeyPair GenEphKeys() {
  EphKeyPair kp;
  try {
    crypto::CRandFill(kp.priv.data(), kp.priv.size());
  } catch (const fe::Panic&) {
    throw fe::Panic("Could not generate ephemeral key-pair");
  }
  kp.pub = EphPubKey(kp.priv);
  return kp;
}

Error ComputeDHSecret(const Key32& rem_pub, const Key32& loc_priv, Key32* out) {
  InitSodium();
  // libsodium refuses an all-zero result: the peer's key has low order.
  if (crypto_scalarmult(out->data(), loc_priv.data(), rem_pub.data()) != 0) {
    sodium_memzero(out->data(), out->size());
    return ErrLowOrder;
  }
  return {};
}

void DeriveSecrets(const Key32& dh, bool loc_is_least, Key32* recv, Key32* send) {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  uint8_t out[3 * 32];
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(dh.data()), dh.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kHKDFInfo.data()), kHKDFInfo.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out, sizeof(out), params) == 1;
  EVP_KDF_CTX_free(ctx);  // wipes its copy of the key
  if (!ok) {
    sodium_memzero(out, sizeof(out));
    throw fe::Panic("HKDF-SHA256 failed to give 96 bytes");
  }
  // Bytes 64 to 95 are not used.
  std::memcpy(loc_is_least ? recv->data() : send->data(), out, 32);
  std::memcpy(loc_is_least ? send->data() : recv->data(), out + 32, 32);
  sodium_memzero(out, sizeof(out));
}

Key32 Challenge(const Key32& lo, const Key32& hi, const Key32& dh) {
  auto view = [](const Key32& k) { return std::string_view(reinterpret_cast<const char*>(k.data()), k.size()); };
  crypto::merlin::Transcript t(kTranscriptLabel);
  t.AppendMessage(kLowerEphKeyLabel, view(lo));
  t.AppendMessage(kUpperEphKeyLabel, view(hi));
  t.AppendMessage(kDHSecretLabel, view(dh));
  Key32 out{};
  t.ExtractBytes(kChallengeLabel, out.data(), out.size());
  return out;
}

void IncrNonce(uint8_t nonce[kAeadNonceSize]) {
  uint64_t counter = 0;
  for (int i = 0; i < 8; ++i) counter |= static_cast<uint64_t>(nonce[4 + i]) << (8 * i);
  if (counter == UINT64_MAX) throw fe::Panic("can't increase nonce without overflow");
  ++counter;
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

Result<std::shared_ptr<SecretConnection>> MakeSecretConnectionWithEph(std::shared_ptr<Stream> conn,
                                                                      const crypto::PrivKey& loc_priv_key,
                                                                      const EphKeyPair& eph) {
  InitSodium();
  const crypto::PubKeyPtr loc_pub_key = loc_priv_key.PubKey();

  auto rem_eph = ShareEphPubKey(conn, eph.pub);
  if (!rem_eph) return Fail(rem_eph.error());

  // The equal keys of an echoing peer make both sides least.
  const bool loc_smaller = std::memcmp(eph.pub.data(), rem_eph->data(), 32) < 0;
  const Key32& lo = loc_smaller ? eph.pub : *rem_eph;
  const Key32& hi = loc_smaller ? *rem_eph : eph.pub;
  const bool loc_is_least = std::memcmp(eph.pub.data(), lo.data(), 32) == 0;

  Key32 dh{}, recv{}, send{};
  // Shown to the test hook as they are left, on every return from here.
  struct ShownOnReturn {
    const Key32 &dh, &recv, &send;
    ~ShownOnReturn() {
      if (HandshakeSecretsHook hook = secretsHook.load()) hook(dh, recv, send);
    }
  } shown{dh, recv, send};
  if (Error err = ComputeDHSecret(*rem_eph, eph.priv, &dh)) return Fail(err);
  DeriveSecrets(dh, loc_is_least, &recv, &send);
  const Key32 challenge = Challenge(lo, hi, dh);
  sodium_memzero(dh.data(), dh.size());

  std::shared_ptr<SecretConnection> sc = HandshakeAccess::New(conn, recv, send);
  sodium_memzero(recv.data(), recv.size());
  sodium_memzero(send.data(), send.size());

  auto sig = loc_priv_key.Sign(std::string_view(reinterpret_cast<const char*>(challenge.data()), challenge.size()));
  if (!sig) return Fail(sig.error());

  olvenar::p2p::AuthSigMessage loc_msg;
  auto loc_proto = crypto::encoding::PubKeyToProto(loc_pub_key.get());
  if (!loc_proto) return Fail(loc_proto.error());
  *loc_msg.mutable_pub_key() = std::move(*loc_proto);
  loc_msg.set_sig(*sig);

  auto rem = ShareAuthSignature(sc, loc_msg);
  if (!rem) return Fail(rem.error());
  const crypto::PubKey& rem_key = *rem->key;
  if (dynamic_cast<const crypto::ed25519::PubKey*>(&rem_key) == nullptr) {
    return Fail(fe::New("expected ed25519 pubkey, got " + TypeName(typeid(rem_key))));
  }
  if (!rem->key->VerifySignature(std::string_view(reinterpret_cast<const char*>(challenge.data()), challenge.size()),
                                 rem->sig)) {
    return Fail(fe::New("challenge verification failed"));
  }
  HandshakeAccess::SetRemote(*sc, rem->key);
  return sc;
}

}  // namespace detail

Result<std::shared_ptr<SecretConnection>> MakeSecretConnection(std::shared_ptr<Stream> conn,
                                                               const crypto::PrivKey& loc_priv_key) {
  const detail::EphKeyPair eph = detail::GenEphKeys();
  return detail::MakeSecretConnectionWithEph(std::move(conn), loc_priv_key, eph);
}

}  // namespace engine::p2p::conn
