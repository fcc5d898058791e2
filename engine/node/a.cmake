# Genesis, state loading and handshake; state sync start and the offline
# bootstrap.
find_package(fmt REQUIRED)
qv_library(qv_node_genesis
  SOURCES genesis.cc
  PUBLIC_DEPS qv_engine_config qv_engine_db qv_engine_state qv_engine_store qv_proxy qv_engine_log qv_engine_types
              qv_core qv_errors
  DEPS qv_consensus qv_engine_json qv_os qv_ed25519 qv_secp256k1 qv_secp256k1eth qv_mldsa65 fmt::fmt)

qv_library(qv_node_statesync
  SOURCES statesync.cc
  PUBLIC_DEPS qv_node_genesis qv_statesync qv_consensus qv_p2p qv_engine_config qv_engine_state qv_engine_store
  DEPS qv_blocksync qv_engine_mempools qv_light_client qv_light_provider_http qv_light_rpc qv_light_store_db
       qv_rpc_client_http qv_engine_db qv_engine_log fmt::fmt)

qv_test(qv_node_genesis_test
  SOURCES genesis_test.cc
  DEPS qv_node_genesis qv_consensus qv_aci_testapp qv_aci_client qv_proxy qv_engine_db qv_engine_types qv_ed25519
       qv_proto fmt::fmt)

# A bootstrap over real HTTP on 127.0.0.1.
qv_test(qv_node_statesync_test
  SOURCES statesync_test.cc
  DEPS qv_node qv_privval qv_node_statesync qv_node_genesis qv_blocksync qv_engine_mempools qv_rpc_core qv_engine_state qv_engine_store
       qv_aci_testapp qv_aci_client qv_proxy qv_engine_db qv_txindex_kv qv_txindex_null qv_blockindex_kv
       qv_blockindex_null qv_crypto_encoding qv_ed25519 qv_proto fmt::fmt
  LABELS concurrency)
