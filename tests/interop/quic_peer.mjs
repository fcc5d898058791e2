// A js-libp2p peer over QUIC (libp2p with @chainsafe/libp2p-quic) for the
// Lp2pInterop tests, on 127.0.0.1 only.
//
//   node quic_peer.mjs <seed hex> <protocol> <host multiaddr>
//
// The identity is the ed25519 key of the 32-byte seed. It listens and prints
// "ID <own peer id>" and "ADDR <listen multiaddr>". It dials <host
// multiaddr>, prints "REMOTE
// <the connection's peer id>", opens a stream for <protocol>, sends one
// frame (an unsigned varint length and the payload) "hello from js", closes
// its side and prints "REPLY <payload of the frame read back>". It then
// prints "READY" and answers every stream of <protocol> it receives: it
// reads one frame, prints "GOT <payload>" and sends the frame "js:<payload>"
// back. Errors are printed as "ERROR <text>" and end the process with
// status 1; otherwise it runs until it is killed.
import { createLibp2p } from 'libp2p';
import { quic } from '@chainsafe/libp2p-quic';
import { generateKeyPairFromSeed } from '@libp2p/crypto/keys';
import { multiaddr } from '@multiformats/multiaddr';

// Some of libp2p 2.10's dependencies call Promise.withResolvers, which
// Node.js has from version 22 on.
Promise.withResolvers ??= function withResolvers() {
  let resolve;
  let reject;
  const promise = new this((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};

function fail(err) {
  console.log(`ERROR ${err?.message ?? err}`);
  process.exit(1);
}

function frame(text) {
  const payload = new TextEncoder().encode(text);
  const len = [];
  let n = payload.length;
  while (n >= 0x80) {
    len.push((n & 0x7f) | 0x80);
    n >>>= 7;
  }
  len.push(n);
  const out = new Uint8Array(len.length + payload.length);
  out.set(len, 0);
  out.set(payload, len.length);
  return out;
}

// The payload of the one frame a stream carries, read to the stream's end.
async function readFrame(source) {
  const chunks = [];
  for await (const chunk of source) chunks.push(chunk.subarray());
  const bytes = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let off = 0;
  for (const c of chunks) {
    bytes.set(c, off);
    off += c.length;
  }
  let len = 0;
  let shift = 0;
  let i = 0;
  for (; i < bytes.length; i++) {
    len += (bytes[i] & 0x7f) * 2 ** shift;
    shift += 7;
    if ((bytes[i] & 0x80) === 0) break;
  }
  if (i === bytes.length || bytes.length - i - 1 !== len) throw new Error(`bad frame of ${bytes.length} bytes`);
  return new TextDecoder().decode(bytes.subarray(i + 1));
}

const [seedHex, protocol, hostAddr] = process.argv.slice(2);
if (!seedHex || !protocol || !hostAddr) fail('usage: quic_peer.mjs <seed hex> <protocol> <host multiaddr>');

try {
  const privateKey = await generateKeyPairFromSeed('Ed25519', Buffer.from(seedHex, 'hex'));
  const node = await createLibp2p({
    privateKey,
    addresses: { listen: ['/ip4/127.0.0.1/udp/0/quic-v1'] },
    transports: [quic()],
    connectionGater: { denyDialMultiaddr: async () => false },
  });
  await node.handle(protocol, async ({ stream }) => {
    try {
      const text = await readFrame(stream.source);
      console.log(`GOT ${text}`);
      await stream.sink([frame(`js:${text}`)]);
    } catch (err) {
      fail(err);
    }
  });
  console.log(`ID ${node.peerId.toString()}`);
  console.log(`ADDR ${node.getMultiaddrs()[0].toString()}`);

  const conn = await node.dial(multiaddr(hostAddr), { signal: AbortSignal.timeout(10_000) });
  console.log(`REMOTE ${conn.remotePeer.toString()}`);
  const stream = await conn.newStream(protocol, { signal: AbortSignal.timeout(10_000) });
  await stream.sink([frame('hello from js')]);
  console.log(`REPLY ${await readFrame(stream.source)}`);
  console.log('READY');
} catch (err) {
  fail(err);
}
