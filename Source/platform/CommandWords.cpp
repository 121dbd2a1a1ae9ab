/*
 * Splits text into views without copying characters, so the text must outlive the words. WordList
 * and isListedName both step a WordCursor, whose empty word marks the end.
 */
#include "platform/CommandWords.h"

namespace Halcyrune::PAL::Process {

std::string_view WordCursor::next()
{
    const auto start = rest.find_first_not_of(separators);
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(separators);
    const std::string_view word = rest.substr(0, end);
    // The separator stays in front for the next call to skip: " ls -l" gives "ls" and leaves "
    // -l".
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

WordList::WordList(std::string_view text)
{
    std::size_t count = 0;
    WordCursor cursor(text);
    for (std::string_view word = cursor.next(); !word.empty(); word = cursor.next()) {
        if (count < inlineWords.size()) {
            inlineWords[count] = word;
        } else {
            // The 65th word copies the first 64 over, once, since the vector is never empty
            // afterwards.
            if (heapWords.empty())
                heapWords.assign(inlineWords.begin(), inlineWords.end());
            heapWords.push_back(word);
        }
        ++count;
    }
    // Set only after the loop, as push_back may move the vector's storage.
    if (heapWords.empty())
        list = std::span<const std::string_view>(inlineWords.data(), count);
    else
        list = heapWords;
}

bool isListedName(std::string_view list, std::string_view name)
{
    if (name.empty())
        return false;
    WordCursor cursor(list);
    for (std::string_view entry = cursor.next(); !entry.empty(); entry = cursor.next())
        if (entry == name)
            return true;
    return false;
}

} // namespace Halcyrune::PAL::Process
