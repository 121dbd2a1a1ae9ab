#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utmpx.h>
#include <vector>

#include "platform/SystemFacts.h"

// Points the utmpx functions of this process at an empty file in a temporary directory for one
// test, and back at the system's file afterwards.
class LoginRecordFile {
public:
    LoginRecordFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halcyrune-utmp-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            directory = pattern;
        path = directory + "/utmp";
        const int descriptor = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (descriptor >= 0)
            ::close(descriptor);
        ::utmpxname(path.c_str());
    }
    ~LoginRecordFile()
    {
        ::endutxent();
        ::utmpxname(_PATH_UTMPX);
        ::unlink(path.c_str());
        ::rmdir(directory.c_str());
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

    std::string directory;
    std::string path;
};
