#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A response body made of byte ranges that others may own (a live text, a page's
// escaped part), written out a slice at a time and never copied: a thousand readers of
// one text cost the text once.
struct SharedBody
{
    class value_type
    {
    public:
        // A copy of `text`, owned by the body.
        void append(std::string text)
        {
            if (text.empty())
                return;
            auto owned = std::make_shared<const std::string>(std::move(text));
            _pieces.push_back({owned, std::string_view(*owned)});
            _size += owned->size();
        }
        // `bytes`, kept alive by `owner`.
        void append(std::shared_ptr<const void> owner, std::string_view bytes)
        {
            if (bytes.empty())
                return;
            _pieces.push_back({std::move(owner), bytes});
            _size += bytes.size();
        }
        std::uint64_t size() const { return _size; }
        // The whole body in one string; for tests and small bodies.
        std::string str() const
        {
            std::string all;
            all.reserve(_size);
            for (const Piece& piece : _pieces)
                all.append(piece.bytes);
            return all;
        }

    private:
        friend struct SharedBody;
        struct Piece
        {
            std::shared_ptr<const void> owner;
            std::string_view bytes;
        };
        std::vector<Piece> _pieces;
        std::uint64_t _size = 0;
    };

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class writer
    {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : _body(body)
        {
        }
        void init(boost::beast::error_code& error) { error = {}; }
        // At most a slice at a time, so that one write never holds the loop long.
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& error)
        {
            constexpr std::size_t SLICE = 256 * 1024;
            error = {};
            while (_piece < _body._pieces.size() && _offset >= _body._pieces[_piece].bytes.size()) {
                ++_piece;
                _offset = 0;
            }
            if (_piece >= _body._pieces.size())
                return boost::none;
            const std::string_view bytes = _body._pieces[_piece].bytes;
            const std::size_t size = std::min(SLICE, bytes.size() - _offset);
            const const_buffers_type buffer(bytes.data() + _offset, size);
            _offset += size;
            const bool more = _offset < bytes.size() || _piece + 1 < _body._pieces.size();
            return std::make_pair(buffer, more);
        }

    private:
        const value_type& _body;
        std::size_t _piece = 0;
        std::size_t _offset = 0;
    };
};
