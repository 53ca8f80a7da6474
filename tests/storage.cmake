# Tests of what keeps the tool's files whole and its own (src/store): lesson caches, the
# record file, the walk lock; and the lesson page addresses it agrees to fetch.
orvanta_add_test(tst_lessoncache SOURCES tst_lessoncache.cpp LIBS orvanta_store)
orvanta_add_test(tst_filesafety SOURCES tst_filesafety.cpp LIBS orvanta_net)
orvanta_add_test(tst_recordfile SOURCES tst_recordfile.cpp LIBS orvanta_store)
orvanta_add_test(tst_siteaddress SOURCES tst_siteaddress.cpp LIBS orvanta_site)
# The walk lock, raced by instances of the helper in processes of their own.
orvanta_add_test(tst_walklock SOURCES tst_walklock.cpp LIBS orvanta_store)
add_dependencies(tst_walklock tst_download_helper)
target_compile_definitions(tst_walklock PRIVATE DOWNLOAD_HELPER="$<TARGET_FILE:tst_download_helper>")
