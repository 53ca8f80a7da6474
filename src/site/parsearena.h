#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// The memory of one gumbo parse. Small blocks are carved from large chunks and, when
// gumbo lets go of them (its growing token buffers do all the time), kept on a free list
// per size class for the next request of that class; big blocks (long texts, wide child
// lists) come from the system and go back to it at once. Dropping the arena frees the
// whole tree at once, with no walk over it: gumbo's own clean-up recurses once per
// nesting level and overflows the stack on deep pages.
class ParseArena {
public:
    ParseArena() = default;
    ~ParseArena();
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;

    // Throws std::bad_alloc when the system has no memory left.
    void *allocate(std::size_t size);
    void release(void *block);

    // The callbacks for GumboOptions, with the arena as userdata.
    static void *allocate_for(void *arena, std::size_t size);
    static void release_for(void *arena, void *block);

private:
    static constexpr std::size_t chunk_size = 1 << 20;
    static constexpr std::size_t header_size = 16; // keeps blocks aligned for any type
    static constexpr std::size_t big_block = 16 * 1024;
    // Classes of 16 to 256 bytes in steps of 16, then powers of two up to big_block.
    static constexpr int class_count = 16 + 6;

    static constexpr int big_class = -1;
    // Big blocks are chained, so that dropping the arena frees them.
    struct BigLink {
        BigLink *previous;
        BigLink *next;
    };
    static_assert(sizeof(BigLink) <= header_size, "the link must fit a header");

    static int class_of(std::size_t total);
    static std::size_t class_size(int size_class);

    std::vector<std::unique_ptr<char[]>> chunks_;
    char *next_ = nullptr;
    char *end_ = nullptr;
    void *free_[class_count] = {};
    BigLink *big_blocks_ = nullptr;
};
