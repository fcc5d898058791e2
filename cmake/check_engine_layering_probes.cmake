# Shows that check_engine_layering.cmake refuses each kind of reach above
# the engine's layer, and passes a tree that keeps to it. Every probe is a
# small source tree of its own under WORK: a clean base plus one offending
# line; the check must fail on it and name that line.
# Run as: cmake -DROOT=<source dir> -DWORK=<scratch dir> -P check_engine_layering_probes.cmake
cmake_minimum_required(VERSION 3.20)

set(check ${ROOT}/cmake/check_engine_layering.cmake)
# A directory of this run's own under WORK: two test runs of one build at
# once must not write each other's probes.
string(RANDOM LENGTH 12 run)
set(WORK ${WORK}/${run})
file(REMOVE_RECURSE ${WORK})

# The base tree: libraries in allowed and refused folders, and an engine
# library that uses only what it may.
function(write_base dir)
  file(WRITE ${dir}/framework/core/CMakeLists.txt "qv_library(qv_core SOURCES bytes.cc)\n")
  file(WRITE ${dir}/framework/errors/CMakeLists.txt "qv_library(qv_errors SOURCES errors.cc)\n")
  file(WRITE ${dir}/framework/types/CMakeLists.txt "qv_library(qv_types SOURCES coin.cc DEPS qv_core)\n")
  file(WRITE ${dir}/core/store/CMakeLists.txt "add_library(qv_core_store STATIC store.cc)\n")
  file(WRITE ${dir}/collections/CMakeLists.txt "qv_library(qv_collections SOURCES map.cc)\n")
  file(WRITE ${dir}/proto/CMakeLists.txt "add_library(qv_proto STATIC x.pb.cc)\n")
  file(WRITE ${dir}/engine/libs/bits/CMakeLists.txt
       "# Links qv_types? No: comments do not count.\n"
       "qv_library(qv_engine_bits SOURCES bit_array.cc PUBLIC_DEPS qv_errors DEPS qv_core qv_proto fmt::fmt)\n")
  file(WRITE ${dir}/engine/libs/bits/bit_array.h "#include <vector>\n#include \"framework/errors/errors.h\"\n")
  file(WRITE ${dir}/engine/libs/bits/bit_array.cc
       "#include \"engine/libs/bits/bit_array.h\"\n"
       "#include \"bit_array.h\"\n"
       "#include \"../../../framework/core/bytes.h\"\n"
       "#include \"framework/core/../errors/status.h\"\n"
       "#include <fmt/format.h>\n"
       "// #include \"framework/types/coin.h\" is only a comment\n")
endfunction()

# probe(<name> <file under the tree> <text appended to it> <expected fragment of the refusal>)
set(failures "")
function(probe name file text want)
  set(dir ${WORK}/${name})
  write_base(${dir})
  file(APPEND ${dir}/${file} "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${dir} -P ${check} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(rc EQUAL 0)
    set(failures "${failures}\n  ${name}: passed, but should have been refused" PARENT_SCOPE)
  else()
    string(FIND "${out}" "${want}" at)
    if(at EQUAL -1)
      set(failures "${failures}\n  ${name}: refused without naming \"${want}\":\n${out}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# The base alone passes.
write_base(${WORK}/clean)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK}/clean -P ${check} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  set(failures "${failures}\n  clean: refused:\n${out}")
endif()

set(cc engine/libs/bits/bit_array.cc)
set(h engine/libs/bits/bit_array.h)
probe(framework_folder ${cc} "#include \"framework/types/coin.h\"\n" "${cc}: framework/types/coin.h")
probe(angle_brackets ${h} "#  include <framework/x/auth/tx/config.h>\n" "${h}: framework/x/auth/tx/config.h")
probe(relative ${cc} "#include \"../../../framework/types/coin.h\"\n"
      "${cc}: ../../../framework/types/coin.h (framework/types/coin.h)")
probe(dot_dot_inside ${cc} "#include \"framework/core/../types/coin.h\"\n"
      "${cc}: framework/core/../types/coin.h (framework/types/coin.h)")
probe(top_core ${cc} "#include \"core/store/store.h\"\n" "${cc}: core/store/store.h")
probe(relative_top_core ${cc} "#include \"../../../core/genesis/genesis.h\"\n" "(core/genesis/genesis.h)")
probe(schema ${cc} "#include \"schema/kind.h\"\n" "${cc}: schema/kind.h")
probe(collections ${cc} "#include \"collections/map.h\"\n" "${cc}: collections/map.h")
probe(varnel ${cc} "#include \"varnel/tree.h\"\n" "${cc}: varnel/tree.h")
probe(cmd ${cc} "#include \"cmd/Quorvaned/main.h\"\n" "${cc}: cmd/Quorvaned/main.h")
probe(link_deps engine/libs/bits/CMakeLists.txt "qv_test(qv_engine_bits_test SOURCES t.cc DEPS qv_engine_bits qv_types)\n"
      "engine/libs/bits/CMakeLists.txt: links qv_types (framework/types)")
probe(link_target engine/libs/bits/CMakeLists.txt "target_link_libraries(qv_engine_bits PRIVATE\n  qv_core_store)\n"
      "engine/libs/bits/CMakeLists.txt: links qv_core_store (core/store)")
probe(link_collections engine/libs/bits/CMakeLists.txt "qv_library(qv_engine_other SOURCES o.cc PUBLIC_DEPS qv_collections)\n"
      "links qv_collections (collections)")
# A part file that a folder's list includes, whose loop keyword once broke
# the word scan.
probe(link_part_file engine/libs/bits/part.cmake "foreach(x IN LISTS y)\nendforeach()\nqv_library(qv_engine_part PUBLIC_DEPS qv_types)\n"
      "engine/libs/bits/part.cmake: links qv_types (framework/types)")

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "the layering check missed:${failures}")
endif()
message(STATUS "every probe refused; the clean tree passes")
