#pragma once

// Requests checked against the replies a fresh terminal gives them, after a setup whose own replies
// are discarded.

#include <gtest/gtest.h>

#include "vt/TestTerminal.h"

#include <initializer_list>
#include <string>

struct ReplyCase {
    const char* setup; // fed first, its replies discarded
    std::string request;
    std::string reply;
};

inline void expectReplies(std::initializer_list<ReplyCase> cases)
{
    for (const ReplyCase& c : cases) {
        Halcyrune::Testing::TestTerminal t;
        t.feed(c.setup);
        t.replies();
        t.feed(c.request);
        EXPECT_EQ(t.replies(), c.reply) << "setup " << c.setup << " request " << c.request;
    }
}
