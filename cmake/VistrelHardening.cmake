# Debian's hardening flags for every program, library and test of the build,
# as dpkg-buildflags gives them with every hardening feature on (fortified
# functions, stack protector, full RELRO with immediate binding). Their -g and
# -O2 are left out: the build type chooses debug information and optimisation.
# Off with -DVISTREL_HARDENING=OFF, and under the sanitisers or fuzzing, whose
# own checks clash with the fortified functions.

option(VISTREL_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
find_program(VISTREL_DPKG_BUILDFLAGS dpkg-buildflags)

# vistrel_hardening_flags(<variable> <CPPFLAGS|CXXFLAGS|LDFLAGS>)
function(vistrel_hardening_flags variable kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${VISTREL_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${text}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

set(VISTREL_HARDENED OFF)
if(VISTREL_HARDENING AND NOT VISTREL_SANITIZE AND NOT VISTREL_FUZZ)
  set(VISTREL_HARDENED ON)
  if(NOT VISTREL_DPKG_BUILDFLAGS)
    message(FATAL_ERROR "dpkg-buildflags not found (Debian package dpkg-dev; scripts/setup.sh installs it), "
                        "or configure with -DVISTREL_HARDENING=OFF")
  endif()
  vistrel_hardening_flags(cppflags CPPFLAGS)
  vistrel_hardening_flags(cxxflags CXXFLAGS)
  vistrel_hardening_flags(ldflags LDFLAGS)
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
  message(STATUS "Hardening flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()
