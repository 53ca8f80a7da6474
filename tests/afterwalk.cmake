orvanta_add_test(tst_poweraction SOURCES tst_poweraction.cpp LIBS orvanta_app)
if(NOT WIN32)
  # The stand-in login manager on the test's own bus daemon.
  target_link_libraries(tst_poweraction PRIVATE Qt5::DBus)
endif()
orvanta_add_test(tst_afterwalkcountdown SOURCES tst_afterwalkcountdown.cpp LIBS orvanta_app)
orvanta_add_test(tst_walkoptions SOURCES tst_walkoptions.cpp LIBS orvanta_app orvanta_testsupport_widgets)
