#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// Bytes that do not change once written, in a block of their own. Made without being
// zeroed first: whoever makes them writes every byte up to size().
class Bytes
{
public:
    Bytes() = default;
    // `capacity` bytes, of which the first `size` are (or will be) written.
    Bytes(std::unique_ptr<char[]> data, std::size_t size, std::size_t capacity)
        : _data(std::move(data)), _size(size), _capacity(capacity)
    {
    }
    explicit Bytes(std::string_view copied) : _data(new char[copied.size()]), _size(copied.size()), _capacity(copied.size())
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
    std::unique_ptr<char[]> _data;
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
};
