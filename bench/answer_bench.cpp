// Finding the instruction file in a large answer pasted from a chat (target: at most
// 50 ms for 5 MB). Three shapes of 5 MB each: one fenced block of line instructions
// between prose, prose with a block of another language before the instruction
// block, and a bare array in prose. Prints the fastest of 9 rounds of each.
//   answer_bench
#include "engine/instruction_answer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string instructions(std::size_t bytes)
{
    std::string json = "[\n";
    for (int file = 0; json.size() < bytes; ++file) {
        json += "  {\"operation\": \"create\", \"mode\": \"line\", \"path\": \"src/f" + std::to_string(file) +
                ".cpp\", \"content\": {";
        for (int line = 1; line <= 40; ++line)
            json += (line > 1 ? ", \"" : "\"") + std::to_string(line * 3) + "\": \"    int value_" + std::to_string(line) +
                    " = compute(\\\"" + std::to_string(file) + "\\\", " + std::to_string(line) + ");\"";
        json += "}},\n";
    }
    json += "  {\"operation\": \"delete\", \"mode\": \"file\", \"path\": \"old.txt\"}\n]";
    return json;
}

std::string prose(std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "This change moves the parsing into its own class [see below] and keeps the old entry points.\n";
    return text;
}

double fastest_ms(const std::string& answer, InstructionAnswer::Kind expected)
{
    double best = 1e9;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer timer;
        timer.start();
        const InstructionAnswer found = InstructionAnswer::find(answer);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (found.kind != expected) {
            std::fprintf(stderr, "unexpected result: %s\n", found.message().toUtf8().constData());
            return -1;
        }
        best = std::min(best, ms);
    }
    return best;
}

} // namespace

int main()
{
    const std::size_t size = 5 << 20;
    const std::string json = instructions(size - 200000);
    const std::string fenced = prose(100000) + "```json\n" + json + "\n```\n" + prose(100000);
    const std::string mixed = prose(50000) + "```bash\n" + prose(50000) + "```\n\n~~~\n" + json + "\n~~~\n" + prose(100000);
    const std::string bare = prose(100000) + json + "\n" + prose(100000);
    std::printf("answer of %.1f MB, one fenced block:        %.1f ms\n", double(fenced.size()) / 1e6,
                fastest_ms(fenced, InstructionAnswer::Kind::Found));
    std::printf("answer of %.1f MB, another block before it: %.1f ms\n", double(mixed.size()) / 1e6,
                fastest_ms(mixed, InstructionAnswer::Kind::Found));
    std::printf("answer of %.1f MB, a bare array in prose:   %.1f ms\n", double(bare.size()) / 1e6,
                fastest_ms(bare, InstructionAnswer::Kind::Found));
    std::printf("target: at most 50 ms\n");
    return 0;
}
