# Fuzz targets, one per parser of outside input. A target is a source that defines
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
# (declared in fuzz/fuzz_target.h) with seed inputs in fuzz/corpus/<name>/.
#
# In the test build fuzz_<name> is a replay program (fuzz/replay_main.cc) and CTest runs
# fuzz_replay_<name> over the corpus, under the sanitizers of that build. With HV_FUZZ=ON
# (clang; scripts/fuzz.sh sets it up) fuzz_<name> is the libFuzzer program itself.
option(HV_FUZZ "Build libFuzzer programs instead of corpus replays (clang, see scripts/fuzz.sh)"
       OFF)

if(HV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HV_FUZZ needs clang for libFuzzer; scripts/fuzz.sh configures it.")
  endif()
  # Coverage must reach the libraries a target links, not just the target's own source.
  if(NOT CMAKE_CXX_FLAGS MATCHES "fuzzer-no-link")
    message(WARNING "HV_FUZZ without -fsanitize=fuzzer-no-link in CMAKE_CXX_FLAGS: "
                    "libFuzzer sees no coverage of the code under test.")
  endif()
endif()

set(HV_FUZZ_CORPUS_ROOT ${PROJECT_SOURCE_DIR}/fuzz/corpus)

# hv_add_fuzz_target(NAME [SOURCES file...] [LIBS target...])
# Builds fuzz_NAME from SOURCES (NAME.cc when none are given) linked with LIBS.
function(hv_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cc)
  endif()
  set(corpus ${HV_FUZZ_CORPUS_ROOT}/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name} needs seed inputs in fuzz/corpus/${name}/")
  endif()

  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(HV_FUZZ)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${target} PRIVATE hv_fuzz_replay)
    add_test(NAME fuzz_replay_${name} COMMAND ${target} ${corpus})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit TIMEOUT 300)
  endif()
endfunction()
