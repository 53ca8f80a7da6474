# What a walk shows outside the window: the taskbar button's progress, the notice at its end.
orvanta_add_test(tst_taskbarprogress SOURCES tst_taskbarprogress.cpp LIBS orvanta_app)
if(NOT WIN32)
  # The stand-in dock on the test's own session bus.
  target_link_libraries(tst_taskbarprogress PRIVATE Qt5::DBus)
endif()
orvanta_add_test(tst_walknotice SOURCES tst_walknotice.cpp LIBS orvanta_app)
