// A program for the drop tests to run in a pane: it registers as an OSC 72 drop target for text/plain,
// accepts a drag of text/plain as a copy, reads the dropped text/plain item, finishes the drop as a
// copy, and writes every packet it read (one a line) and finally the item's bytes to the log file it is
// given. Given a text, it also enables dragging out and answers every drag the window begins with an
// offer of that text as text/plain.
//
// drop-peer LOG [TEXT]

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::FILE* logFile = nullptr;

void say(std::string_view packet)
{
    const std::string text = "\x1b]72;" + std::string(packet) + "\x1b\\";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

std::string decodeBase64(std::string_view text)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos)
            continue;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xffu));
        }
    }
    return bytes;
}

std::string encodeBase64(std::string_view bytes)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        unsigned bits = 0;
        for (std::size_t n = 0; n < 3; ++n)
            bits = (bits << 8) | (n < count ? static_cast<unsigned char>(bytes[at + n]) : 0u);
        for (std::size_t n = 0; n < 4; ++n)
            text.push_back(n <= count ? alphabet[(bits >> (18 - 6 * n)) & 0x3fu] : '=');
    }
    return text;
}

std::string offered; // the text a drag out of the pane carries; empty: no drags out
std::string item;
std::string itemRead; // "t=r:x=N", the read of the text/plain item

// The 1-based index of text/plain in a MIME type list; 0 when it is not there.
int plainIndex(std::string_view list)
{
    int index = 1;
    for (std::size_t start = 0; start <= list.size(); ++index) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        if (list.substr(start, end - start) == "text/plain")
            return index;
        start = end + 1;
    }
    return 0;
}

void act(std::string_view packet)
{
    std::fprintf(logFile, "%.*s\n", static_cast<int>(packet.size()), packet.data());
    const std::string_view metadata = packet.substr(0, packet.find(';'));
    const std::string_view payload = packet.size() > metadata.size() ? packet.substr(metadata.size() + 1) : "";
    if (metadata.starts_with("t=o:") && metadata.find("x=-1") == std::string_view::npos && !offered.empty()) {
        say("t=o:o=1;text/plain");
        say("t=p:x=0;" + encodeBase64(offered));
        say("t=p:x=0");
        say("t=P:x=-1");
    } else if (metadata.starts_with("t=m:") && metadata.find("x=-1") == std::string_view::npos && !payload.empty())
        say("t=m:o=1;text/plain");
    else if (metadata.starts_with("t=M")) {
        itemRead = "t=r:x=" + std::to_string(plainIndex(payload));
        say(itemRead);
    } else if (!itemRead.empty() && metadata.starts_with(itemRead + ":m=0")) {
        say("t=r:o=1");
        std::fprintf(logFile, "item %s\n", item.c_str());
    } else if (!itemRead.empty() && metadata.starts_with(itemRead + ":"))
        item += decodeBase64(payload);
    std::fflush(logFile);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !(logFile = std::fopen(argv[1], "w")))
        return 2;
    termios mode {};
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    say("t=a;text/plain");
    if (argc > 2) {
        offered = argv[2];
        say("t=o:x=1");
    }
    std::fprintf(logFile, "registered\n");
    std::fflush(logFile);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0)
            return 0;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (;;) {
            const std::size_t start = pending.find("\x1b]72;");
            const std::size_t end = start == std::string::npos ? start : pending.find("\x1b\\", start);
            if (end == std::string::npos)
                break;
            act(std::string_view(pending).substr(start + 5, end - start - 5));
            pending.erase(0, end + 2);
        }
    }
}
