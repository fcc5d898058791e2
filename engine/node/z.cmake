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

# The test program the functional tests run a node with.
add_executable(engine_testnode testnode/main.cc)
target_include_directories(engine_testnode PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(engine_testnode PRIVATE ${QUORVANE_WARNINGS})
target_link_libraries(engine_testnode PRIVATE qv_node qv_aci_testapp qv_privval qv_engine_config qv_engine_time fmt::fmt)
qv_link_allocator(engine_testnode)

find_program(QV_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
# The engine alone over its key-value test application; the same checks on
# the daemon's own start are e2e_node_* (cmd/Quorvaned).
foreach(t single_validator four_validators)
  add_test(NAME e2e_engine_node_${t}
    COMMAND ${QV_SYSTEM_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/e2e/node_${t}_test.py $<TARGET_FILE:engine_testnode>)
  set_tests_properties(e2e_engine_node_${t} PROPERTIES TIMEOUT 900)
endforeach()

qv_test(qv_node_test SOURCES node_test.cc
  DEPS qv_node qv_aci_testapp qv_privval qv_engine_db qv_jsonrpc_server qv_statesync qv_rpc_client_http fmt::fmt
  LABELS concurrency)
