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
if(NOT VISTREL_HELP2MAN OR NOT VISTREL_PERL)
  message(WARNING "help2man or perl not found (scripts/setup.sh installs them): no man pages")
endif()

# vistrel_man_page(<program target> NAME <one-line summary> SECTIONS <README headings...>)
function(vistrel_man_page target)
  cmake_parse_arguments(ARG "" "NAME" "SECTIONS" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT VISTREL_HELP2MAN OR NOT VISTREL_PERL)
    return()
  endif()
  set(folder ${PROJECT_BINARY_DIR}/man)
  set(sections ${folder}/${target}.h2m)
  set(page ${folder}/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${VISTREL_PERL} ${PROJECT_SOURCE_DIR}/cmake/readme_man_sections.pl ${PROJECT_SOURCE_DIR}/README.md
            ${sections} ${ARG_SECTIONS}
    COMMAND ${VISTREL_HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${ARG_NAME}
            --include=${sections} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/readme_man_sections.pl
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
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
    SECTIONS "Collections: vistrel_batch" "Engines")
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vistrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Irregularities of open-reel tapes in the video of their digitisation")
set(CPACK_PACKAGE_CONTACT "Vistrel maintainers <vistrel@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The dependencies are the packages of the shared libraries actually linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
