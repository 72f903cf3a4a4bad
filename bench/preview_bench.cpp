// The change preview with 100,000 line actions: how long it takes to appear, and
// whether loading an instruction file and cancelling its preview eight times in the
// main window makes the program grow.
//   QT_QPA_PLATFORM=offscreen preview_bench [CYCLES]
#include "service/api_manager.h"
#include "ui/change_preview_panel.h"
#include "ui/vantor_zozir_app.h"

#include <QDir>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    return status.readAll().split(' ').value(1).toLong() * 4;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    QTemporaryDir dir;
    const QString plan = dir.filePath(QStringLiteral("big.json"));
    {
        // 50 line instructions of 2,000 lines each; the longest text comes last.
        nlohmann::ordered_json instructions = nlohmann::ordered_json::array();
        for (int file = 0; file < 50; ++file) {
            nlohmann::ordered_json lines = nlohmann::ordered_json::object();
            for (int line = 1; line <= 2000; ++line) {
                const int i = file * 2000 + line;
                lines[std::to_string(line)] = "    value_" + std::to_string(i) + " = compute(value_" + std::to_string(i) +
                                              ");" + (i == 100000 ? std::string(150, 'x') : std::string());
            }
            instructions.push_back({{"operation", "create"},
                                    {"mode", "line"},
                                    {"path", "src/module" + std::to_string(file) + "/file.cpp"},
                                    {"content", lines}});
        }
        QFile file(plan);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(instructions.dump()));
    }
#ifdef __GLIBC__
    malloc_trim(0); // the bench's own setup is not the program's
#endif
    QDir().mkpath(dir.filePath(QStringLiteral("project")));
    QDir::setCurrent(dir.filePath(QStringLiteral("project")));
    APIManager api(QStringLiteral("http://127.0.0.1:1/api"));
    VantorZozirApp window(QJsonObject{{QStringLiteral("username"), QStringLiteral("bench")}}, &api);
    window.resize(1000, 740);
    window.show();
    QApplication::processEvents();

    std::printf("before the first load: %ld MB resident\n", resident_kb() / 1024);
    long first = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        QElapsedTimer timer;
        timer.start();
        window.on_file_dropped(plan);
        QApplication::processEvents(); // laid out and painted
        const qint64 shown_ms = timer.elapsed();
        const int column = window.preview_panel->tree_view->columnWidth(0);
        if (window.instructions_cache.size() != 100000) {
            std::fprintf(stderr, "the instructions did not load\n");
            return 1;
        }
        window.cancel_button->click();
        QElapsedTimer settle; // the event loop runs on, as it would in the program
        settle.start();
        while (settle.elapsed() < 200)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        const long now = resident_kb();
        if (cycle == 1)
            first = now;
        std::printf("cycle %d: shown in %lld ms (column %d px), %ld MB resident after cancel\n", cycle,
                    static_cast<long long>(shown_ms), column, now / 1024);
#ifdef __GLIBC__
        const struct mallinfo2 info = mallinfo2();
        std::printf("  heap: %zu MB in use, %zu MB held\n", info.uordblks >> 20, (info.arena + info.hblkhd) >> 20);
#endif
    }
    if (std::getenv("PREVIEW_BENCH_EXIT_NOW")) { std::fflush(stdout); std::_Exit(0); } // for heaptrack: what is alive now
    std::printf("growth over %d cycles: %ld MB (target: within 20 MB of the first)\n", cycles, (resident_kb() - first) / 1024);
#ifdef __GLIBC__
    // What the allocator keeps for reuse rather than a leak: handed back, it is gone.
    malloc_trim(0);
    std::printf("after malloc_trim: %ld MB resident\n", resident_kb() / 1024);
#endif
    return 0;
}
