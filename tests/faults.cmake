# Faults and hostile input: the inputs the fuzzers once broke, replayed with the normal
# compiler, and the fault table against local servers and real files.
add_library(orvanta_fuzz_entries_plain STATIC ${PROJECT_SOURCE_DIR}/fuzz/fuzzentries.cpp)
target_include_directories(orvanta_fuzz_entries_plain PUBLIC ${PROJECT_SOURCE_DIR}/fuzz)
target_link_libraries(orvanta_fuzz_entries_plain PUBLIC orvanta_site orvanta_store PRIVATE orvanta_flags)

orvanta_add_test(tst_fuzzregressions SOURCES tst_fuzzregressions.cpp LIBS orvanta_fuzz_entries_plain)
target_compile_definitions(tst_fuzzregressions PRIVATE
  REGRESSIONS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/regressions"
  SEEDS_DIR="${PROJECT_SOURCE_DIR}/fuzz/corpus")

foreach(suite tst_faultlessons tst_faultresume tst_faultsavefolder)
  orvanta_add_test(${suite} SOURCES ${suite}.cpp LIBS orvanta_testsupport_window)
  add_dependencies(${suite} tst_download_helper)
  target_compile_definitions(${suite} PRIVATE DOWNLOAD_HELPER="$<TARGET_FILE:tst_download_helper>")
endforeach()

orvanta_add_test(tst_hostile SOURCES tst_hostile.cpp support/hostileinputs.cpp LIBS orvanta_app orvanta_testsupport_widgets)
