# Tests of the HTTP engine (src/net).
orvanta_add_test(tst_httpengine SOURCES tst_httpengine.cpp LIBS orvanta_net)
orvanta_add_test(tst_systemproxy SOURCES tst_systemproxy.cpp LIBS orvanta_net)
orvanta_add_test(tst_retries SOURCES tst_retries.cpp LIBS orvanta_site orvanta_hls orvanta_net)
