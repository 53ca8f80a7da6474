# The room a lesson needs before its segments are fetched (src/download).
orvanta_add_test(tst_freespace SOURCES tst_freespace.cpp LIBS orvanta_download)
