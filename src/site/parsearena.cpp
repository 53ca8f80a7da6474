#include "parsearena.h"

#include <cstdlib>
#include <new>

namespace {
constexpr std::size_t alignment = alignof(std::max_align_t);

std::size_t aligned(std::size_t size)
{
    return (size + alignment - 1) & ~(alignment - 1);
}
} // namespace

ParseArena::~ParseArena()
{
    for (void *block : big_blocks_)
        std::free(block);
}

void *ParseArena::allocate(std::size_t size)
{
    if (size == 0)
        size = 1;
    if (size >= big_block) {
        void *block = std::malloc(size);
        if (!block)
            throw std::bad_alloc();
        try {
            big_blocks_.insert(block);
        } catch (...) {
            std::free(block);
            throw;
        }
        held_ += size;
        return block;
    }
    const std::size_t needed = aligned(size);
    if (std::size_t(end_ - next_) < needed) {
        chunks_.emplace_back(new char[chunk_size]);
        next_ = chunks_.back().get();
        end_ = next_ + chunk_size;
        held_ += chunk_size;
    }
    void *block = next_;
    next_ += needed;
    return block;
}

void ParseArena::release(void *block)
{
    // Small blocks stay until the arena goes.
    const auto found = big_blocks_.find(block);
    if (found == big_blocks_.end())
        return;
    big_blocks_.erase(found);
    std::free(block);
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
