#pragma once

// The inputs the tool takes from outside, each fed with arbitrary bytes, and the
// properties that must hold for any of them. A broken property goes to the failure
// handler: the fuzzer aborts there, the regression replay test turns it into a failure.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_entries {

using Entry = void (*)(const uint8_t *data, size_t size);

struct Target {
    const char *name; // also the folder name of its seeds and regression cases
    Entry entry;
};

// Every target, in a fixed order.
const std::vector<Target> &targets();
// The entry of the target of that name, null when there is none.
Entry find(const std::string &name);

// The playlist reader on arbitrary text.
void playlist(const uint8_t *data, size_t size);
// The cache file name of two URIs (the input split at its first line feed).
void cache_file_name(const uint8_t *data, size_t size);
// The catalogue parser's three reads of an arbitrary page.
void catalogue(const uint8_t *data, size_t size);
// The playlist address search of an arbitrary lesson page, and the lesson id of a path.
void lesson_page(const uint8_t *data, size_t size);
// The output name of an arbitrary lesson file name and (after the first line feed) lesson id.
void output_name(const uint8_t *data, size_t size);

using FailureHandler = void (*)(const std::string &message);
// Replaces the default handler, which prints the message and aborts. The handler must not
// return (throwing is fine); if it does, the process aborts all the same.
void set_failure_handler(FailureHandler handler);

} // namespace fuzz_entries
