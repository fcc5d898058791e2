# Helpers that give every library and test the same shape:
# one static library per folder, its tests beside it, warnings as errors on our own code.

set(QUORVANE_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 reports -Wrestrict inside std::string code that is correct
# (a known false positive); keep it a warning there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QUORVANE_WARNINGS -Wno-error=restrict)
endif()

# The linker. A build links some 240 test and benchmark executables, each
# with the static libraries below it; mold does that several times faster
# than the default linker.
option(QUORVANE_MOLD "Link with mold when it is installed (scripts/packages.txt)" ON)
find_program(QV_MOLD_PROGRAM mold)
if(QUORVANE_MOLD AND QV_MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# Debug information of the RelWithDebInfo and Debug builds:
#   lines  line tables only (-g1): what stack traces, the sanitizers'
#          symbolizers and profiles need. Generating full debug information
#          is about a third of a file's compile time here (a bank keeper
#          test: 31 s with -g, 20 s with -g1, 19 s with none), so every
#          build type defaults to this
#   split  complete, in a .dwo file beside each object (-gsplit-dwarf), so
#          that the linker never copies it into every executable: for a
#          debugger session
#   full   -g as the build type gives it
set(qv_debug_info_default lines)
set(QUORVANE_DEBUG_INFO ${qv_debug_info_default} CACHE STRING "Debug information: split, lines or full")
set_property(CACHE QUORVANE_DEBUG_INFO PROPERTY STRINGS split lines full)
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # clang leaves out the address range table by which libdw finds the
    # line of a frame in an error's call stack; g++ always writes it.
    add_compile_options(-gdwarf-aranges)
  endif()
  if(QUORVANE_DEBUG_INFO STREQUAL "split")
    add_compile_options(-gsplit-dwarf)
    if(QUORVANE_MOLD AND QV_MOLD_PROGRAM)
      # Split objects carry name tables for a debugger's index, which the
      # linker would otherwise copy into every executable, two thirds of
      # its size; mold merges them into one index instead.
      add_link_options(-Wl,--gdb-index)
    endif()
  elseif(QUORVANE_DEBUG_INFO STREQUAL "lines")
    # After the build type's -g on the command line, so this level wins.
    add_compile_options(-g1)
  elseif(NOT QUORVANE_DEBUG_INFO STREQUAL "full")
    message(FATAL_ERROR "QUORVANE_DEBUG_INFO must be split, lines or full, not ${QUORVANE_DEBUG_INFO}")
  endif()
  # Even line tables are two thirds of a statically linked test program, and
  # the linker copies them into each of some 240; compressed, the optimised
  # build's tree is about half the size. libdw, gdb and llvm-symbolizer read
  # the compressed sections as they are.
  option(QUORVANE_COMPRESS_DEBUG "Compress the debug sections of objects and programs (zlib)" ON)
  if(QUORVANE_COMPRESS_DEBUG)
    add_compile_options(-gz=zlib)
    add_link_options(-gz=zlib)
  endif()
endif()

# The allocator of every program we build. A node allocates and frees small
# objects at a high rate (decoded transactions, cache entries, tree nodes);
# tcmalloc's per-thread caches serve them without the locking and bin walks of
# glibc's malloc. The sanitizer and fuzz builds keep their own allocator, which
# they must.
set(QUORVANE_ALLOCATOR "tcmalloc" CACHE STRING "Allocator linked into every executable: tcmalloc or system")
set_property(CACHE QUORVANE_ALLOCATOR PROPERTY STRINGS tcmalloc system)
set(QV_ALLOCATOR_LIB "")
if(QUORVANE_ALLOCATOR STREQUAL "tcmalloc" AND NOT QUORVANE_SANITIZE AND NOT QUORVANE_TSAN AND NOT QUORVANE_FUZZ_ACTIVE)
  find_library(QV_TCMALLOC_LIB NAMES tcmalloc_minimal libtcmalloc_minimal.so.4)
  if(NOT QV_TCMALLOC_LIB)
    message(FATAL_ERROR "tcmalloc_minimal not found: install libgoogle-perftools-dev (scripts/setup.sh), "
                        "or configure with -DQUORVANE_ALLOCATOR=system")
  endif()
  set(QV_ALLOCATOR_LIB ${QV_TCMALLOC_LIB})
elseif(NOT QUORVANE_ALLOCATOR MATCHES "^(tcmalloc|system)$")
  message(FATAL_ERROR "QUORVANE_ALLOCATOR must be tcmalloc or system, not ${QUORVANE_ALLOCATOR}")
endif()

# qv_link_allocator(<executable>...): links the chosen allocator, so that the
# daemon, its tests and its benchmarks all run on the same one.
function(qv_link_allocator)
  if(QV_ALLOCATOR_LIB)
    foreach(target ${ARGN})
      # Kept even where no symbol of it is named: its malloc replaces glibc's.
      target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
      target_link_libraries(${target} PRIVATE ${QV_ALLOCATOR_LIB})
    endforeach()
  endif()
endfunction()

# Libraries compile their files together too, eight to a translation unit
# (engine/types' 23 files: 114 CPU-s one by one, 58 s in three units). A file
# whose file-local names or nested namespaces would clash with another file
# of its library is compiled on its own.
option(QUORVANE_UNITY_LIBS "Compile each library's files in batches" ON)
set(QUORVANE_UNITY_SKIP_SOURCES
    engine/consensus/handshake.cc engine/crypto/ed25519/ed25519.cc engine/crypto/mldsa65/mldsa65.cc
    engine/crypto/secp256k1/secp256k1.cc engine/db/pebbledb.cc engine/rpc/core/mempool.cc
    engine/rpc/jsonrpc/server/ws_handler.cc engine/state/indexer/sink/psql/psql.cc
    framework/baseapp/proposals.cc framework/baseapp/runtx.cc framework/baseapp/vote_extensions.cc
    framework/crypto/keyring/kwallet.cc framework/crypto/keyring/secret_service.cc
    framework/math/legacy_dec.cc framework/store/rootmulti/commit.cc framework/store/rootmulti/snapshot.cc
    framework/store/snapshots/manager.cc framework/types/dec_coin.cc framework/types/module/genesis.cc
    framework/x/bank/keeper/keeper.cc)
# Libraries whose files share too many file-local names to batch.
set(QUORVANE_UNITY_LIB_EXCLUDE qv_telemetry qv_telemetry_otel)

# Precompiled headers. Parsing the standard library, fmt and protobuf
# headers that nearly every file includes is a fifth of a test file's and up
# to half of a small library's compile time, most of all in the clang builds
# at -O0 and -O1. One header is made per build tree for the libraries
# (qv_lib_pch) and one for the test programs (qv_test_pch), each with the
# options its targets share (qv_library_options, qv_test_options): the
# compilers refuse a header made with other options, clang with an error.
option(QUORVANE_PCH "Compile libraries and test programs against shared precompiled headers" ON)
set(QV_LIB_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <charconv> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory>
  <mutex> <optional> <set> <shared_mutex> <span> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>
  <fmt/format.h> <google/protobuf/message.h> <google/protobuf/descriptor.h>)
set(QV_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> ${QV_LIB_PCH_HEADERS} <future> <random>)

# qv_pch_target(<name> <kind> <options function> <headers>...): a target whose
# one source makes the header that others take with REUSE_FROM.
function(qv_pch_target name kind options)
  set(src ${CMAKE_BINARY_DIR}/${name}.cc)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// The precompiled header ${name} is made with this file.\nint main() { return 0; }\n")
  endif()
  if(kind STREQUAL "EXECUTABLE")
    add_executable(${name} ${src})
  else()
    add_library(${name} ${kind} ${src})
  endif()
  cmake_language(CALL ${options} ${name})
  target_precompile_headers(${name} PRIVATE ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without the source files' times in it, the compiler cache can key
    # the header and the files compiled against it.
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# The compile options of every library (and of its precompiled header).
function(qv_library_options name)
  # -pthread for all: the compilers refuse a precompiled header made with
  # another thread setting, and the gRPC libraries have it from their own.
  target_compile_options(${name} PRIVATE ${QUORVANE_WARNINGS} -pthread)
endfunction()

# Called once at the top level, after GoogleTest is found.
function(qv_pch_targets)
  if(NOT QUORVANE_PCH)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # A static library's objects are position-independent like a shared
    # one's (CMAKE_POSITION_INDEPENDENT_CODE); it defines no export macro,
    # which a shared library's consumers would lack. Only for clang: g++ 12
    # no longer takes the standard library's code for system headers once
    # it comes from a precompiled header, and at -O2 reports its false
    # positives (-Wstringop-overflow in std::string) at our call sites.
    qv_pch_target(qv_lib_pch STATIC qv_library_options ${QV_LIB_PCH_HEADERS})
  endif()
  # A program, so that it is compiled as position-independent executable
  # code like the tests.
  qv_pch_target(qv_test_pch EXECUTABLE qv_test_options ${QV_TEST_PCH_HEADERS})
  target_link_libraries(qv_test_pch PRIVATE GTest::gtest GTest::gmock)
endfunction()

# qv_library(<target> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# Static, or shared where QUORVANE_SHARED_LIBS says so.
function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} ${QV_LIB_KIND} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  qv_library_options(${name})
  if(TARGET qv_lib_pch)
    target_precompile_headers(${name} REUSE_FROM qv_lib_pch)
  endif()
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  if(QUORVANE_UNITY_LIBS AND NOT name IN_LIST QUORVANE_UNITY_LIB_EXCLUDE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVANE_UNITY_BATCH})
    # Each file of a batch is an included file to the compiler, which then
    # takes a class using a file-local type for one defined in a header.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    foreach(src ${A_SOURCES})
      get_filename_component(abs ${src} ABSOLUTE)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      if(rel IN_LIST QUORVANE_UNITY_SKIP_SOURCES)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# Every test binary labelled "concurrency": building this target builds only
# them (and what they link), which is all the ThreadSanitizer build needs.
if(NOT TARGET qv_concurrency_tests)
  add_custom_target(qv_concurrency_tests)
endif()

# A test binary's own sources are compiled at this level in the optimised
# builds. What they test lives in the libraries, which keep the build type's
# level; the tests' own code gains nothing from the optimiser, which is most
# of a test file's compile time (against -O2, -O1 compiles some 40 % faster
# and -O0 about a fifth faster again).
set(QUORVANE_TEST_OPT_LEVEL 0 CACHE STRING "Optimisation level (-O<n>) of test sources in RelWithDebInfo and Release builds")

# The compile options of every test program (and of its precompiled header).
function(qv_test_options name)
  # -pthread for all, as for the libraries.
  target_compile_options(${name} PRIVATE ${QUORVANE_WARNINGS} -pthread)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    # After the build type's level on the command line, so this one wins.
    target_compile_options(${name} PRIVATE -O${QUORVANE_TEST_OPT_LEVEL})
  endif()
  if(QUORVANE_SANITIZE)
    # The dynamic-type check of every member access is a third of a test
    # file's compile time under the sanitizers (a bank keeper test: 50 s,
    # 33 s without it). The libraries under test keep every check.
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()

# Test programs compile their files together, a few to a translation unit:
# the headers every test file parses (the standard library, GoogleTest,
# protobuf, the framework) are most of its compile time, so six files of one
# program take 24 s together against 62 s one by one. For the same reason a
# folder's test files with the same labels are one program (five consensus
# test files: 51 s one by one, 15 s together), which also links once. Files
# of one program must not clash in their file-local names; those that do
# are listed as ALONE, and programs whose files would change each other's
# behaviour (a test suite split across files by TEST and TEST_F, a
# registry filled from every linked file) stay apart. Two programs are
# compiled file by file: a file of each opens the namespace under test with
# a using directive, which makes its neighbours' names ambiguous.
option(QUORVANE_UNITY_TESTS "Compile each test program's files in batches" ON)
set(QUORVANE_UNITY_BATCH 8 CACHE STRING "Test files per translation unit when QUORVANE_UNITY_TESTS is on")
set(QUORVANE_UNITY_EXCLUDE qv_runtime_container_test qv_x_auth_simulation_test)

# qv_test(<target> SOURCES ... [ALONE ...] [DEPS ...] [LABELS ...])
# LABELS become ctest labels of every test in the binary ("concurrency" marks
# the tests that the ThreadSanitizer build runs, and adds the binary to
# qv_concurrency_tests). ALONE lists files of the program compiled on their
# own, outside its batches: their file-local names clash with a neighbour's.
function(qv_test name)
  cmake_parse_arguments(A "" "" "SOURCES;ALONE;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_ALONE})
  if(A_ALONE)
    set_source_files_properties(${A_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  qv_test_options(${name})
  if(TARGET qv_test_pch)
    target_precompile_headers(${name} REUSE_FROM qv_test_pch)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(QUORVANE_UNITY_TESTS AND NOT name IN_LIST QUORVANE_UNITY_EXCLUDE)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVANE_UNITY_BATCH})
  endif()
  qv_link_allocator(${name})
  if("concurrency" IN_LIST A_LABELS)
    add_dependencies(qv_concurrency_tests ${name})
  endif()
  if(A_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS "${A_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# qv_subdirs(<dir>...): adds each sub-folder that has a CMakeLists.txt, unless
# it is listed (relative to the source root) in QUORVANE_SKIP, which leaves
# folders out of a local build.
function(qv_subdirs)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dir ${ARGN})
    if(here STREQUAL "")
      set(rel ${dir})
    else()
      set(rel ${here}/${dir})
    endif()
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt AND NOT rel IN_LIST QUORVANE_SKIP)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# qv_grpc_stubs(<target> <proto path under proto/ without .proto>)
# The gRPC service code of one .proto file as its own library; the messages
# are in qv_proto with the rest of proto/. Generated code: not held to our
# warning flags. The caller has found gRPC (find_package(gRPC CONFIG)).
function(qv_grpc_stubs target rel)
  set(proto ${PROJECT_SOURCE_DIR}/proto/${rel}.proto)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/gen)
  add_custom_command(
    OUTPUT ${gen}/${rel}.grpc.pb.cc ${gen}/${rel}.grpc.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND protobuf::protoc --grpc_out=${gen} --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>
            -I ${PROJECT_SOURCE_DIR}/proto ${proto}
    DEPENDS ${proto} protobuf::protoc gRPC::grpc_cpp_plugin
    COMMENT "grpc_cpp_plugin ${rel}.proto"
    VERBATIM)
  add_library(${target} ${QV_LIB_KIND} ${gen}/${rel}.grpc.pb.cc)
  target_include_directories(${target} SYSTEM PUBLIC ${gen})
  target_link_libraries(${target} PUBLIC qv_proto gRPC::grpc++)
endfunction()
