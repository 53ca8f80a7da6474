# Tests of the HLS downloader (src/download).
orvanta_add_test(tst_playlist SOURCES tst_playlist.cpp LIBS orvanta_download)
orvanta_add_test(tst_filenames SOURCES tst_filenames.cpp LIBS orvanta_download)
orvanta_add_test(tst_httpfetch SOURCES tst_httpfetch.cpp LIBS orvanta_download)
