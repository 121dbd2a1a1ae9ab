#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

#include "FileFixtures.h"
#include "platform/SystemFacts.h"

// Points the utmpx functions of this process at an empty file in a temporary directory for one
// test, and back at the system's file afterwards.
class LoginRecordFile {
public:
    LoginRecordFile() : path(scratch / "utmp"), directory(scratch.path())
    {
        const int descriptor = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            ::close(descriptor);
        ::utmpxname(path.c_str());
    }
    ~LoginRecordFile()
    {
        ::endutxent();
        ::utmpxname(_PATH_UTMPX);
    }

    // Every record in the file, in order.
    std::vector<utmpx> records() const
    {
        std::vector<utmpx> result;
        ::setutxent();
        while (const utmpx* record = ::getutxent())
            result.push_back(*record);
        ::endutxent();
        return result;
    }

    static bool userKnown()
    {
        char name[256];
        return Halcyrune::PAL::systemLoginUserName(name, sizeof name) > 0;
    }

    Halcyrune::Testing::ScratchDirectory scratch;
    std::string path;
    std::string directory;
};
