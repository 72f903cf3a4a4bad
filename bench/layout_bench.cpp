// The page layout's time against the text's size, by family of text: for each, the
// layout of n and of 2n bytes from 1 MiB to 32 MiB, and the ratio time(2n)/time(n),
// which stays near 2 when the layout is linear (the target is at most 2.3). Best of
// five runs per size. Exit status 1 when a ratio misses the target.
//
//   layout_bench [--max-mib N]

#include "engine/page_layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// One line of code, as long as the text.
std::string one_line(std::size_t bytes)
{
    std::string text = "--- FILE: min.js ---\n1 | ";
    text.resize(bytes, 'x');
    return text;
}

// A header whose path is as long as the text, then a few lines.
std::string long_header(std::size_t bytes)
{
    std::string text = "--- FILE: ";
    text.resize(bytes, 'p');
    text += " ---\n1 | int a;\n2 | int b;";
    return text;
}

// Files of one short line each.
std::string tiny_files(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 64);
    for (int file = 0; text.size() < bytes; ++file) {
        if (!text.empty())
            text += "\n\n\n";
        text += "--- FILE: f" + std::to_string(file) + ".c ---\n1 | x";
    }
    return text;
}

// Lines of 2-byte characters, each a bit longer than a part.
std::string wide_lines(std::size_t bytes)
{
    std::string text = "--- FILE: wide.txt ---";
    std::string line;
    for (int i = 0; i < 60'000; ++i)
        line += "\u00e9";
    for (int n = 1; text.size() < bytes; ++n)
        text += "\n" + std::to_string(n) + " | " + line;
    return text;
}

double seconds_to_lay_out(const std::string& text)
{
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        const auto started = Clock::now();
        const auto layout = PageLayout::of(text, PageLayout::DEFAULT_PART_CHARS);
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        if (layout->count() == 0)
            std::abort();
        best = std::min(best, took);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t max_mib = 32;
    if (argc == 3 && std::string(argv[1]) == "--max-mib")
        max_mib = std::strtoull(argv[2], nullptr, 10);
    const struct
    {
        const char* name;
        std::function<std::string(std::size_t)> make;
    } families[] = {{"one line", one_line}, {"long header", long_header}, {"many tiny files", tiny_files},
                    {"wide lines", wide_lines}};
    bool ok = true;
    std::printf("%-16s %8s %10s %8s %12s\n", "family", "MiB", "ms", "parts", "t(2n)/t(n)");
    for (const auto& family : families) {
        double previous = 0;
        for (std::size_t mib = 1; mib <= max_mib; mib *= 2) {
            const std::string text = family.make(mib << 20);
            const double took = seconds_to_lay_out(text);
            const std::size_t parts = PageLayout::of(text, PageLayout::DEFAULT_PART_CHARS)->count();
            if (previous > 0) {
                const double ratio = took / previous;
                ok = ok && ratio <= 2.3;
                std::printf("%-16s %8zu %10.2f %8zu %12.2f%s\n", family.name, mib, took * 1000, parts, ratio,
                            ratio <= 2.3 ? "" : "  MISSED");
            } else {
                std::printf("%-16s %8zu %10.2f %8zu %12s\n", family.name, mib, took * 1000, parts, "-");
            }
            previous = took;
        }
    }
    return ok ? 0 : 1;
}
