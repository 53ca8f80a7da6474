# Tests of the HLS downloader: the stream and its arrival (src/hls), the lesson's steps
# (src/download) and the merge (src/merge).
orvanta_add_test(tst_playlist SOURCES tst_playlist.cpp LIBS orvanta_hls)
orvanta_add_test(tst_filenames SOURCES tst_filenames.cpp LIBS orvanta_store)
orvanta_add_test(tst_httpfetch SOURCES tst_httpfetch.cpp LIBS orvanta_hls)
# One lesson downloaded in a process of its own (see tst_download_helper.cpp).
add_executable(tst_download_helper tst_download_helper.cpp)
target_link_libraries(tst_download_helper PRIVATE orvanta_download orvanta_testsupport orvanta_flags)
# A lesson's steps, one DownM3u8 against a local host (support/lessondownload.h).
add_library(orvanta_testsupport_download STATIC support/lessondownload.cpp)
target_link_libraries(orvanta_testsupport_download PUBLIC orvanta_download orvanta_testsupport Qt5::Test PRIVATE orvanta_flags)
foreach(suite tst_lessonsegments tst_lessonplaylists tst_lessonoutput tst_lessonresume tst_lessoncancel)
  orvanta_add_test(${suite} SOURCES ${suite}.cpp LIBS orvanta_testsupport_download)
endforeach()
orvanta_add_test(tst_consolelines SOURCES tst_consolelines.cpp LIBS orvanta_testsupport_download)
add_dependencies(tst_consolelines tst_download_helper)
target_compile_definitions(tst_consolelines PRIVATE
  DOWNLOAD_HELPER="$<TARGET_FILE:tst_download_helper>")
orvanta_add_test(tst_duplicateprompt SOURCES tst_duplicateprompt.cpp LIBS orvanta_download_prompt orvanta_testsupport_widgets)
# The HLS forms a site may serve, on media made by ffmpeg and openssl (support/hlsmedia.h).
add_library(orvanta_testsupport_hls STATIC support/hlsmedia.cpp)
target_link_libraries(orvanta_testsupport_hls PUBLIC orvanta_download orvanta_testsupport Qt5::Test PRIVATE orvanta_flags)
orvanta_add_test(tst_hlsencryption SOURCES tst_hlsencryption.cpp LIBS orvanta_testsupport_hls)
orvanta_add_test(tst_hlsremux SOURCES tst_hlsremux.cpp LIBS orvanta_testsupport_hls)
orvanta_add_test(tst_hlshostilemedia SOURCES tst_hlshostilemedia.cpp LIBS orvanta_testsupport_hls)
