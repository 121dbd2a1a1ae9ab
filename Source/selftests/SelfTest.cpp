/*
 * Gives the self-tests their shared reporting: escaped bytes, a list of checks, and the verdicts
 * on frame pairs. Failed checks are logged as they happen and counted, and the count decides the
 * final line and status.
 */
#include "selftests/SelfTest.h"

#include <algorithm>

namespace Halcyrune::App {

namespace {

std::string escaped(std::string_view bytes, bool backslashAsItself)
{
    std::string text;
    text.reserve(bytes.size());
    for (char const c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, bytes from 0x80 up would be negative.
        // Byte 0x1b becomes "\x1b".
        if (byte >= 0x20 && byte <= 0x7E && (backslashAsItself || byte != '\\'))
            text.push_back(c);
        else
            text += fmt::format("\\x{:02x}", byte);
    }
    return text;
}

} // namespace

std::string escapedBytes(std::string_view bytes)
{
    return escaped(bytes, false);
}

std::string verdictBytes(std::string_view bytes)
{
    return escaped(bytes, true);
}

CheckList::CheckList(std::string_view name, std::FILE* out, std::FILE* err)
    : name_(name)
    , out_(out)
    , err_(err)
{
}

bool CheckList::check(bool holds, std::string_view description)
{
    if (holds)
        return true;
    // A failure is only counted, so later checks still run and report.
    ++failures_;
    PAL::logLine(err_, "{}: FAIL: {}", name_, description);
    return false;
}

// To be called after the last check, since it judges the failures counted so far.
int CheckList::finish()
{
    PAL::logLine(out_, "{}: {}", name_, passed() ? "PASS" : "FAIL");
    return passed() ? selfTestPassed : selfTestFailed;
}

int noTerminal(std::string_view name, std::FILE* err)
{
    PAL::logLine(err, "{}: no term", name);
    return selfTestFailed;
}

int gpuSkip(std::string_view name, std::string_view reason, std::FILE* out)
{
    PAL::logLine(out, "{}: SKIP ({} \u2014 the CPU/GPU oracle produced no GPU frame to compare)", name, reason);
    return selfTestSkipped;
}

std::string_view cpuGpuWord(CpuGpu comparison)
{
    switch (comparison) {
    case CpuGpu::pass:
        return "PASS";
    case CpuGpu::fail:
        return "FAIL";
    case CpuGpu::skipped:
        break;
    }
    return "skipped(no GPU frame)";
}

CpuGpu compareFrames(bool cpuDrew, RGBAFrame cpu, int cpuWidth, int cpuHeight, bool gpuDrew, RGBAFrame gpu,
    int gpuWidth, int gpuHeight)
{
    // An empty buffer counts as not drawn, so two empty frames are never reported as equal.
    if (!cpuDrew || !gpuDrew || cpu.empty() || gpu.empty())
        return CpuGpu::skipped;
    // Equal sizes alone do not ensure buffers of equal length; with both ends given, std::equal
    // compares the lengths too.
    bool const same = cpuWidth == gpuWidth && cpuHeight == gpuHeight && std::equal(cpu.begin(), cpu.end(), gpu.begin(), gpu.end());
    return same ? CpuGpu::pass : CpuGpu::fail;
}

} // namespace Halcyrune::App
