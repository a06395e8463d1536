# Benchmarks: each is a program bench_<name> that prints its figures as "metric: value" lines
# on standard output. bench.sh builds and runs them; it reads the list of benchmarks this
# writes to <build>/bench/benchmarks.list, one "name needs-display" line each.
find_package(benchmark REQUIRED)

set_property(GLOBAL PROPERTY HV_BENCHMARKS "")

# hv_add_bench(NAME [SOURCES file...] [LIBS target...] [DEPENDS target...] [DISPLAY])
# Builds bench_NAME from SOURCES (NAME.cc when none are given). DEPENDS names targets the
# benchmark runs or reads, built with it; HV_BUILD_DIR and HV_SOURCE_DIR tell the program
# where to find them. DISPLAY marks a benchmark that needs a graphical display.
function(hv_add_bench name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cc)
  endif()
  set(target bench_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE hv_bench_support ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE HV_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                               HV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Our own benchmark code stays warning-free even where the release build allows warnings.
  target_compile_options(${target} PRIVATE -Werror)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  if(ARG_DISPLAY)
    set(display display)
  else()
    set(display -)
  endif()
  set_property(GLOBAL APPEND PROPERTY HV_BENCHMARKS "${name} ${display}")
endfunction()

# Writes the list bench.sh reads, once every hv_add_bench has run.
function(_hv_write_bench_list)
  get_property(benchmarks GLOBAL PROPERTY HV_BENCHMARKS)
  list(JOIN benchmarks "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/bench/benchmarks.list "${lines}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _hv_write_bench_list)
