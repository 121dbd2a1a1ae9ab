#pragma once

// How every self-test mode reports: lines that begin with the test's name and ": ", verdict and
// measurement lines on standard output, set-up failures and failed checks on standard error, and a
// status of 0 (passed), 1 (failed, or the fixture cannot be set up) or 77 (no GPU frame to compare).

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/Log.h"

namespace Halcyrune::App {

enum SelfTestStatus : int { selfTestPassed = 0, selfTestFailed = 1, selfTestSkipped = 77 };

// Bytes shown in a verdict line: 32 to 126 as themselves, anything else (and the backslash, so that the
// text reads back unambiguously) as "\x" and two lowercase hex digits.
std::string escapedBytes(std::string_view bytes);
// Bytes as the self-tests' own verdict lines show them (replies, pasted and captured bytes): 32 to 126
// as themselves, the backslash too, so that a reply ending in ST reads ESC "\"; anything else as "\x" and
// two lowercase hex digits.
std::string verdictBytes(std::string_view bytes);

// The verdict word of a check or a test.
constexpr char const* verdictWord(bool passed)
{
    return passed ? "PASS" : "FAIL";
}

// A list of checks: each failing check writes "NAME: FAIL: <description>" on standard error, a holding
// one writes nothing; finish() writes "NAME: PASS" or "NAME: FAIL" on standard output and gives the
// status.
class CheckList {
public:
    explicit CheckList(std::string_view name, std::FILE* out = stdout, std::FILE* err = stderr);

    // Returns whether the check held.
    bool check(bool holds, std::string_view description);
    template<typename... Args>
    bool check(bool holds, fmt::format_string<Args...> description, Args&&... args)
    {
        if (holds)
            return true;
        return check(false, std::string_view(fmt::format(description, std::forward<Args>(args)...)));
    }

    bool passed() const { return failures_ == 0; }
    int failures() const { return failures_; }
    int finish();

private:
    std::string name_;
    std::FILE* out_;
    std::FILE* err_;
    int failures_ = 0;
};

// "NAME: no term" on standard error; the status 1 to end with.
int noTerminal(std::string_view name, std::FILE* err = stderr);

// Why a comparison has no GPU frame.
inline constexpr std::string_view vulkanInitFailed = "vulkan init failed";
inline constexpr std::string_view renderGridFailed = "renderGrid failed";

// "NAME: SKIP (<reason> — the CPU/GPU oracle produced no GPU frame to compare)" on standard output; the
// status 77 to end with.
int gpuSkip(std::string_view name, std::string_view reason, std::FILE* out = stdout);

// The verdict word of one state drawn by both renderers.
enum class CpuGpu : std::uint8_t { pass, fail, skipped };
std::string_view cpuGpuWord(CpuGpu comparison);
// Both drew (a non-empty frame each): equal sizes and bytes pass, anything else fails. Either drew
// nothing: skipped.
using RGBAFrame = std::span<std::uint8_t const>;
CpuGpu compareFrames(bool cpuDrew, RGBAFrame cpu, int cpuWidth, int cpuHeight, bool gpuDrew, RGBAFrame gpu,
    int gpuWidth, int gpuHeight);

} // namespace Halcyrune::App
