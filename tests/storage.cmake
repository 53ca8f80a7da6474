# Tests of what keeps the tool's files whole and its own: lesson caches, the record file,
# and the lesson page addresses it agrees to fetch.
orvanta_add_test(tst_lessoncache SOURCES tst_lessoncache.cpp LIBS orvanta_download)
orvanta_add_test(tst_filesafety SOURCES tst_filesafety.cpp LIBS orvanta_net)
orvanta_add_test(tst_recordfile SOURCES tst_recordfile.cpp LIBS orvanta_download)
orvanta_add_test(tst_siteaddress SOURCES tst_siteaddress.cpp LIBS orvanta_site)
