#pragma once

#include <QByteArrayView>
#include <QString>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>

// The name of a text that the AI read: 16 hex digits of its XXH3 hash, which the
// program, `zozir` and the service each work out from the text's bytes alone. The
// page shows it, instructions may name it ("page"), and read receipts carry it. A
// 128-bit hash cut to 64 bits: unique enough among one user's texts, and cheap enough
// to take of every text sent (about 1 ms for 18 MB).
class TextId
{
public:
    static QString of(QByteArrayView text) { return of_hash(XXH3_128bits(text.data(), size_t(text.size()))); }

    // The id of a text that passes in pieces, never whole.
    class Stream
    {
    public:
        Stream() { XXH3_128bits_reset(&_state); }
        void add(QByteArrayView piece) { XXH3_128bits_update(&_state, piece.data(), size_t(piece.size())); }
        QString id() const { return of_hash(XXH3_128bits_digest(&_state)); }

    private:
        XXH3_state_t _state;
    };

    // Whether `id` has the form of one.
    static bool is_valid(const QString& id)
    {
        if (id.size() != 16)
            return false;
        for (const QChar c : id) {
            if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
                return false;
        }
        return true;
    }

private:
    static QString of_hash(XXH128_hash_t hash)
    {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash.high64));
        return QString::fromLatin1(digits, 16);
    }
};
