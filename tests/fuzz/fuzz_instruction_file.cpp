// Loading and expanding an instruction file, as a drop on the window or `zozir` does.
#include "engine/engine_error.h"
#include "engine/instruction_file.h"
#include "engine/json_text.h"
#include "engine/text_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text_file::invalid_utf8_offset(text))
        return 0; // the reader refuses it before parsing
    try {
        const ActionList actions = expand_instructions(parse_json(text));
        for (const Action& action : actions) {
            if (!action.is_object || !action.path.present())
                __builtin_trap(); // expansion hands out actions with a path only
        }
    } catch (const EngineError&) {
    }
    return 0;
}
