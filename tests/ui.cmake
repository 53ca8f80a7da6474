orvanta_add_test(tst_layout SOURCES tst_layout.cpp LIBS orvanta_ui)
# As a display at 100 % reports itself (the offscreen platform's own figure is 100 dpi).
set_tests_properties(tst_layout PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/settings;QT_FONT_DPI=96")
# The window as displays at 125 %, 150 % and 200 % show it: the logical DPI such a display
# reports (Windows' own figures) sets the scale factor.
foreach(dpi 120 144 192)
  if(WIN32)
    add_test(NAME tst_layout_dpi${dpi}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run-suite.sh $<TARGET_FILE:tst_layout> window_draws_whole desktop_font_grows_the_form)
  else()
    add_test(NAME tst_layout_dpi${dpi} COMMAND tst_layout -o /dev/stderr,txt window_draws_whole desktop_font_grows_the_form)
  endif()
  set_tests_properties(tst_layout_dpi${dpi} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=${dpi}"
    TIMEOUT 300)
endforeach()
# Resolutions between the eighths (110 %, 122 %, 147 %): the form takes the nearest eighth
# of the display's scale, where rounding down would lay it out an eighth smaller than its
# fonts. The whole-window picture of window_draws_whole assumes a scale of whole eighths.
foreach(dpi 106 117 141)
  if(WIN32)
    add_test(NAME tst_layout_dpi${dpi}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/run-suite.sh $<TARGET_FILE:tst_layout> desktop_font_grows_the_form)
  else()
    add_test(NAME tst_layout_dpi${dpi} COMMAND tst_layout -o /dev/stderr,txt desktop_font_grows_the_form)
  endif()
  set_tests_properties(tst_layout_dpi${dpi} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=${dpi}"
    TIMEOUT 300)
endforeach()
