#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

// How many connections the service holds open, in all and per client address. A
// connection holds a slot for as long as it lives; the slot gives itself back.
// Used on the service's network thread only.
class ConnectionLimits
{
public:
    using Slot = std::shared_ptr<void>;

    ConnectionLimits(std::size_t total, std::size_t per_address) : _total(total), _per_address(per_address) {}

    // A slot for a new connection from `address`; empty when a limit is reached.
    Slot take(const std::string& address);
    std::size_t open() const { return _open; }

private:
    std::size_t _total;
    std::size_t _per_address;
    std::size_t _open = 0;
    std::unordered_map<std::string, std::size_t> _by_address;
};
