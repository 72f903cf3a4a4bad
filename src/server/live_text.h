#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

// A block of bytes from malloc(): a block that grows or shrinks is realloc()ed, which
// for big blocks moves pages instead of copying bytes.
struct FreeBlock
{
    void operator()(char* data) const { std::free(data); }
};
using Block = std::unique_ptr<char[], FreeBlock>;

inline Block allocate_block(std::size_t bytes)
{
    auto* data = static_cast<char*>(std::malloc(bytes > 0 ? bytes : 1));
    if (!data)
        throw std::bad_alloc();
    return Block(data);
}

// `block` made `bytes` long; on failure it stays as it was and bad_alloc is thrown.
inline void resize_block(Block& block, std::size_t bytes)
{
    auto* data = static_cast<char*>(std::realloc(block.get(), bytes > 0 ? bytes : 1));
    if (!data)
        throw std::bad_alloc();
    (void)block.release();
    block.reset(data);
}

// Bytes that do not change once written, in a block of their own. Made without being
// zeroed first: whoever makes them writes every byte up to size().
class Bytes
{
public:
    Bytes() = default;
    // `capacity` bytes, of which the first `size` are (or will be) written.
    Bytes(Block data, std::size_t size, std::size_t capacity)
        : _data(std::move(data)), _size(size), _capacity(capacity)
    {
    }
    explicit Bytes(std::string_view copied) : _data(allocate_block(copied.size())), _size(copied.size()), _capacity(copied.size())
    {
        if (!copied.empty())
            std::memcpy(_data.get(), copied.data(), copied.size());
    }
    Bytes(Bytes&&) = default;
    Bytes& operator=(Bytes&&) = default;
    virtual ~Bytes() = default; // some carry a charge (TextBudget)

    const char* data() const { return _data.get(); }
    std::size_t size() const { return _size; }
    std::size_t capacity() const { return _capacity; }
    std::string_view view() const { return {_data.get(), _size}; }

private:
    Block _data;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
};

// The bytes of one live text as its publisher sent them (UTF-8, checked by the
// WebSocket layer), or of a page's message built from them: shared by the hub, the
// store and the pages, never copied.
using TextBytes = std::shared_ptr<const Bytes>;

// A user's live text and when it arrived.
struct LiveText
{
    TextBytes text;
    std::string updated_at; // as ServiceDatabase::timestamp writes it
    qint64 version = 0;     // the user's count of stored texts; 0 until stored
    std::string id{};       // its TextId, once worked out (see LocalLiveHub)
};

// A live text as the store reads it back.
struct StoredText
{
    std::string text;
    std::string updated_at;
    qint64 version = 0;
    bool unchanged = false; // the version asked about is still the stored one: no text read
};
