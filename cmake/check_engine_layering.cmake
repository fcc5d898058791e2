# Fails when code under engine/ reaches above the engine's layer. Of
# framework/ only the base (core/, errors/) may be used; the top-level core/,
# schema/, collections/, varnel/ and cmd/ never. Two things are checked:
#   - every #include of a file under engine/, read as the compiler may find
#     it: against the source root, and (for quoted includes) against the
#     including file's own folder, after "." and ".." are resolved, so that
#     "../../framework/types/coin.h" is seen for what it names;
#   - the CMake files under engine/: no name of a library defined in a
#     refused folder may appear in them (DEPS, PUBLIC_DEPS,
#     target_link_libraries alike).
# Run as: cmake -DROOT=<source dir> -P check_engine_layering.cmake
cmake_minimum_required(VERSION 3.20)

# Whether the root-relative path `path` lies in a folder the engine may not use.
function(refused_folder path out)
  set(r FALSE)
  if(path MATCHES "^framework(/|$)" AND NOT path MATCHES "^framework/(core|errors)(/|$)")
    set(r TRUE)
  elseif(path MATCHES "^(core|schema|collections|varnel|cmd)(/|$)")
    set(r TRUE)
  endif()
  set(${out} ${r} PARENT_SCOPE)
endfunction()

set(bad "")

# ---- includes ----
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/engine/*.h ${ROOT}/engine/*.hpp ${ROOT}/engine/*.cc
     ${ROOT}/engine/*.cpp)
foreach(f ${sources})
  get_filename_component(dir ${f} DIRECTORY)
  file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*$" "\\1" kind "${line}")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*$" "\\2" inc "${line}")
    cmake_path(SET as_given NORMALIZE "${inc}")
    set(candidates "${as_given}")
    if(kind STREQUAL "\"")
      cmake_path(SET beside NORMALIZE "${dir}/${inc}")
      list(APPEND candidates "${beside}")
    endif()
    foreach(c ${candidates})
      refused_folder("${c}" r)
      if(r)
        if(c STREQUAL inc)
          list(APPEND bad "${f}: ${inc}")
        else()
          list(APPEND bad "${f}: ${inc} (${c})")
        endif()
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

# ---- link dependencies ----
# Every library defined in the tree, with its folder. Build trees and hidden
# folders are skipped.
file(GLOB tops RELATIVE ${ROOT} ${ROOT}/*)
set(lists "")
foreach(t ${tops})
  if(NOT IS_DIRECTORY ${ROOT}/${t} OR t MATCHES "^(build|\\.)")
    continue()
  endif()
  # A folder may split its targets over .cmake files that its list includes.
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${t}/CMakeLists.txt ${ROOT}/${t}/*.cmake)
  list(APPEND lists ${found})
endforeach()
set(refused_libs "")
foreach(l ${lists})
  get_filename_component(dir ${l} DIRECTORY)
  refused_folder("${dir}" r)
  if(NOT r)
    continue()
  endif()
  file(READ ${ROOT}/${l} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "(qv_library|add_library)[ \t\r\n]*\\([ \t\r\n]*[A-Za-z0-9_.+-]+" defs "${text}")
  foreach(d ${defs})
    string(REGEX REPLACE "^.*\\([ \t\r\n]*" "" name "${d}")
    list(APPEND refused_libs ${name})
    set(owner_${name} ${dir})
  endforeach()
endforeach()
foreach(l ${lists})
  if(NOT l MATCHES "^engine/")
    continue()
  endif()
  file(READ ${ROOT}/${l} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z0-9_.+-]+" words "${text}")
  list(REMOVE_DUPLICATES words)
  foreach(w IN LISTS words)
    if(w IN_LIST refused_libs)
      list(APPEND bad "${l}: links ${w} (${owner_${w}})")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "engine/ reaches above its layer:\n  ${text}")
endif()
message(STATUS "engine layering ok")
