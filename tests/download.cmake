# Tests of the HLS downloader (src/download).
