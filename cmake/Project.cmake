# Shared build settings and helpers for the project's targets.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Flags for the project's own code only (third-party headers come in as SYSTEM).
add_library(qnl_flags INTERFACE)
target_compile_options(qnl_flags INTERFACE
  -Wall -Wextra -Werror
  # False positive on Asio's coroutine frames.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
  # GCC 12 at -O3 flags libstdc++'s own string concatenation (a known false positive).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
target_compile_definitions(qnl_flags INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  QNL_VERSION="${PROJECT_VERSION}")

# GCC's flow-based warnings are reported after inlining: at -O2 and above GCC 12
# gives well-known false positives inside libstdc++, Asio and aggregates built
# in place (uninitialised members, null arguments, bounds and sizes of
# buffers and formatted output, pointers used after a free or past their
# scope, aliasing and loop analysis). In optimised GCC builds they are still
# shown but do not fail the build, so no optimisation level can break a build
# that the test build passes; every build below -O2, the test build among
# them, keeps them fatal, so a real one still stops a change.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _qnl_config)
string(REGEX MATCHALL "(^| )-O[^ ]*" _qnl_levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_qnl_config}}")
list(POP_BACK _qnl_levels _qnl_level)
string(STRIP "${_qnl_level}" _qnl_level)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND _qnl_level MATCHES "^-O([2-9]|s|z|fast)$")
  target_compile_options(qnl_flags INTERFACE
    -Wno-error=maybe-uninitialized -Wno-error=uninitialized -Wno-error=nonnull -Wno-error=array-bounds
    -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=stringop-truncation
    -Wno-error=format-overflow -Wno-error=format-truncation
    -Wno-error=dangling-pointer -Wno-error=use-after-free -Wno-error=free-nonheap-object
    -Wno-error=return-local-addr -Wno-error=clobbered -Wno-error=strict-aliasing
    -Wno-error=aggressive-loop-optimizations)
endif()

if(QNL_SANITIZE)
  target_compile_options(qnl_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
    # Clang 14's function-type check cannot be emitted for a coroutine's
    # split parts ("Cannot represent a difference across sections").
    $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
  target_link_options(qnl_flags INTERFACE -fsanitize=address,undefined)
endif()

# Release builds drop the code and data nothing reaches: the agent's resident
# code pages at rest come from the pages it touches, and dead functions spread
# the live ones over more of them.
target_compile_options(qnl_flags INTERFACE $<$<CONFIG:Release>:-ffunction-sections -fdata-sections>)
target_link_options(qnl_flags INTERFACE $<$<CONFIG:Release>:LINKER:--gc-sections>)

if(QNL_FUZZ)
  # No UBSan here: clang 14 fails on some coroutines with it ("Cannot represent a
  # difference across sections"); the gcc test build keeps UBSan.
  target_compile_options(qnl_flags INTERFACE -fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer)
  target_link_options(qnl_flags INTERFACE -fsanitize=address)
endif()

# The outside conformance data the tests and benchmarks read, kept in the project.
set(QNL_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Build machines may have no swap: Ninja's compile and link jobs are capped by
# memory whatever -j says. No compile of the test build needs more than 2.5 GB
# and most stay under 1 GB, so the caps rarely bind (24 GB: 15 compiles, 7 of
# the heavy targets' (qnl_heavy_compile), 11 links); they keep a machine with
# less memory from running out of it.
cmake_host_system_information(RESULT _qnl_mem_mb QUERY TOTAL_PHYSICAL_MEMORY)
foreach(_pool compile:1536 heavy:3072 link:2048)
  string(REPLACE ":" ";" _pool "${_pool}")
  list(GET _pool 0 _name)
  list(GET _pool 1 _per_job)
  math(EXPR _jobs "${_qnl_mem_mb} / ${_per_job}")
  if(_jobs LESS 1)
    set(_jobs 1)
  endif()
  string(TOUPPER "${_name}" _upper)
  set(QNL_${_upper}_POOL ${_jobs} CACHE STRING "Most ${_name} jobs Ninja runs at once")
endforeach()
set_property(GLOBAL PROPERTY JOB_POOLS
  qnl_compile=${QNL_COMPILE_POOL} qnl_heavy=${QNL_HEAVY_POOL} qnl_link=${QNL_LINK_POOL})
set(CMAKE_JOB_POOL_COMPILE qnl_compile)
set(CMAKE_JOB_POOL_LINK qnl_link)

# qnl_heavy_compile(<targets...>)
# Targets most of whose translation units take 1 to 2.5 GB to compile.
function(qnl_heavy_compile)
  foreach(t ${ARGN})
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES JOB_POOL_COMPILE qnl_heavy)
    endif()
  endforeach()
endfunction()

# qnl_library(<target> [DEPS <targets...>])
# A static, position-independent library from include/ and src/ of the current folder.
function(qnl_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE qnl_flags)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# qnl_paths(<target> <NAME> <path> [<NAME> <path>...])
# Absolute paths a target's code needs (the source tree, its data, programs
# of this build tree; generator expressions allowed). They are compiled into
# one generated source of the target, and "qnl_paths.hpp" (generated beside it,
# without any path) declares each NAME as a C string, so that no absolute path
# is on the target's command lines: ccache then hits across clones and
# worktrees. Include "qnl_paths.hpp" where a NAME is used. May be called more
# than once for a target.
function(qnl_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(dir ${target} QNL_PATHS_DIR)
  if(NOT dir)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(dir ${binary_dir}/qnl_paths/${target})
    set_target_properties(${target} PROPERTIES QNL_PATHS_DIR ${dir})
    target_sources(${target} PRIVATE ${dir}/qnl_paths.cpp)
    target_include_directories(${target} PRIVATE ${dir})
    # Written once every folder has added its paths (a deferred call's
    # arguments are expanded when it runs, hence the EVAL).
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _qnl_paths_write [[${target}]])")
  endif()
  while(ARGN)
    list(POP_FRONT ARGN name value)
    set_property(TARGET ${target} APPEND PROPERTY QNL_PATHS_NAMES ${name})
    set_property(TARGET ${target} APPEND PROPERTY QNL_PATHS_VALUES ${value})
  endwhile()
endfunction()

function(_qnl_paths_write target)
  get_target_property(dir ${target} QNL_PATHS_DIR)
  get_target_property(names ${target} QNL_PATHS_NAMES)
  get_target_property(values ${target} QNL_PATHS_VALUES)
  set(hpp "#pragma once\n// Generated by CMake (qnl_paths): the paths are in qnl_paths.cpp.\n\nnamespace qnl_paths {\n")
  set(defines "")
  set(cpp "// Generated by CMake (qnl_paths).\n#include \"qnl_paths.hpp\"\n\n")
  foreach(name value IN ZIP_LISTS names values)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND hpp "extern const char ${name}[];\n")
    string(APPEND defines "#define ${name} ::qnl_paths::${name}\n")
    string(APPEND cpp "const char ${name}[] = \"${value}\";\n")
  endforeach()
  string(APPEND hpp "}  // namespace qnl_paths\n\n${defines}")
  file(GENERATE OUTPUT ${dir}/qnl_paths.hpp CONTENT "${hpp}")
  file(GENERATE OUTPUT ${dir}/qnl_paths.cpp CONTENT "${cpp}")
endfunction()

# qnl_tests(<target> [DEPS <targets...>])
# One GoogleTest executable from the tests/*.cpp of the current folder.
function(qnl_tests target)
  if(NOT QNL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target}_tests ${srcs})
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_DEPS} GTest::gmock GTest::gtest_main qnl_flags)
  qnl_paths(${target}_tests QNL_SOURCE_DIR "${PROJECT_SOURCE_DIR}" QNL_TESTDATA_DIR "${QNL_TESTDATA_DIR}")
  gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# Third-party dependencies, found once for every target.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
if(QNL_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
find_package(nlohmann_json CONFIG QUIET)

# Asio and Beast are header-only; mark them SYSTEM so their warnings stay theirs.
add_library(qnl_asio INTERFACE)
target_link_libraries(qnl_asio INTERFACE Boost::headers Threads::Threads OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(qnl_asio INTERFACE BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_DISABLE_BOOST_COROUTINE)

# qnl_fuzz_target(<name> SOURCES <files...> DEPS <targets...>)
# A libFuzzer target, built only in the fuzz build (QNL_FUZZ=ON, clang). Its
# executable lands in <build>/fuzz/<name>; a seed corpus may sit in
# <current dir>/corpus/<name>/. scripts/fuzz runs every target it finds.
function(qnl_fuzz_target name)
  if(NOT QNL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qnl_flags)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    file(WRITE ${PROJECT_BINARY_DIR}/fuzz/${name}.corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
endfunction()

# qnl_bench(<name> SOURCES <files...> DEPS <targets...>)
# A benchmark program in <build>/bench/<name>; scripts/bench runs them all.
function(qnl_bench name)
  if(NOT QNL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qnl_flags)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt.
macro(qnl_add_child_folders)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
