/*
 * Times two callables ("sides") against each other and prints one line per pair. RunPair first
 * calls each side once with a result string and refuses to time them unless both results are
 * non-empty and equal. It then sizes a batch for each side, warms both up, and runs five
 * repetitions in which the sides' batches alternate. The per-call median of each side is printed
 * with their ratio. SetFilter stores the only shared state, a name filter that RunPair reads
 * before doing anything.
 */
#include "bench/Harness.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace ZodBench
{

namespace
{

constexpr double RepetitionSeconds = 0.3;
constexpr double BatchSeconds = 0.02;
constexpr double WarmUpSeconds = 0.1;
constexpr int Repetitions = 5;
constexpr int NameWidth = 44;

const char* g_filter = nullptr;

double Now()
{
    // The counter frequency is read once, on the first call, and reused; the static local is
    // initialised only once.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency;
}

void RunBatch(const Side& side, long calls)
{
    for (long n = 0; n < calls; ++n)
        side(nullptr);
}

// Calls per batch so that a batch lasts about BatchSeconds; the clock is read once a batch.
long CalibrateBatch(const Side& side)
{
    long calls = 1;
    for (;;)
    {
        const double start = Now();
        RunBatch(side, calls);
        const double elapsed = Now() - start;
        if (elapsed >= BatchSeconds)
            return calls;
        // Example: if 1 call takes 0.001 s, scale is 20, min(24, 16) gives 16, so the next try is
        // max(2, 16) = 16 calls. An elapsed time of 0 is treated as scale 16. Calls at least
        // double on each pass.
        const double scale = elapsed > 0 ? BatchSeconds / elapsed : 16;
        calls = std::max(calls * 2, static_cast<long>(calls * std::min(scale * 1.2, 16.0)));
    }
}

void WarmUp(const Side& side, long batch)
{
    const double start = Now();
    // Whole batches run, so the warm-up can overrun 0.1 s by up to one batch.
    while (Now() - start < WarmUpSeconds)
        RunBatch(side, batch);
}

struct PerCall
{
    double project;
    double baseline;
};

// Seconds per call of each side over one repetition: batches of the two sides take turns
// until each side has run for at least RepetitionSeconds, so both meet the same machine.
PerCall Repetition(const Side& project, long projectBatch, const Side& baseline, long baselineBatch)
{
    double projectSeconds = 0, baselineSeconds = 0;
    long projectCalls = 0, baselineCalls = 0;
    // The faster side may run extra batches until the slower one reaches its total. Each side is
    // divided by its own call count, so the extra batches do not skew the per-call figure.
    while (projectSeconds < RepetitionSeconds || baselineSeconds < RepetitionSeconds)
    {
        double start = Now();
        RunBatch(project, projectBatch);
        projectSeconds += Now() - start;
        projectCalls += projectBatch;
        start = Now();
        RunBatch(baseline, baselineBatch);
        baselineSeconds += Now() - start;
        baselineCalls += baselineBatch;
    }
    return {projectSeconds / static_cast<double>(projectCalls),
            baselineSeconds / static_cast<double>(baselineCalls)};
}

double Median(std::array<double, Repetitions> values)
{
    std::sort(values.begin(), values.end());
    // With five sorted values, index 2 is the middle one.
    return values[Repetitions / 2];
}

std::string FormatSeconds(double seconds)
{
    char text[32];
    // Example: 2.5e-6 s is below 1e-3 but at least 1e-6, so it prints "2.500 us".
    if (seconds >= 1e-3)
        std::snprintf(text, sizeof(text), "%.3f ms", seconds * 1e3);
    else if (seconds >= 1e-6)
        std::snprintf(text, sizeof(text), "%.3f us", seconds * 1e6);
    else
        std::snprintf(text, sizeof(text), "%.1f ns", seconds * 1e9);
    return text;
}

} // namespace

void SetFilter(const char* filter)
{
    g_filter = filter;
}

void PrintHeader()
{
    std::printf("%-*s %14s %14s %7s\n", NameWidth, "pair", "project", "baseline", "ratio");
    std::fflush(stdout);
}

void PrintSkipped(const char* name, const char* why)
{
    std::printf("%-*s not measured: %s\n", NameWidth, name, why);
    std::fflush(stdout);
}

bool RunPair(const char* name, const Side& project, const Side& baseline)
{
    // The filter is a case-sensitive substring match. A pair left out by it counts as a success.
    if (g_filter != nullptr && std::strstr(name, g_filter) == nullptr)
        return true;
    std::string projectResult, baselineResult;
    project(&projectResult);
    baseline(&baselineResult);
    // An empty result fails even when both results are empty, so a side that could not produce its
    // result stops the pair.
    if (projectResult.empty() || projectResult != baselineResult)
    {
        // When one result is a prefix of the other, the reported byte is the shorter length. When
        // both are empty, it is 0.
        const auto mismatch = std::mismatch(projectResult.begin(), projectResult.end(),
                                            baselineResult.begin(), baselineResult.end());
        std::printf("%-*s not measured: the sides differ from byte %zu on (%zu and %zu bytes)\n", NameWidth,
                    name, static_cast<size_t>(mismatch.first - projectResult.begin()), projectResult.size(),
                    baselineResult.size());
        std::fflush(stdout);
        return false;
    }

    // Each side gets its own batch size, so a batch of either lasts about BatchSeconds whatever
    // its speed.
    const long projectBatch = CalibrateBatch(project);
    const long baselineBatch = CalibrateBatch(baseline);
    WarmUp(project, projectBatch);
    WarmUp(baseline, baselineBatch);

    std::array<double, Repetitions> projectTimes{}, baselineTimes{};
    for (int r = 0; r < Repetitions; ++r)
    {
        const PerCall perCall = Repetition(project, projectBatch, baseline, baselineBatch);
        projectTimes[r] = perCall.project;
        baselineTimes[r] = perCall.baseline;
    }
    const double projectMedian = Median(projectTimes);
    const double baselineMedian = Median(baselineTimes);
    std::printf("%-*s %14s %14s %6.2fx\n", NameWidth, name, FormatSeconds(projectMedian).c_str(),
                FormatSeconds(baselineMedian).c_str(), projectMedian / baselineMedian);
    std::fflush(stdout);
    return true;
}

} // namespace ZodBench
