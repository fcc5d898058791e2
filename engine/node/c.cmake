# The node's profiling and metrics servers, and its RPC start.
find_package(fmt REQUIRED)
# gperftools' CPU profiler, for the profiling server's CPU profile.
find_library(QV_PROFILER_LIB NAMES profiler libprofiler.so.0)
if(NOT QV_PROFILER_LIB)
  message(FATAL_ERROR "libprofiler not found: install libgoogle-perftools-dev (scripts/setup.sh)")
endif()

qv_library(qv_node_servers
  SOURCES servers.cc
  PUBLIC_DEPS qv_jsonrpc_server qv_engine_config qv_engine_metrics qv_engine_log qv_errors
  DEPS ${QV_PROFILER_LIB} fmt::fmt)

qv_library(qv_node_rpc
  SOURCES rpc_start.cc
  PUBLIC_DEPS qv_rpc_core qv_jsonrpc_server qv_engine_config qv_proxy qv_engine_types qv_engine_mempool qv_engine_log
              qv_errors
  DEPS qv_node_helpers qv_rpc_grpc qv_pubsub qv_core)

qv_test(qv_node_servers_test SOURCES servers_test.cc
  DEPS qv_node_servers qv_jsonrpc_test_client fmt::fmt LABELS concurrency)
qv_test(qv_node_rpc_test SOURCES rpc_start_test.cc
  DEPS qv_node_rpc qv_rpc_core qv_engine_state qv_engine_store
       qv_aci_testapp qv_aci_client qv_proxy qv_engine_db qv_txindex_kv qv_txindex_null qv_blockindex_kv
       qv_blockindex_null qv_crypto_encoding qv_ed25519 qv_proto qv_jsonrpc_test_client fmt::fmt
  LABELS concurrency)
