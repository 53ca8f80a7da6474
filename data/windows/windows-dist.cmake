# `make windows`: the portable zip and the installer, in dist/ of the source tree.
#   dist/orvanta-<version>-win64.zip        orvanta-<version>/orvanta.exe: unzip, double-click
#   dist/orvanta-<version>-win64-setup.exe  per-user installer (NSIS), silent with /S
find_program(MAKENSIS makensis)
find_program(ZIP zip)
find_program(STRIP_WINDOWS x86_64-w64-mingw32-strip)
if(NOT MAKENSIS OR NOT ZIP OR NOT STRIP_WINDOWS)
  message(FATAL_ERROR "makensis (nsis), zip and x86_64-w64-mingw32-strip make the Windows "
                      "packages (./scripts/windows-deps.sh installs them)")
endif()

set(dist_dir ${PROJECT_SOURCE_DIR}/dist)
set(dist_name orvanta-${PROJECT_VERSION}-win64)
set(stage ${PROJECT_BINARY_DIR}/dist-stage)
set(zip_file ${dist_dir}/${dist_name}.zip)
set(setup_file ${dist_dir}/${dist_name}-setup.exe)

configure_file(${CMAKE_CURRENT_LIST_DIR}/installer.nsi.in ${PROJECT_BINARY_DIR}/installer.nsi @ONLY)

add_custom_command(OUTPUT ${zip_file} ${setup_file}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/orvanta-${PROJECT_VERSION} ${dist_dir}
  COMMAND ${STRIP_WINDOWS} -o ${stage}/orvanta-${PROJECT_VERSION}/orvanta.exe $<TARGET_FILE:orvanta>
  COMMAND ${CMAKE_COMMAND} -E rm -f ${zip_file}
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${ZIP} -q -r -X ${zip_file} orvanta-${PROJECT_VERSION}
  COMMAND ${MAKENSIS} -V2 -INPUTCHARSET UTF8 -DSTAGE=${stage}/orvanta-${PROJECT_VERSION}
          -DOUTFILE=${setup_file} ${PROJECT_BINARY_DIR}/installer.nsi
  DEPENDS orvanta ${PROJECT_BINARY_DIR}/installer.nsi ${ORVANTA_ICO}
  COMMENT "Packing ${dist_name}.zip and ${dist_name}-setup.exe"
  VERBATIM)
add_custom_target(windows-dist ALL DEPENDS ${zip_file} ${setup_file})
