/*
 * Serves the memory of one parse from an arena, putting a 16-byte header with the size class
 * before each block. A release therefore needs only the pointer: it reads the class back, then
 * either pushes the block on that class's free list or unlinks and frees a big one. Small requests
 * try the free list first, then the current chunk, then a new one. Nothing is locked, so an arena
 * must not be shared between threads at once.
 */
#include "parsearena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

ParseArena::~ParseArena()
{
    // Only big blocks need this walk; the chunks go with their vector. The next link is read
    // before its holder is freed.
    while (big_blocks_) {
        BigLink *next = big_blocks_->next;
        std::free(big_blocks_);
        big_blocks_ = next;
    }
}

int ParseArena::class_of(std::size_t total)
{
    // A request of 100 bytes makes a total of 116 with its header: class 7, a slot of 128. A total
    // of 316 gives class 16, a slot of 512.
    if (total <= 256)
        return int((total + 15) / 16) - 1;
    int size_class = 16;
    for (std::size_t size = 512; size < total; size <<= 1)
        ++size_class;
    return size_class;
}

std::size_t ParseArena::class_size(int size_class)
{
    return size_class < 16 ? std::size_t(size_class + 1) * 16 : std::size_t(512) << (size_class - 16);
}

void *ParseArena::allocate(std::size_t size)
{
    if (size + header_size > big_block) {
        // A link, then the class header, then the block.
        if (size > SIZE_MAX - 2 * header_size)
            throw std::bad_alloc();
        void *memory = std::malloc(size + 2 * header_size);
        if (!memory)
            throw std::bad_alloc();
        auto *link = static_cast<BigLink *>(memory);
        link->previous = nullptr;
        link->next = big_blocks_;
        if (big_blocks_)
            big_blocks_->previous = link;
        big_blocks_ = link;
        char *start = static_cast<char *>(memory) + header_size;
        const int size_class = big_class;
        std::memcpy(start, &size_class, sizeof size_class);
        return start + header_size;
    }
    const int size_class = class_of(size + header_size);
    char *start = nullptr;
    if (void *recycled = free_[size_class]) {
        std::memcpy(&free_[size_class], recycled, sizeof(void *));
        start = static_cast<char *>(recycled) - header_size;
    } else {
        const std::size_t total = class_size(size_class);
        // Both pointers start null, so the first request gets a chunk too. What is left of the old
        // chunk stays unused until the arena goes.
        if (std::size_t(end_ - next_) < total) {
            chunks_.emplace_back(new char[chunk_size]);
            next_ = chunks_.back().get();
            end_ = next_ + chunk_size;
        }
        start = next_;
        next_ += total;
    }
    std::memcpy(start, &size_class, sizeof size_class);
    return start + header_size;
}

void ParseArena::release(void *block)
{
    int size_class = 0;
    char *start = static_cast<char *>(block) - header_size;
    std::memcpy(&size_class, start, sizeof size_class);
    if (size_class == big_class) {
        // A big block lies two headers into its allocation, so the link is one header before the
        // class.
        auto *link = reinterpret_cast<BigLink *>(start - header_size);
        if (link->previous)
            link->previous->next = link->next;
        else
            big_blocks_ = link->next;
        if (link->next)
            link->next->previous = link->previous;
        std::free(link);
        return;
    }
    std::memcpy(block, &free_[size_class], sizeof(void *));
    free_[size_class] = block;
}

void *ParseArena::allocate_for(void *arena, std::size_t size)
{
    // gumbo never checks for null: a failed allocation leaves through the parse as
    // std::bad_alloc instead. Unwinding through gumbo's C frames is safe here because
    // every byte gumbo holds is in the arena, which the caller drops whole.
    return static_cast<ParseArena *>(arena)->allocate(size);
}

void ParseArena::release_for(void *arena, void *block)
{
    if (block)
        static_cast<ParseArena *>(arena)->release(block);
}
