// Makes the committed test vectors of the Keccak/SHAKE, secp256k1 and
// ML-DSA-65 code from independent implementations. Run by hand, never by the
// build or CI:
//
//   mkdir -p /tmp/oracle && cd /tmp/oracle && \
//     npm install @noble/curves @noble/hashes @noble/post-quantum
//   # then, from the repository root:
//   cp tests/oracles/secp_keccak_mldsa_vectors.mjs /tmp/oracle/ && \
//     node /tmp/oracle/secp_keccak_mldsa_vectors.mjs "$PWD"
//
// (ES modules resolve packages beside the script, so it runs from the folder
// that holds node_modules; the argument is the repository root.) Every output is
// deterministic; rerunning rewrites the same files.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { keccak_256, shake128, shake256, sha3_256 } from '@noble/hashes/sha3.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { ml_dsa65 } from '@noble/post-quantum/ml-dsa.js';

const root = process.argv[2] ?? '.';
const hex = (b) => (b.length === 0 ? '-' : Buffer.from(b).toString('hex'));
const utf8 = (s) => new TextEncoder().encode(s);
// A reproducible byte pattern (no randomness in the fixtures).
const pattern = (n, seed) => {
  const out = new Uint8Array(n);
  let x = seed >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
};

// ---- Keccak-256, SHA3-256 (to show the difference), SHAKE128/256 ----
{
  const lines = ['# kind message(hex, - empty) [out_len] output(hex)'];
  const msgs = [new Uint8Array(0), utf8('abc'), pattern(135, 1), pattern(136, 2), pattern(137, 3),
    pattern(167, 4), pattern(168, 5), pattern(169, 6), pattern(1024, 7)];
  for (const m of msgs) {
    lines.push(`keccak256 ${hex(m)} ${hex(keccak_256(m))}`);
    lines.push(`sha3_256 ${hex(m)} ${hex(sha3_256(m))}`);
    for (const n of [1, 32, 168, 500]) {
      lines.push(`shake128 ${hex(m)} ${n} ${hex(shake128(m, { dkLen: n }))}`);
      lines.push(`shake256 ${hex(m)} ${n} ${hex(shake256(m, { dkLen: n }))}`);
    }
  }
  writeFileSync(join(root, 'engine/crypto/keccak/testdata/vectors.txt'), lines.join('\n') + '\n');
}

// ---- secp256k1 and secp256k1eth ----
{
  const N = secp256k1.Point.CURVE().n;
  const toBytes32 = (v) => Uint8Array.from(Buffer.from(v.toString(16).padStart(64, '0'), 'hex'));
  const toBig = (b) => BigInt('0x' + (Buffer.from(b).toString('hex') || '0'));
  const lines = ['# plain: priv pub33 msg sig64(SHA-256, low-s) address(RIPEMD-160(SHA-256(pub)))',
    '# eth:   priv pub33 msg sig65(r s v over Keccak-256) address(last 20 of Keccak-256(X||Y))',
    '# secret: secret(hex) priv = (SHA-256(secret) mod (N-1)) + 1'];
  const privs = [toBytes32(1n), toBytes32(2n), toBytes32(N - 1n), sha256(utf8('quorvane key 1')),
    sha256(utf8('quorvane key 2')), toBytes32(0xdeadbeefn)];
  const msgs = [new Uint8Array(0), utf8('hello'), pattern(200, 9)];
  for (const priv of privs) {
    const pub = secp256k1.getPublicKey(priv, true);
    const unc = secp256k1.getPublicKey(priv, false);
    const addr = ripemd160(sha256(pub));
    const ethAddr = keccak_256(unc.slice(1)).slice(12);
    for (const m of msgs) {
      const sig = secp256k1.sign(sha256(m), priv, { prehash: false, format: 'compact', lowS: true });
      lines.push(`plain ${hex(priv)} ${hex(pub)} ${hex(m)} ${hex(sig)} ${hex(addr)}`);
      const rec = secp256k1.sign(keccak_256(m), priv, { prehash: false, format: 'recovered', lowS: true });
      const eth = new Uint8Array(65);
      eth.set(rec.slice(1), 0);
      eth[64] = rec[0];
      lines.push(`eth ${hex(priv)} ${hex(pub)} ${hex(m)} ${hex(eth)} ${hex(ethAddr)}`);
    }
  }
  for (const s of [new Uint8Array(0), utf8('secret'), pattern(50, 10)]) {
    const k = (toBig(sha256(s)) % (N - 1n)) + 1n;
    lines.push(`secret ${hex(s)} ${hex(toBytes32(k))}`);
  }
  writeFileSync(join(root, 'engine/crypto/secp256k1/testdata/vectors.txt'), lines.join('\n') + '\n');
}

// ---- ML-DSA-65 (FIPS 204, deterministic signing) ----
{
  const lines = ['# one case per block: seed pk sk msg ctx sig (hex, - empty), then the oracle\'s',
    '# verdicts: ok (the signature), tampered INDEX (byte INDEX xor 1), wrongctx CTX'];
  const cases = [
    [pattern(32, 11), new Uint8Array(0), new Uint8Array(0)],
    [pattern(32, 12), utf8('vote for block 42'), new Uint8Array(0)],
    [new Uint8Array(32), pattern(1000, 13), new Uint8Array(0)],
    [new Uint8Array(32).fill(0xff), utf8('with context'), utf8('quorvane')],
    [pattern(32, 14), pattern(33, 15), pattern(255, 16)],
  ];
  for (const [seed, msg, ctx] of cases) {
    const { publicKey, secretKey } = ml_dsa65.keygen(seed);
    const sig = ml_dsa65.sign(msg, secretKey, { extraEntropy: false, context: ctx });
    lines.push(`seed ${hex(seed)}`, `pk ${hex(publicKey)}`, `sk ${hex(secretKey)}`,
      `msg ${hex(msg)}`, `ctx ${hex(ctx)}`, `sig ${hex(sig)}`);
    lines.push(`ok ${ml_dsa65.verify(sig, msg, publicKey, { context: ctx })}`);
    for (const idx of [0, 47, 48, 2000, 3250, 3308]) {
      const bad = Uint8Array.from(sig);
      bad[idx] ^= 1;
      lines.push(`tampered ${idx} ${ml_dsa65.verify(bad, msg, publicKey, { context: ctx })}`);
    }
    const other = ctx.length === 0 ? utf8('x') : new Uint8Array(0);
    lines.push(`wrongctx ${hex(other)} ${ml_dsa65.verify(sig, msg, publicKey, { context: other })}`);
    lines.push('');
  }
  writeFileSync(join(root, 'engine/crypto/mldsa65/testdata/vectors.txt'), lines.join('\n'));
}
