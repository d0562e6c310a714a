# The two files every Debian package carries in /usr/share/doc/<package>: who
# holds the rights to what it installs and under which licence (the
# machine-readable copyright format), and its changelog, compressed as
# `gzip -9n` does so that the same sources give the same bytes.
#
# orv_install_package_docs(PACKAGE name)
function(orv_install_package_docs)
  cmake_parse_arguments(D "" "PACKAGE" "" ${ARGN})
  set(docs ${PROJECT_BINARY_DIR}/install/doc)

  # A licence text goes below its License field: each line indented by a
  # space, an empty line written as " .".
  set(ofl_file ${PROJECT_SOURCE_DIR}/third_party/nunito/LICENSE)
  file(READ ${ofl_file} ofl)
  string(FIND "${ofl}" "SIL OPEN FONT LICENSE" start)
  if(start LESS 0)
    message(FATAL_ERROR "${ofl_file} does not hold the SIL Open Font License")
  endif()
  string(SUBSTRING "${ofl}" ${start} -1 ofl)
  string(REGEX REPLACE "[ \t\r]+\n" "\n" ofl "${ofl}")
  string(STRIP "${ofl}" ofl)
  string(REPLACE "\n" "\n " ofl " ${ofl}")
  # Twice: two empty lines in a row share a newline, so one pass marks only
  # every other one.
  string(REPLACE "\n \n" "\n .\n" ofl "${ofl}")
  string(REPLACE "\n \n" "\n .\n" ofl "${ofl}")
  set(ORV_OFL_TEXT "${ofl}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${docs}/copyright @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ofl_file})

  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${docs}/changelog @ONLY)
  execute_process(COMMAND gzip -9nc INPUT_FILE ${docs}/changelog OUTPUT_FILE ${docs}/changelog.gz
                  RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${docs}/changelog: ${gzipped}")
  endif()

  install(FILES ${docs}/copyright ${docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${D_PACKAGE})
endfunction()
