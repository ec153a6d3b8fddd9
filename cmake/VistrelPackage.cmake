# Installation, man pages and the Debian package.
#
#   cmake --install build --prefix /usr/local    programs in bin/, the sample station
#                                                in share/vistrel/, README and man pages
#   cd build && cpack -G DEB                     vistrel_<version>_<arch>.deb
#
# A program gets its man page from its own --help and --version (help2man) and
# the README sections named here, at build time: add one vistrel_man_page() line
# for a new program.

include(GNUInstallDirs)

find_program(VISTREL_HELP2MAN help2man)
find_program(VISTREL_PERL perl)
find_program(VISTREL_GZIP gzip)
if(NOT VISTREL_HELP2MAN OR NOT VISTREL_PERL OR NOT VISTREL_GZIP)
  message(WARNING "help2man, perl or gzip not found (scripts/setup.sh installs them): no man pages")
endif()

# vistrel_man_page(<program target> NAME <one-line summary> SECTIONS <README headings...>)
function(vistrel_man_page target)
  cmake_parse_arguments(ARG "" "NAME" "SECTIONS" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (the package's) also drops the compiler's notes, as
  # Debian's dh_strip does.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
  if(NOT VISTREL_HELP2MAN OR NOT VISTREL_PERL OR NOT VISTREL_GZIP)
    return()
  endif()
  set(folder ${PROJECT_BINARY_DIR}/man)
  set(sections ${folder}/${target}.h2m)
  set(page ${folder}/${target}.1)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${VISTREL_PERL} ${PROJECT_SOURCE_DIR}/cmake/readme_man_sections.pl ${PROJECT_SOURCE_DIR}/README.md
            ${sections} ${ARG_SECTIONS}
    COMMAND ${VISTREL_HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${ARG_NAME}
            --include=${sections} --output=${page} $<TARGET_FILE:${target}>
    # Installed compressed, as Debian wants it: best compression, and no name
    # or time stamp of the file inside, so that the same page gives the same bytes.
    COMMAND ${VISTREL_GZIP} -9 -n -k -f ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/readme_man_sections.pl
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

vistrel_man_page(vistrel
  NAME "find the irregularities of an open-reel tape in the video of its digitisation"
  SECTIONS "How to run it on your tapes" "Configuration" "What a run writes" "Exit statuses"
           "When something goes wrong")
vistrel_man_page(vistrel_areas
  NAME "find the processing areas of a tape's video and save them for a station"
  SECTIONS "How to run it on your tapes" "Configuration" "Station file" "Area file" "Exit statuses")
if(TARGET vistrel_batch)
  vistrel_man_page(vistrel_batch
    NAME "analyse a collection of tapes with vistrel on one machine, several or a Slurm cluster"
    SECTIONS "Collections: vistrel_batch")
endif()
if(TARGET vistrel_report)
  vistrel_man_page(vistrel_report
    NAME "write the review pages of analysed tapes"
    SECTIONS "Review pages: vistrel_report")
endif()

# The sample station: an example, and what the installed sample run uses. The
# programs never read it unless --config and --templates name it.
install(FILES ${PROJECT_SOURCE_DIR}/config/config.json DESTINATION ${CMAKE_INSTALL_DATADIR}/vistrel/config)
install(FILES ${PROJECT_SOURCE_DIR}/input/readingHead.png ${PROJECT_SOURCE_DIR}/input/capstanKALMU058prova.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vistrel/input)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer is whoever builds and hands out the package: the project has
# no mail address of its own. As Debian's own tools (dch, dh_make) do, it is
# taken from DEBFULLNAME and DEBEMAIL when both are set; otherwise the
# project's name with the address its commits carry.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "Vistrel maintainers <maintainers@users.noreply.c-seed-02119909.example>")
endif()
set(VISTREL_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING "The package's Maintainer: name <address>")

# The Debian changelog (a native package's, changelog.gz) and copyright file.
set(debian ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${debian}/changelog @ONLY)
add_custom_command(OUTPUT ${debian}/changelog.gz
  COMMAND ${VISTREL_GZIP} -9 -n -k -f ${debian}/changelog
  DEPENDS ${debian}/changelog
  VERBATIM)
add_custom_target(vistrel_changelog ALL DEPENDS ${debian}/changelog.gz)
install(FILES ${debian}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Irregularities of open-reel tapes in the video of their digitisation")
file(READ ${PROJECT_SOURCE_DIR}/cmake/debian/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_CONTACT "${VISTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The programs as Debian ships programs: without their symbols.
set(CPACK_STRIP_FILES ON)
# The dependencies are the packages of the shared libraries actually linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vistrel_batch runs its collections through GNU parallel, or hands them to
# Slurm; the other three programs need neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS parallel)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS slurm-client)
include(CPack)
