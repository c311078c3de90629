// Side-by-side timing of one project path against the platform work it wraps.
#pragma once

#include <functional>
#include <string>

namespace ZodBench
{

// One side of a pair does its work once; given a result, it also describes what it produced,
// so that both sides can be seen to do the same work before they are timed.
using Side = std::function<void(std::string* result)>;

// Checks that both sides agree, warms them up, then times them in turns (five repetitions of
// at least 0.3 s per side, the sides alternating batch by batch) and prints one line: name,
// both medians per call and their ratio. False, with a line saying why, when the sides disagree.
bool RunPair(const char* name, const Side& project, const Side& baseline);

// Only pairs whose name contains filter run (all when it is null).
void SetFilter(const char* filter);

// The column heads of the lines RunPair prints.
void PrintHeader();

// A line for a pair that could not be set up.
void PrintSkipped(const char* name, const char* why);

} // namespace ZodBench
