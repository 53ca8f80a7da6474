orvanta_add_test(tst_layout SOURCES tst_layout.cpp LIBS orvanta_ui)
