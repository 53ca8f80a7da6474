# End-to-end: the real program in an X window under Xvfb, driven with xdotool against
# the demo course site. A script, not a Qt Test, so it is registered with add_test.
# Linux only: the Windows build runs its window under Wine through make windows-test.
# The window checks take turns (RESOURCE_LOCK): side by side on a loaded machine their X
# servers and programs starve each other past their waits.
if(NOT WIN32)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/demo-site ${PROJECT_BINARY_DIR}/tools/demo-site)

  add_test(NAME e2e_download_in_window
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run-e2e.sh
      $<TARGET_FILE:orvanta>
      $<TARGET_FILE:orvanta-demo-site>
      ${PROJECT_BINARY_DIR}/tools/demo-site/media
      ${PROJECT_BINARY_DIR}/tests/e2e-artifacts)
  set_tests_properties(e2e_download_in_window PROPERTIES
    TIMEOUT 600
    SKIP_RETURN_CODE 77
    LABELS "e2e;gui"
    RESOURCE_LOCK x_display)

  # The real window at 100 %, 125 %, 150 % and 200 %, its pictures beside tst_layout's.
  add_test(NAME window_scales_in_xvfb
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window-scales.sh
      $<TARGET_FILE:orvanta>
      ${PROJECT_BINARY_DIR}/tests/layout-artifacts)
  set_tests_properties(window_scales_in_xvfb PROPERTIES
    TIMEOUT 600
    SKIP_RETURN_CODE 77
    LABELS "e2e;gui"
    RESOURCE_LOCK x_display)

  # SIGTERM in the middle of a segment ends the real program as a window close does.
  add_test(NAME e2e_sigterm_ends_cleanly
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run-sigterm.sh
      $<TARGET_FILE:orvanta>
      $<TARGET_FILE:orvanta-demo-site>
      ${PROJECT_BINARY_DIR}/tools/demo-site/media
      ${PROJECT_BINARY_DIR}/tests/sigterm-artifacts)
  set_tests_properties(e2e_sigterm_ends_cleanly PROPERTIES
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    LABELS "e2e;gui"
    RESOURCE_LOCK x_display)

  # So does SIGHUP, the terminal that started it closed.
  add_test(NAME e2e_sighup_ends_cleanly
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run-sigterm.sh
      $<TARGET_FILE:orvanta>
      $<TARGET_FILE:orvanta-demo-site>
      ${PROJECT_BINARY_DIR}/tools/demo-site/media
      ${PROJECT_BINARY_DIR}/tests/sighup-artifacts
      HUP)
  set_tests_properties(e2e_sighup_ends_cleanly PROPERTIES
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    LABELS "e2e;gui"
    RESOURCE_LOCK x_display)

  # The signal while a box is open, or twice: the box goes, the end is as clean.
  foreach(case "TERM;close-question" "INT;close-question" "TERM;duplicate-prompt" "INT;failures" "TERM;twice")
    list(GET case 0 signal)
    list(GET case 1 scenario)
    string(TOLOWER "e2e_sig${signal}_${scenario}" name)
    string(REPLACE "-" "_" name "${name}")
    add_test(NAME ${name}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run-sigterm.sh
        $<TARGET_FILE:orvanta>
        $<TARGET_FILE:orvanta-demo-site>
        ${PROJECT_BINARY_DIR}/tools/demo-site/media
        ${PROJECT_BINARY_DIR}/tests/${name}-artifacts
        ${signal} ${scenario})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT 300
      SKIP_RETURN_CODE 77
      LABELS "e2e;gui"
      RESOURCE_LOCK x_display)
  endforeach()

  # A real browser plays the merged MP4s (skipped where Chromium is missing).
  add_test(NAME mp4_plays_in_chromium
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run-chromium.sh
      $<TARGET_FILE:tst_download_helper>
      $<TARGET_FILE:orvanta-demo-site>
      ${PROJECT_BINARY_DIR}/tools/demo-site/media
      ${PROJECT_BINARY_DIR}/tests/chromium-artifacts)
  set_tests_properties(mp4_plays_in_chromium PROPERTIES
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    LABELS "e2e")
endif()
