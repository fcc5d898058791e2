/*
 * Secures a raw connection with a three-message Noise handshake, then carries data over it in
 * encrypted frames. Handshake drives a HandshakeState: WriteMessage and ReadMessage alternate,
 * mixing what is sent into the transcript hash h_ and the shared secrets into the chaining key
 * ck_. The messages also carry each side's libp2p identity, signed over its Noise static key.
 * Split then turns ck_ into one cipher per direction for SecureConn, which must handle frames in
 * order because the nonce is a counter that is never sent.
 */
#include "engine/lp2p/noise/noise.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/libs/protoio/io.h"
#include "engine/lp2p/varint.h"

namespace engine::lp2p::noise {

namespace errors = framework::errors;
using engine::p2p::conn::IOResult;

namespace {

Error Fail(std::string_view what) { return errors::New(fmt::format("noise: {}", what)); }

Key32 Sha256(std::string_view a, std::string_view b) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(a.data()), a.size());
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(b.data()), b.size());
  Key32 out;
  crypto_hash_sha256_final(&st, out.data());
  return out;
}

Key32 Hmac(const Key32& key, std::string_view a, std::string_view b = {}) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(a.data()), a.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const uint8_t*>(b.data()), b.size());
  Key32 out;
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof(st));
  return out;
}

std::string_view View(const Key32& k) { return {reinterpret_cast<const char*>(k.data()), k.size()}; }

// Noise's HKDF with two outputs.
std::pair<Key32, Key32> Hkdf2(const Key32& ck, std::string_view ikm) {
  // `temp` is the extract step's key. Both outputs are HMACs under it, the second also covering
  // the first: out2 = HMAC(temp, out1 || 0x02).
  Key32 temp = Hmac(ck, ikm);
  Key32 out1 = Hmac(temp, "\x01");
  Key32 out2 = Hmac(temp, View(out1), "\x02");
  sodium_memzero(temp.data(), temp.size());
  return {out1, out2};
}

Key32 PublicOf(const Key32& priv) {
  Key32 pub;
  crypto_scalarmult_base(pub.data(), priv.data());
  return pub;
}

// Reads exactly n bytes; the raw stream's error, or ErrUnexpectedEOF when
// it ends inside.
Error ReadFull(engine::p2p::conn::NetConn& c, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = c.Read(buf + got, n - got);
    got += r.n;
    // Comes before the error check: an error reported along with the last wanted byte does not
    // spoil a complete read.
    if (got == n) return {};
    if (r.err) {
      if (got > 0 && errors::Is(r.err, engine::libs::protoio::ErrEOF)) return engine::libs::protoio::ErrUnexpectedEOF;
      return r.err;
    }
  }
  return {};
}

Error WriteFrame(engine::p2p::conn::NetConn& c, std::string_view body) {
  std::string frame;
  frame.reserve(body.size() + 2);
  // Two bytes, high one first: 300 is sent as 01 2c. `body` must not exceed 65535 bytes, or the
  // length would be cut off.
  frame.push_back(static_cast<char>(body.size() >> 8));
  frame.push_back(static_cast<char>(body.size() & 0xff));
  frame.append(body);
  return c.Write(frame).err;
}

Result<std::string> ReadFrame(engine::p2p::conn::NetConn& c) {
  char len[2];
  if (Error e = ReadFull(c, len, 2)) return errors::Fail(e);
  const size_t n = static_cast<size_t>(static_cast<uint8_t>(len[0])) << 8 | static_cast<uint8_t>(len[1]);
  std::string body(n, '\0');
  if (Error e = ReadFull(c, body.data(), n)) return errors::Fail(e);
  return body;
}


}  // namespace

namespace detail {

CipherState::~CipherState() { sodium_memzero(k_.data(), k_.size()); }

std::string CipherState::Encrypt(std::string_view ad, std::string_view plaintext) {
  // Noise's rule for a cipher with no key yet: data passes unchanged and the counter stays put.
  if (!has_key_) return std::string(plaintext);
  uint8_t nonce[12] = {};
  // Four zero bytes, then the counter with its low byte first: n_ = 258 gives 02 01 in bytes 4 and
  // 5. Decrypt must build it the same way.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(n_ >> (8 * i));
  std::string out(plaintext.size() + kTagSize, '\0');
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<uint8_t*>(out.data()), &len,
                                            reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(),
                                            reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nullptr, nonce,
                                            k_.data());
  ++n_;
  return out;
}

Result<std::string> CipherState::Decrypt(std::string_view ad, std::string_view ciphertext) {
  if (!has_key_) return std::string(ciphertext);
  // Also keeps the subtraction below from wrapping.
  if (ciphertext.size() < kTagSize) return errors::Fail(Fail("message authentication failed"));
  uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(n_ >> (8 * i));
  std::string out(ciphertext.size() - kTagSize, '\0');
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<uint8_t*>(out.data()), &len, nullptr,
                                                reinterpret_cast<const uint8_t*>(ciphertext.data()), ciphertext.size(),
                                                reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nonce,
                                                k_.data()) != 0)
    return errors::Fail(Fail("message authentication failed"));
  // Moves on only after a message verifies, so a refused one leaves the counter where the last
  // good one put it.
  ++n_;
  return out;
}

Key32 GenerateKey() {
  Key32 k;
  engine::crypto::CRandFill(k.data(), k.size());
  return k;
}

HandshakeState::HandshakeState(bool initiator, const Key32& static_priv, const Key32& ephemeral_priv,
                               std::string_view prologue)
    : initiator_(initiator), s_priv_(static_priv), e_priv_(ephemeral_priv) {
  if (sodium_init() < 0) std::abort();
  s_pub_ = PublicOf(s_priv_);
  e_pub_ = PublicOf(e_priv_);
  // The name is exactly as long as the hash, so it is h itself.
  static_assert(kProtocolName.size() == 32);
  std::memcpy(h_.data(), kProtocolName.data(), 32);
  ck_ = h_;
  // Done even for an empty prologue: hashing nothing more still changes h_, and both sides must
  // take the same steps.
  mixHash(prologue);
}

HandshakeState::~HandshakeState() {
  for (Key32* k : {&s_priv_, &e_priv_, &ck_}) sodium_memzero(k->data(), k->size());
}

// h_ becomes SHA-256(h_ || data), a running digest of the handshake; if one byte differs between
// the sides, their later decryptions fail.
void HandshakeState::mixHash(std::string_view data) { h_ = Sha256(View(h_), data); }

void HandshakeState::mixKey(const Key32& ikm) {
  auto [ck, k] = Hkdf2(ck_, View(ikm));
  ck_ = ck;
  cs_.SetKey(k);
  sodium_memzero(k.data(), k.size());
}

std::string HandshakeState::encryptAndHash(std::string_view p) {
  // h_ is the associated data, so a ciphertext opens only at the same point of the same
  // transcript. It is the ciphertext that gets hashed, here and in decryptAndHash.
  std::string c = cs_.Encrypt(View(h_), p);
  mixHash(c);
  return c;
}

Result<std::string> HandshakeState::decryptAndHash(std::string_view c) {
  auto p = cs_.Decrypt(View(h_), c);
  if (!p) return p;
  mixHash(c);
  return p;
}

Error HandshakeState::dh(const Key32& priv, const Key32& pub, Key32* out) const {
  // crypto_scalarmult fails when the result is all zeros, which a low-order `pub` forces whatever
  // `priv` is.
  if (crypto_scalarmult(out->data(), priv.data(), pub.data()) != 0) return Fail("low-order public key");
  return {};
}

// Writes the key material of the current step, then the payload. An error partway can leave h_ and
// ck_ changed while step_ is not, so the handshake cannot be resumed with this object.
Result<std::string> HandshakeState::WriteMessage(std::string_view payload) {
  // The initiator writes messages 0 and 2, the responder message 1: at step_ 1 the comparison is
  // false == false for the responder, so it may write. From step_ 3 on the handshake is over.
  const bool my_turn = (step_ % 2 == 0) == initiator_;
  if (step_ >= 3 || !my_turn) return errors::Fail(Fail("handshake message out of turn"));
  std::string out;
  Key32 shared;
  if (step_ == 0) {  // -> e
    out.append(View(e_pub_));
    mixHash(View(e_pub_));
  } else if (step_ == 1) {  // <- e, ee, s, es
    out.append(View(e_pub_));
    mixHash(View(e_pub_));
    if (Error e = dh(e_priv_, re_, &shared)) return errors::Fail(e);
    mixKey(shared);
    out += encryptAndHash(View(s_pub_));
    // es: the writer is the responder here, so its static key meets the initiator's ephemeral one.
    // The reader gets the same secret from its own ephemeral key and the static key just sent.
    if (Error e = dh(s_priv_, re_, &shared)) return errors::Fail(e);
    mixKey(shared);
  } else {  // -> s, se
    out += encryptAndHash(View(s_pub_));
    if (Error e = dh(s_priv_, re_, &shared)) return errors::Fail(e);
    mixKey(shared);
  }
  sodium_memzero(shared.data(), shared.size());
  // In message 0 no key has been mixed in, so the payload travels readable; from message 1 on it
  // is encrypted.
  out += encryptAndHash(payload);
  ++step_;
  return out;
}

// The mirror of WriteMessage: the mixHash and mixKey calls must come in the same order as there,
// or the two sides' keys part ways.
Result<std::string> HandshakeState::ReadMessage(std::string_view msg) {
  const bool their_turn = (step_ % 2 == 0) != initiator_;
  if (step_ >= 3 || !their_turn) return errors::Fail(Fail("handshake message out of turn"));
  auto take_key = [&](Key32* k) {
    std::memcpy(k->data(), msg.data(), 32);
    msg.remove_prefix(32);
  };
  Key32 shared;
  // s, then es (responder's static) or se (initiator's): both mix our
  // ephemeral key with the peer's static one.
  auto take_static = [&]() -> Error {
    // 48 is the 32-byte key plus the 16-byte tag: ee has been mixed in by now, so the static key
    // arrives encrypted.
    auto s = decryptAndHash(msg.substr(0, 48));
    if (!s) return s.error();
    msg.remove_prefix(48);
    std::memcpy(rs_.data(), s->data(), 32);
    if (Error e = dh(e_priv_, rs_, &shared)) return e;
    mixKey(shared);
    return {};
  };
  if (step_ == 0) {
    if (msg.size() < 32) return errors::Fail(Fail("handshake message too short"));
    take_key(&re_);
    mixHash(View(re_));
  } else if (step_ == 1) {
    // At least 32 + 48 + 16 = 96 bytes, since even an empty payload has a tag.
    if (msg.size() < 32 + 48 + kTagSize) return errors::Fail(Fail("handshake message too short"));
    take_key(&re_);
    mixHash(View(re_));
    if (Error e = dh(e_priv_, re_, &shared)) return errors::Fail(e);
    mixKey(shared);
    if (Error e = take_static()) return errors::Fail(e);
  } else {
    if (msg.size() < 48 + kTagSize) return errors::Fail(Fail("handshake message too short"));
    if (Error e = take_static()) return errors::Fail(e);
  }
  sodium_memzero(shared.data(), shared.size());
  auto payload = decryptAndHash(msg);
  if (!payload) return payload;
  ++step_;
  return payload;
}

std::pair<CipherState, CipherState> HandshakeState::Split() const {
  // Call this after the third message; before that ck_ lacks some of the shared secrets. The first
  // key serves initiator to responder, the second the reverse. The pair is ordered (send, receive)
  // for this side, so the responder gets the two swapped.
  auto [k1, k2] = Hkdf2(ck_, {});
  CipherState c1(k1), c2(k2);
  sodium_memzero(k1.data(), k1.size());
  sodium_memzero(k2.data(), k2.size());
  if (initiator_) return {std::move(c1), std::move(c2)};
  return {std::move(c2), std::move(c1)};
}

}  // namespace detail

std::string MarshalPayload(const HandshakePayload& p) {
  std::string out;
  auto field = [&](int n, const std::string& v) {
    if (v.empty()) return;
    // Field number and wire type 2 (bytes): fields 1, 2 and 4 give 0x0a, 0x12 and 0x22.
    out.push_back(static_cast<char>(n << 3 | 2));
    AppendUvarint(out, v.size());
    out += v;
  };
  field(1, p.identity_key);
  field(2, p.identity_sig);
  field(4, p.extensions);
  return out;
}

// More lenient than PublicKey::Unmarshal: unknown byte fields are skipped, a repeated field takes
// its last value, and empty input gives an empty payload.
Result<HandshakePayload> UnmarshalPayload(std::string_view b) {
  HandshakePayload p;
  size_t pos = 0;
  while (pos < b.size()) {
    uint64_t tag = 0, v = 0;
    if (!GetUvarint(b, pos, tag)) return errors::Fail(Fail("handshake payload: truncated tag"));
    const uint64_t wire = tag & 7, field = tag >> 3;
    if (wire == 0) {
      if (!GetUvarint(b, pos, v)) return errors::Fail(Fail("handshake payload: truncated varint"));
      continue;  // no varint field is known: skipped, as protobuf does
    }
    if (wire != 2 || field == 0) return errors::Fail(Fail(fmt::format("handshake payload: bad field tag {}", tag)));
    if (!GetUvarint(b, pos, v) || v > b.size() - pos) return errors::Fail(Fail("handshake payload: truncated field"));
    const std::string value(b.substr(pos, v));
    pos += v;
    if (field == 1) p.identity_key = value;
    else if (field == 2) p.identity_sig = value;
    else if (field == 4) p.extensions = value;
  }
  return p;
}

// remote_peer_ is computed from the member because the parameter has been moved from. remote_key_
// must therefore be declared before remote_peer_, as members are initialised in declaration order.
SecureConn::SecureConn(NetConnPtr raw, detail::CipherState send, detail::CipherState recv, PublicKey remote_key)
    : raw_(std::move(raw)),
      remote_key_(std::move(remote_key)),
      remote_peer_(PeerIDFromPublicKey(remote_key_)),
      send_(std::move(send)),
      recv_(std::move(recv)) {}

IOResult SecureConn::Read(char* buf, size_t n) {
  std::lock_guard l(read_mu_);
  while (pending_pos_ == pending_.size()) {  // an empty frame carries nothing to hand out
    if (read_err_) return {0, read_err_};
    auto frame = ReadFrame(*raw_);
    if (!frame) return {0, frame.error()};
    auto plain = recv_.Decrypt({}, *frame);
    if (!plain) {
      // Kept for good: once a frame fails to verify, later Reads return this error without
      // touching the raw connection.
      read_err_ = plain.error();
      return {0, read_err_};
    }
    pending_ = std::move(*plain);
    pending_pos_ = 0;
  }
  // Hands out data from one frame at most; what `buf` cannot hold waits in pending_ for the next
  // call.
  const size_t k = std::min(n, pending_.size() - pending_pos_);
  std::memcpy(buf, pending_.data() + pending_pos_, k);
  pending_pos_ += k;
  return {k, {}};
}

IOResult SecureConn::Write(std::string_view data) {
  std::lock_guard l(write_mu_);
  size_t done = 0;
  std::string out;
  while (done < data.size()) {
    // A chunk plus its 16-byte tag must fit the 16-bit length, so kMaxPlaintext may not exceed
    // 65519.
    const size_t k = std::min(kMaxPlaintext, data.size() - done);
    const std::string c = send_.Encrypt({}, data.substr(done, k));
    out.push_back(static_cast<char>(c.size() >> 8));
    out.push_back(static_cast<char>(c.size() & 0xff));
    out += c;
    done += k;
  }
  // The frames go out together in one raw write. On an error the count is 0, whatever part of them
  // was sent.
  auto r = raw_->Write(out);
  if (r.err) return {0, r.err};
  return {data.size(), {}};
}

namespace {

// This side's payload: its identity and the signature over its static key.
Result<std::string> LocalPayload(const Identity& local, const Key32& static_pub) {
  // Signing the static key behind a fixed prefix ties this Noise key to the libp2p identity;
  // CheckRemotePayload must build the identical bytes.
  std::string signed_msg(kStaticKeyPrefix);
  signed_msg.append(reinterpret_cast<const char*>(static_pub.data()), static_pub.size());
  auto sig = local.Sign(signed_msg);
  if (!sig) return sig;
  return MarshalPayload({local.Public().Marshal(), *sig, {}});
}

// The remote's identity, proven over the static key the handshake showed.
Result<PublicKey> CheckRemotePayload(std::string_view payload, const Key32& remote_static) {
  auto p = UnmarshalPayload(payload);
  if (!p) return errors::Fail(p.error());
  auto key = PublicKey::Unmarshal(p->identity_key);
  if (!key) return errors::Fail(Fail("remote identity key: " + key.error().Message()));
  std::string signed_msg(kStaticKeyPrefix);
  signed_msg.append(reinterpret_cast<const char*>(remote_static.data()), remote_static.size());
  // `remote_static` comes from the handshake, not from the payload, so a payload copied from
  // another peer fails here: its signature covers a different key.
  if (!key->Verify(signed_msg, p->identity_sig)) return errors::Fail(Fail("remote static key signature does not verify"));
  return key;
}

Result<std::shared_ptr<SecureConn>> Handshake(NetConnPtr raw, const Identity& local, bool initiator,
                                              const std::optional<PeerID>& expected) {
  const Key32 s = detail::GenerateKey(), e = detail::GenerateKey();
  detail::HandshakeState hs(initiator, s, e, {});
  auto payload = LocalPayload(local, hs.LocalStaticPublic());
  if (!payload) return errors::Fail(payload.error());
  auto send = [&](std::string_view body) -> Error {
    auto m = hs.WriteMessage(body);
    if (!m) return m.error();
    return WriteFrame(*raw, *m);
  };
  auto receive = [&]() -> Result<std::string> {
    auto f = ReadFrame(*raw);
    if (!f) return f;
    return hs.ReadMessage(*f);
  };
  Result<std::string> remote_payload;
  if (initiator) {
    // The first message is not encrypted, so it carries no identity.
    if (Error err = send({})) return errors::Fail(err);
    remote_payload = receive();
    if (!remote_payload) return errors::Fail(remote_payload.error());
  } else {
    auto first = receive();
    if (!first) return errors::Fail(first.error());
    if (Error err = send(*payload)) return errors::Fail(err);
    remote_payload = receive();
    if (!remote_payload) return errors::Fail(remote_payload.error());
  }
  auto remote_key = CheckRemotePayload(*remote_payload, hs.RemoteStatic());
  if (!remote_key) return errors::Fail(remote_key.error());
  const PeerID remote_id = PeerIDFromPublicKey(*remote_key);
  if (expected && !(remote_id == *expected))
    return errors::Fail(
        Fail(fmt::format("peer id mismatch: expected {}, got {}", expected->String(), remote_id.String())));
  // Sent last, once the responder has proved its identity and matched `expected` if one was given,
  // so a wrong peer does not learn who is calling.
  if (initiator) {
    if (Error err = send(*payload)) return errors::Fail(err);
  }
  auto [tx, rx] = hs.Split();
  return std::make_shared<SecureConn>(std::move(raw), std::move(tx), std::move(rx), std::move(*remote_key));
}

}  // namespace

Result<std::shared_ptr<SecureConn>> SecureInbound(NetConnPtr raw, const Identity& local) {
  return Handshake(std::move(raw), local, false, std::nullopt);
}

Result<std::shared_ptr<SecureConn>> SecureOutbound(NetConnPtr raw, const Identity& local,
                                                   const std::optional<PeerID>& expected) {
  return Handshake(std::move(raw), local, true, expected);
}

}  // namespace engine::lp2p::noise
