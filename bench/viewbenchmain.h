#pragma once

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickStyle>

#include <benchmark/benchmark.h>

// The main() of the screen benchmarks: one thread renders and runs QML (so a measured time is all the GUI thread's),
// the program's Quick Controls style, developer logging off, then Google Benchmark.
#define TALVORA_VIEW_BENCHMARK_MAIN()                                                                              \
    int main(int argc, char **argv)                                                                                \
    {                                                                                                              \
        qputenv("QSG_RENDER_LOOP", "basic");                                                                       \
        QGuiApplication app(argc, argv);                                                                           \
        QQuickStyle::setStyle(QStringLiteral("Material"));                                                         \
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));                          \
        benchmark::Initialize(&argc, argv);                                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                    \
            return 1;                                                                                              \
        benchmark::RunSpecifiedBenchmarks();                                                                       \
        benchmark::Shutdown();                                                                                     \
        return 0;                                                                                                  \
    }
