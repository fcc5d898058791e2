// Makes zip215_cases.txt: ed25519 verification verdicts under the ZIP-215
// rules, computed by an independent implementation (@noble/curves, with
// @noble/hashes). Run by hand when the cases change; CI only reads the
// committed output.
//
//   mkdir -p /tmp/oracle && cd /tmp/oracle && npm install @noble/curves @noble/hashes
//   NODE_PATH=/tmp/oracle/node_modules node make_vectors.mjs > zip215_cases.txt
//
// Every line: name, public key, message, signature (hex), expected verdict.
// Signatures are built by hand (S = r + k*a mod L) so that keys and
// commitments may carry small-order parts; the verdict is always noble's
// verify(..., {zip215: true}), never an assumption of this script.
import { createRequire } from 'node:module';
const require = createRequire(process.env.NODE_PATH + '/');
const { ed25519 } = require('@noble/curves/ed25519.js');
const { sha512 } = require('@noble/hashes/sha2.js');

const Point = ed25519.Point;
const P = 2n ** 255n - 19n;
const L = Point.CURVE().n;

const hex = (b) => Buffer.from(b).toString('hex');
const fromHex = (h) => new Uint8Array(Buffer.from(h, 'hex'));
const leToBig = (b) => { let x = 0n; for (let i = b.length - 1; i >= 0; i--) x = (x << 8n) | BigInt(b[i]); return x; };
const bigToLe = (x, n = 32) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) { b[i] = Number(x & 0xffn); x >>= 8n; } return b; };
const mod = (a, m) => ((a % m) + m) % m;
const concat = (...bs) => { const out = new Uint8Array(bs.reduce((s, b) => s + b.length, 0)); let o = 0; for (const b of bs) { out.set(b, o); o += b.length; } return out; };

// Deterministic "randomness", so that the file is reproducible.
let counter = 0;
const drbg = () => sha512(new TextEncoder().encode('quorvane-zip215-' + counter++));
const scalar = () => mod(leToBig(drbg()), L - 1n) + 1n;
const mulB = (s) => Point.BASE.multiply(mod(s, L) === 0n ? L - 1n : mod(s, L));

// A point of order 8: [L]Q for a point Q with a full torsion part.
function torsion8() {
  for (;;) {
    const y = drbg().slice(0, 32);
    y[31] &= 0x7f;
    let q;
    try { q = Point.fromBytes(y, true); } catch { continue; }
    const t = q.multiplyUnsafe(L - 1n).add(q);
    if (!t.double().double().equals(Point.ZERO)) return t;
  }
}
const T8 = torsion8();
const small = [Point.ZERO];
for (let j = 1; j < 8; j++) small.push(small[j - 1].add(T8));

// Every 32-byte encoding that decodes (under ZIP-215) to the point `pt`:
// canonical, x = 0 with the sign bit set, and y + p below 2^255.
function encodings(pt) {
  const canon = pt.toBytes();
  const y = leToBig(canon) & ((1n << 255n) - 1n);
  const out = [['canonical', canon]];
  const ys = [[y, 'y']];
  if (y + P < 2n ** 255n) ys.push([y + P, 'y+p']);
  for (const [yy, tag] of ys) {
    for (const sign of [0n, 1n]) {
      const enc = bigToLe(yy | (sign << 255n));
      if (hex(enc) === hex(canon)) continue;
      let ok = false;
      try { ok = Point.fromBytes(enc, true).equals(pt); } catch { ok = false; }
      if (ok) out.push([`${tag}-sign${sign}`, enc]);
    }
  }
  return out;
}

const lines = [];
function emit(name, pub, msg, sig) {
  let verdict;
  try { verdict = ed25519.verify(sig, msg, pub, { zip215: true }); } catch { verdict = false; }
  lines.push(`${name} ${hex(pub)} ${hex(msg) || '-'} ${hex(sig)} ${verdict ? 1 : 0}`);
}

// A signature whose key encoding is `aEnc` (a point a*B + Ta) and whose
// commitment encoding is `rEnc` (r*B + Tr): S = r + k*a mod L.
function signWith(aEnc, a, rEnc, r, msg) {
  const k = mod(leToBig(sha512(concat(rEnc, aEnc, msg))), L);
  return concat(rEnc, bigToLe(mod(r + k * a, L)));
}

const msg = (s) => new TextEncoder().encode(s);

// Small-order points (and each of their encodings) as the key A: a = 0.
small.forEach((t, j) => {
  for (const [tag, enc] of encodings(t)) {
    const r = scalar();
    const m = msg(`small key ${j} ${tag}`);
    emit(`smallA${j}-${tag}`, enc, m, signWith(enc, 0n, mulB(r).toBytes(), r, m));
    // The same with S off by one: [8](S B - R - k A) = [8] B, never the identity.
    const bad = signWith(enc, 0n, mulB(r).toBytes(), r + 1n, m);
    emit(`smallA${j}-${tag}-badS`, enc, m, bad);
  }
});

// Small-order points as the commitment R, with an ordinary key.
small.forEach((t, j) => {
  for (const [tag, enc] of encodings(t)) {
    const a = scalar();
    const aEnc = mulB(a).toBytes();
    const m = msg(`small R ${j} ${tag}`);
    emit(`smallR${j}-${tag}`, aEnc, m, signWith(aEnc, a, enc, 0n, m));
  }
});

// Mixed-order keys and commitments: a*B + T, r*B + T'.
for (let j = 1; j < 8; j++) {
  const a = scalar(), r = scalar();
  const aPt = mulB(a).add(small[j]);
  const rPt = mulB(r).add(small[(j * 3) % 8]);
  for (const [tag, aEnc] of encodings(aPt)) {
    const m = msg(`mixed ${j} ${tag}`);
    emit(`mixedA${j}-${tag}`, aEnc, m, signWith(aEnc, a, mulB(r).toBytes(), r, m));
    emit(`mixedAR${j}-${tag}`, aEnc, m, signWith(aEnc, a, rPt.toBytes(), r, m));
  }
}

// Ordinary signatures, then the same with S + L (S >= L is refused), with S
// = L, with a changed message, and with a key or R that is not on the curve.
for (let i = 0; i < 4; i++) {
  const seed = drbg().slice(0, 32);
  const pub = ed25519.getPublicKey(seed);
  const m = msg(`ordinary ${i}`);
  const sig = ed25519.sign(m, seed);
  emit(`ordinary${i}`, pub, m, sig);
  const s = leToBig(sig.slice(32));
  if (s + L < 2n ** 256n) emit(`ordinary${i}-S+L`, pub, m, concat(sig.slice(0, 32), bigToLe(s + L)));
  emit(`ordinary${i}-S=L`, pub, m, concat(sig.slice(0, 32), bigToLe(L)));
  emit(`ordinary${i}-othermsg`, pub, msg(`ordinary ${i}!`), sig);
  const flipped = new Uint8Array(sig); flipped[5] ^= 1;
  emit(`ordinary${i}-badR`, pub, m, flipped);
}

// Encodings that are not curve points, as A and as R.
for (let v = 2n, found = 0; found < 3; v++) {
  const enc = bigToLe(v);
  let ok = true;
  try { Point.fromBytes(enc, true); } catch { ok = false; }
  if (ok) continue;
  found++;
  const seed = drbg().slice(0, 32);
  const m = msg(`offcurve ${v}`);
  const sig = ed25519.sign(m, seed);
  emit(`offcurveA-y${v}`, enc, m, sig);
  emit(`offcurveR-y${v}`, ed25519.getPublicKey(seed), m, concat(enc, sig.slice(32)));
}

// y >= p for every y + p below 2^255, as the key of a forged signature and
// as R: whatever decodes is judged by the equation, the rest is refused.
for (let y = 0n; y < 19n; y++) {
  for (const sign of [0n, 1n]) {
    const enc = bigToLe((y + P) | (sign << 255n));
    const seed = drbg().slice(0, 32);
    const m = msg(`y>=p ${y} ${sign}`);
    const sig = ed25519.sign(m, seed);
    emit(`ygep${y}-sign${sign}-asA`, enc, m, sig);
    emit(`ygep${y}-sign${sign}-asR`, ed25519.getPublicKey(seed), m, concat(enc, sig.slice(32)));
  }
}

// S at and above L with the identity as both A and R: the equation holds
// for every S that is 0 modulo L, so S = L, 2L and 15L are refused by the
// S < L rule alone; S = 0 verifies, and S = L + 1 and 2^256 - 1 probe the
// two ends of the comparison with L.
const ID = Point.ZERO.toBytes();
for (const [name, s] of [['0', 0n], ['L', L], ['L+1', L + 1n], ['2L', 2n * L], ['15L', 15n * L],
                         ['2^256-1', 2n ** 256n - 1n]]) {
  emit(`identityAR-S=${name}`, ID, msg(`identity S=${name}`), concat(ID, bigToLe(s)));
}

process.stdout.write(lines.join('\n') + '\n');
