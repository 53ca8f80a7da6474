// One libFuzzer binary per entry; FUZZ_ENTRY names the entry at build time.
#include "fuzzentries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_entries::FUZZ_ENTRY(data, size);
    return 0;
}
