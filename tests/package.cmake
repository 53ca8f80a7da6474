# The .deb of `make package`, built and checked by a script (see package/check-package.sh).
# A sanitizer build's binary is not what ships; there the script only says it skips.
# Linux only: a Debian package is no part of the Windows build.
if(NOT WIN32)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(package_build_kind sanitized)
  else()
    set(package_build_kind plain)
  endif()
  add_test(NAME package_deb
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/check-package.sh
      ${PROJECT_BINARY_DIR} ${APP_ID} ${PROJECT_VERSION} ${package_build_kind})
  set_tests_properties(package_deb PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    LABELS package)
endif()
