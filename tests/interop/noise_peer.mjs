// A libp2p Noise peer (@chainsafe/libp2p-noise) for the NoiseChannel tests,
// on 127.0.0.1 only.
//
//   node noise_peer.mjs listen <seed hex>
//   node noise_peer.mjs dial <port> <seed hex> <expected remote peer id>
//
// The identity is the ed25519 key of the 32-byte seed. It prints "ID <own
// peer id>" (and "PORT <port>" when listening), runs one handshake, prints
// "REMOTE <remote peer id>", then sends 1 MiB (byte i is i % 251, in
// frames of 64 KiB) while reading 1 MiB, and prints "RECEIVED <count> ok"
// or "RECEIVED <count> mismatch at <offset>". Errors are printed as
// "ERROR <text>" and end the process with status 1.
import net from 'node:net';
import { once } from 'node:events';
import { noise } from '@chainsafe/libp2p-noise';
import { generateKeyPairFromSeed } from '@libp2p/crypto/keys';
import { defaultLogger } from '@libp2p/logger';
import { peerIdFromPrivateKey, peerIdFromString } from '@libp2p/peer-id';

const TOTAL = 1 << 20;
const CHUNK = 1 << 16;

function fail(err) {
  console.log(`ERROR ${err?.message ?? err}`);
  process.exit(1);
}

function duplexOf(socket) {
  return {
    source: (async function* () {
      for await (const chunk of socket) yield new Uint8Array(chunk);
    })(),
    sink: async (source) => {
      for await (const chunk of source) {
        const bytes = chunk instanceof Uint8Array ? chunk : chunk.subarray();
        if (!socket.write(bytes)) await once(socket, 'drain');
      }
    },
  };
}

async function exchange(conn) {
  const sending = conn.sink((async function* () {
    for (let off = 0; off < TOTAL; off += CHUNK) {
      const b = new Uint8Array(CHUNK);
      for (let i = 0; i < CHUNK; i++) b[i] = (off + i) % 251;
      yield b;
    }
  })());
  let got = 0;
  let bad = -1;
  for await (const chunk of conn.source) {
    const bytes = chunk instanceof Uint8Array ? chunk : chunk.subarray();
    for (let i = 0; i < bytes.length; i++) {
      if (bad < 0 && bytes[i] !== (got + i) % 251) bad = got + i;
    }
    got += bytes.length;
    if (got >= TOTAL) break;
  }
  await sending;
  console.log(bad < 0 ? `RECEIVED ${got} ok` : `RECEIVED ${got} mismatch at ${bad}`);
}

async function main() {
  const [mode, ...args] = process.argv.slice(2);
  const seedHex = mode === 'listen' ? args[0] : args[1];
  const privateKey = await generateKeyPairFromSeed('Ed25519', Uint8Array.from(Buffer.from(seedHex, 'hex')));
  const peerId = peerIdFromPrivateKey(privateKey);
  const encrypter = noise()({ privateKey, peerId, logger: defaultLogger() });
  console.log(`ID ${peerId.toString()}`);
  let socket;
  if (mode === 'listen') {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    console.log(`PORT ${server.address().port}`);
    [socket] = await once(server, 'connection');
    server.close();
  } else {
    socket = net.connect(Number(args[0]), '127.0.0.1');
    await once(socket, 'connect');
  }
  socket.on('error', fail);
  const options = { skipStreamMuxerNegotiation: true };
  let secured;
  if (mode === 'listen') {
    secured = await encrypter.secureInbound(duplexOf(socket), options);
  } else {
    secured = await encrypter.secureOutbound(duplexOf(socket), { ...options, remotePeer: peerIdFromString(args[2]) });
  }
  console.log(`REMOTE ${secured.remotePeer.toString()}`);
  await exchange(secured.conn);
  socket.end();
}

main().catch(fail);
