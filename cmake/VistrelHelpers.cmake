# One-line helpers so that each folder's CMakeLists.txt stays a short list.

# vistrel_library(<name> SOURCES <files...> DEPS <targets...>)
function(vistrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vistrel_test(<name> SOURCES <files...> DEPS <targets...> [TIMEOUT <seconds>] [KIND <kind>])
# Every test binary gets the shared fixtures of tests/support and knows where the
# two built programs are. KIND is its ctest label, so that `ctest -L <kind>` runs
# one kind while working:
#   unit     functions on data made in memory or tiny files: seconds in all (the default)
#   video    encodes videos or runs the programs on them
#   browser  renders pages in headless Chromium
#   engine   runs collections through GNU parallel or Slurm
#   package  builds and unpacks the Debian package
function(vistrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;KIND" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_KIND)
    set(ARG_KIND unit)
  endif()
  if(NOT ARG_KIND MATCHES "^(unit|video|browser|engine|package)$")
    message(FATAL_ERROR "vistrel_test(${name}): KIND must be unit, video, browser, engine or package, not '${ARG_KIND}'")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vistrel_test_support GTest::gtest_main)
  # NO_PRETTY_VALUES: the suites name their parameters; without it CMake 3.25
  # also puts GoogleTest's "# GetParam() = <bytes of the value>" comment into
  # the name, which pads every line of ctest's output to some 300 characters.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_KIND})
endfunction()
