/*
 * Measures what trigger rules add to parsing by feeding one generated log through the byte
 * pipeline with and without them. A third benchmark passes the same lines straight to the rule
 * engine, bypassing the pipeline. All three share one text and count its full length, so their
 * byte rates can be compared directly.
 */
#include <benchmark/benchmark.h>

#include "runtime/Services.h"
#include "runtime/TerminalAccess.h"
#include "runtime/Triggers.h"
#include "vt/BytePipeline.h"
#include "vt/Terminal.h"

#include <random>
#include <string>

using namespace Halcyrune;

// Plain 100-column lines of build-log text through the byte pipeline, with eight typical trigger
// rules installed and without: the difference is what evaluating every finished row costs.

namespace {

constexpr std::size_t textBytes = 1 << 20;

const std::string& buildLog()
{
    // The lambda runs once, on first use, and the fixed seed gives the same text in every run.
    static const std::string text = [] {
        static const char* const words[] = {"compiling", "src/main.cpp", "linking", "0.42s", "target", "ok",
                                            "[ 42%]", "Building", "CXX", "object", "warnings:", "3", "done",
                                            "/usr/include/c++/12/bits", "tests", "passed"};
        std::mt19937 random(7);
        std::string all;
        while (all.size() < textBytes) {
            std::string line;
            while (line.size() < 100)
                line += std::string(words[random() % std::size(words)]) + ' ';
            // Words are added until the line has at least 100 characters, then it is cut to
            // exactly 100. With the line end, each line takes 102 bytes, the step that
            // EightRulesOnLinesAlone relies on.
            line.resize(100);
            all += line;
            all += "\r\n";
        }
        // Leaves 10,280 whole lines (1,048,560 bytes) and a tail of 16 bytes.
        all.resize(textBytes);
        return all;
    }();
    return text;
}

void installTypicalRules(Terminal& terminal)
{
    // The log's words complete none of these patterns; even "warnings:" misses "warning:" because
    // of its s. The cost measured is thus that of looking and finding nothing. In the last rule
    // the doubled backslashes reach the engine as single ones, so it looks for literal asterisks.
    const std::pair<const char*, const char*> rules[] = {
        {"error", "highlight"},
        {"FAILED", "notify:failure"},
        {"warning:", "highlight"},
        {"Segmentation fault", "notify:crash"},
        {"[0-9]+ tests? failed", "notify:tests"},
        {"/home/[a-z_]+/[a-zA-Z0-9_./-]+:[0-9]+", "highlight"},
        {"panic", "notify:panic"},
        {"^make: \\*\\*\\*", "notify:make"},
    };
    for (const auto& [pattern, action] : rules)
        Triggers::addRuleSpec(&terminal, pattern, action, Triggers::CaseSensitivity::sensitive);
}

void feedLines(benchmark::State& state, bool withRules)
{
    // 100 columns, so a line of the log fills exactly one row.
    auto terminal = Runtime::TerminalAccess::makeTerminal(100, 50, Modes::ReflowMode::keepLines, true);
    if (withRules)
        installTypicalRules(*terminal);
    const std::string& text = buildLog();
    for (auto _ : state)
        VT::processBytes(terminal.get(), text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void PlainLinesWithoutRules(benchmark::State& state)
{
    feedLines(state, false);
}
BENCHMARK(PlainLinesWithoutRules);

void PlainLinesWithEightRules(benchmark::State& state)
{
    feedLines(state, true);
}
BENCHMARK(PlainLinesWithEightRules);

// The engine alone on the same lines: what matching costs without the row reading and history
// keeping around it.
void EightRulesOnLinesAlone(benchmark::State& state)
{
    // Only needed to own the engine that the rules are added to; no text is fed to it.
    auto terminal = Runtime::TerminalAccess::makeTerminal(100, 50, Modes::ReflowMode::keepLines, true);
    installTypicalRules(*terminal);
    const Triggers::Engine& engine = *terminal->triggerEngine;
    const std::string& text = buildLog();
    // Room for the largest number of rules, so matches fit whatever rules are installed.
    Triggers::Matched matches[Triggers::maximumRules];
    for (auto _ : state) {
        // Steps over each line end and leaves out the 16-byte tail: the last line starts at
        // 1,048,458.
        for (std::size_t at = 0; at + 100 <= text.size(); at += 102)
            benchmark::DoNotOptimize(engine.evaluateLine(std::string_view(text).substr(at, 100), matches));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(EightRulesOnLinesAlone);

} // namespace
