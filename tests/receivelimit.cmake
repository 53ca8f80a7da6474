# The engine's receive limit and how it is shared (src/net).
orvanta_add_test(tst_receivelimit SOURCES tst_receivelimit.cpp LIBS orvanta_net)
