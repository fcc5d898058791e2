#!/usr/bin/env bash
# A one-validator chain on this machine, in the foreground: installs the
# Debian packages that are missing (setup.sh), builds Quorvaned, makes a
# home on goleveldb whose key "validator" in the "test" keyring holds
# funds and, bonding some of them by a genesis transaction, makes the
# home's consensus key the chain's one validator, and runs `Quorvaned
# start`, printing each committed height ("height N"). The node's full
# log is <home>/node.log;
# the logs of the three runs before are kept as node.log.1 (the last) to
# node.log.3. Ctrl-C stops it in order; a second run goes on from the same
# home. Once the binary is there it prints "Quorvaned: <path>": the client
# commands take that path too, as the binary is not put on the PATH.
#
# Settings (environment): LOCALNET_HOME (default ~/.quorvane-localnet),
# LOCALNET_CHAIN_ID (localnet), LOCALNET_BUILD (build), LOCALNET_BIN (a
# built Quorvaned: no setup and no build), and the ports LOCALNET_RPC_PORT
# (26657), LOCALNET_P2P_PORT (26656), LOCALNET_GRPC_PORT (9090),
# LOCALNET_API_PORT (1317). Every listener is on 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
home="${LOCALNET_HOME:-$HOME/.quorvane-localnet}"
chain="${LOCALNET_CHAIN_ID:-localnet}"
rpc="${LOCALNET_RPC_PORT:-26657}"
p2p="${LOCALNET_P2P_PORT:-26656}"
grpc="${LOCALNET_GRPC_PORT:-9090}"
api="${LOCALNET_API_PORT:-1317}"
bin="${LOCALNET_BIN:-}"
if [ -z "$bin" ]; then
  build="${LOCALNET_BUILD:-$root/build}"
  bash "$here/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target Quorvaned
  bin="$build/cmd/Quorvaned/Quorvaned"
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
echo "Quorvaned: $bin"
keys=(--keyring-backend test --home "$home")

if [ ! -f "$home/config/genesis.json" ]; then
  "$bin" init localnet --home "$home" --chain-id "$chain" >/dev/null 2>&1
  "$bin" keys add validator "${keys[@]}" >"$home/validator-key.txt" 2>&1
  "$bin" genesis add-genesis-account validator 1000000000000stake "${keys[@]}" >/dev/null
  # The key bonds part of its funds in a genesis transaction, which makes
  # it the chain's validator.
  # Their reports go to a file, shown when a step fails.
  "$bin" genesis gentx validator 100000000stake --chain-id "$chain" --ip 127.0.0.1 --p2p-port "$p2p" \
    "${keys[@]}" >"$home/gentx.log" 2>&1 || { cat "$home/gentx.log" >&2; exit 1; }
  "$bin" genesis collect-gentxs --home "$home" >>"$home/gentx.log" 2>&1 || { cat "$home/gentx.log" >&2; exit 1; }
  "$bin" config set client chain-id "$chain" --home "$home" >/dev/null
  "$bin" config set client keyring-backend test --home "$home" >/dev/null
  "$bin" config set client node "tcp://127.0.0.1:$rpc" --home "$home" >/dev/null
  echo "home $home: key \"validator\" in the test keyring ($("$bin" keys show validator -a "${keys[@]}"))"
fi

# The previous runs' logs are kept: a crash's only record must survive the
# next run.
for i in 2 1; do
  if [ -f "$home/node.log.$i" ]; then mv -f "$home/node.log.$i" "$home/node.log.$((i + 1))"; fi
done
if [ -s "$home/node.log" ]; then mv -f "$home/node.log" "$home/node.log.1"; fi
# The node runs beside the script, which passes a quit signal on to it and
# waits for its ordered stop; the log is followed for the heights.
"$bin" start --home "$home" --minimum-gas-prices 0stake --db_backend goleveldb \
  --rpc.laddr "tcp://127.0.0.1:$rpc" --p2p.laddr "tcp://127.0.0.1:$p2p" --rpc.pprof_laddr "" \
  --grpc.address "127.0.0.1:$grpc" --api.enable --api.address "tcp://127.0.0.1:$api" >"$home/node.log" 2>&1 &
node=$!
trap 'kill -TERM "$node" 2>/dev/null || true' INT TERM
tail -n +1 -F --pid="$node" "$home/node.log" 2>/dev/null |
  sed -un 's/.*committed state.* height=\([0-9][0-9]*\).*/height \1/p' &
status=0
wait "$node" || status=$?
while kill -0 "$node" 2>/dev/null; do
  status=0
  wait "$node" || status=$?
done
wait
exit "$status"
