#pragma once

#include <QCoreApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

// The main() of our benchmark programs: an application object for the event loop, developer logging off (it would
// dominate the timings), then Google Benchmark.
#define TALVORA_BENCHMARK_MAIN()                                                                                   \
    int main(int argc, char **argv)                                                                                \
    {                                                                                                              \
        QCoreApplication app(argc, argv);                                                                          \
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));                          \
        benchmark::Initialize(&argc, argv);                                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                                    \
            return 1;                                                                                              \
        benchmark::RunSpecifiedBenchmarks();                                                                       \
        benchmark::Shutdown();                                                                                     \
        return 0;                                                                                                  \
    }
