orvanta_add_test(tst_siteclient SOURCES tst_siteclient.cpp LIBS orvanta_site)
