#pragma once

#include "server/live_text.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <stdexcept>

// A dynamic buffer (Asio's first DynamicBuffer concept, which Beast reads into) that
// grows only as far as reserve() has made room, without zeroing it first, so that a
// message read into it becomes a live text without a copy and without the spare
// room of a growth factor.
class MessageBuffer
{
public:
    using const_buffers_type = boost::asio::const_buffer;
    using mutable_buffers_type = boost::asio::mutable_buffer;

    explicit MessageBuffer(std::size_t max_size) : _max(max_size) {}

    std::size_t size() const { return _size; }
    std::size_t max_size() const { return _max; }
    std::size_t capacity() const { return _capacity; }
    const_buffers_type data() const { return {_data.get(), _size}; }

    // Room for `bytes` more, at most what remains of max_size(), and no more.
    void reserve(std::size_t bytes)
    {
        const std::size_t wanted = std::min(_max, _size + bytes);
        if (wanted <= _capacity)
            return;
        if (_data)
            resize_block(_data, wanted);
        else
            _data = allocate_block(wanted);
        _capacity = wanted;
    }

    // Gives back the room beyond what was read.
    void fit()
    {
        if (_capacity == _size || !_data)
            return;
        resize_block(_data, _size);
        _capacity = _size;
    }

    mutable_buffers_type prepare(std::size_t bytes)
    {
        if (bytes > _capacity - _size)
            throw std::length_error("MessageBuffer: no room reserved");
        return {_data.get() + _size, bytes};
    }
    void commit(std::size_t bytes) { _size += std::min(bytes, _capacity - _size); }
    void consume(std::size_t bytes)
    {
        bytes = std::min(bytes, _size);
        if (bytes > 0 && bytes < _size)
            std::memmove(_data.get(), _data.get() + bytes, _size - bytes);
        _size -= bytes;
    }

    // The bytes read so far; the buffer is empty afterwards.
    Bytes take()
    {
        Bytes taken(std::move(_data), _size, _capacity);
        _size = _capacity = 0;
        return taken;
    }

private:
    Block _data;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    std::size_t _max;
};
