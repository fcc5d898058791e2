# The node's metric sets.
qv_library(qv_node_metrics
  SOURCES metrics.cc
  PUBLIC_DEPS qv_consensus qv_p2p_metrics qv_engine_mempools qv_engine_state qv_proxy qv_blocksync_tracker qv_statesync
              qv_engine_config)

# The node: assembly, start and stop.
qv_library(qv_node
  SOURCES node.cc
  PUBLIC_DEPS qv_node_metrics qv_node_genesis qv_node_statesync qv_node_helpers qv_node_reactors qv_node_networking
              qv_node_servers qv_node_rpc qv_rpc_core qv_engine_service qv_privval_remote qv_engine_time
  DEPS fmt::fmt)

qv_test(qv_node_test SOURCES node_test.cc
  DEPS qv_node qv_aci_testapp qv_privval qv_engine_db qv_jsonrpc_server qv_statesync qv_rpc_client_http fmt::fmt
  LABELS concurrency)
