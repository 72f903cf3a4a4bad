/*
 * Counts open connections in total and per address; each slot's deleter takes its count back.
 */
#include "server/connection_limits.h"

ConnectionLimits::Slot ConnectionLimits::take(const std::string& address)
{
    std::size_t& from_address = _by_address[address];
    if (_open >= _total || from_address >= _per_address) {
        // The lookup above inserted this zero entry.
        if (from_address == 0)
            _by_address.erase(address);
        return {};
    }
    ++_open;
    ++from_address;
    // The deleter uses this object, which must outlive its slots.
    return Slot(this, [this, address](void*) { // not null, so that the slot tests true
        --_open;
        const auto found = _by_address.find(address);
        if (found != _by_address.end() && --found->second == 0)
            _by_address.erase(found);
    });
}
