# `make run`'s choice of course site (scripts/pick-site.sh), against local addresses.
if(NOT WIN32)
  add_test(NAME make_run_picks_the_site
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/makerun/pick-site-test.sh $<TARGET_FILE:orvanta-demo-site>)
  set_tests_properties(make_run_picks_the_site PROPERTIES
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    LABELS "script")
endif()
