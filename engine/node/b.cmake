# The node's small assembly steps, its reactors and its networking.
find_package(fmt REQUIRED)

# The source revision at configure time, for the start-up log's
# "commit_hash" (empty outside a git checkout).
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE QV_NODE_COMMIT_HASH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

qv_library(qv_node_helpers
  SOURCES helpers.cc
  PUBLIC_DEPS qv_engine_config qv_proxy qv_engine_state qv_txindex qv_indexer qv_engine_types qv_p2p qv_crypto
              qv_engine_log qv_errors
  DEPS qv_strings qv_privval_remote qv_indexer_sink fmt::fmt)
target_compile_definitions(qv_node_helpers PRIVATE "QUORVANE_COMMIT_HASH=\"${QV_NODE_COMMIT_HASH}\"")

qv_library(qv_node_reactors
  SOURCES reactors.cc
  PUBLIC_DEPS qv_blocksync qv_consensus qv_evidence qv_engine_mempools qv_statesync qv_engine_store qv_engine_state
              qv_proxy qv_engine_config qv_engine_types qv_engine_log qv_errors
  DEPS fmt::fmt)

qv_library(qv_node_networking
  SOURCES networking.cc
  PUBLIC_DEPS qv_node_helpers qv_p2p_switch qv_p2p_transport qv_p2p_addrbook qv_p2p_pex qv_p2p_node_info
              qv_p2p_metrics qv_lp2p_switch qv_lp2p_quic qv_txindex qv_proxy qv_engine_config qv_engine_state
              qv_engine_types qv_errors
  DEPS qv_txindex_null qv_p2p_netaddress qv_proto fmt::fmt)

set(QV_NODE_B_TEST_DEPS qv_node_reactors qv_node_helpers qv_txindex_null qv_txindex_kv qv_aci_testapp qv_aci_client qv_proxy qv_engine_store
    qv_engine_db qv_engine_types qv_crypto_encoding qv_ed25519 qv_proto fmt::fmt)
qv_test(qv_node_reactors_test SOURCES reactors_test.cc helpers_test.cc DEPS ${QV_NODE_B_TEST_DEPS})
# Real connections on 127.0.0.1 through the node's transport filters.
qv_test(qv_node_networking_test SOURCES networking_test.cc
  DEPS qv_node_networking ${QV_NODE_B_TEST_DEPS} qv_txindex_kv qv_txindex_null qv_p2p_peer_set LABELS concurrency)
