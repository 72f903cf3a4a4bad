// Decoding a service answer, as the service client does: the first byte picks the
// HTTP status, the rest is the body.
#include "service/api_manager.h"
#include "service/update_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const int statuses[] = {0, 200, 201, 204, 301, 400, 401, 404, 413, 500, 503, 599, 600, 99};
    const int status = statuses[data[0] % (sizeof statuses / sizeof statuses[0])];
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const auto [result, error] = APIManager::decode_answer(status, body);
    if (result.has_value() == !error.isEmpty())
        __builtin_trap(); // exactly one of result and error
    if (result) {
        (void)APIManager::login_response(*result);
        (void)UpdateCheck::is_update_available(*result, QStringLiteral("1.0.6"));
    }
    return 0;
}
