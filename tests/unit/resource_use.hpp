// What the test process reads and how far its resident memory rises while a ResourceUse lives,
// from Linux's own counts (/proc/self/io, /proc/self/status): a check on how much a call reads
// and holds that does not time anything. And a cap on how far its address space may grow.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace marnel::fixtures {

class ResourceUse {
public:
    ResourceUse() {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        rss_ = field("/proc/self/status", "VmRSS:") * 1024;
        read_ = field("/proc/self/io", "rchar:");
    }
    // Bytes read through read-like calls, from files and anything else.
    uint64_t bytes_read() const { return field("/proc/self/io", "rchar:") - read_; }
    // How far the peak resident memory rose above what was resident at the start.
    uint64_t peak_rise() const {
        uint64_t peak = field("/proc/self/status", "VmHWM:") * 1024;
        return peak > rss_ ? peak - rss_ : 0;
    }

private:
    static uint64_t field(const char* file, const std::string& name) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size()));
        return 0;
    }
    uint64_t rss_ = 0, read_ = 0;
};

// Lets this process's address space grow by `room` bytes at most, and puts the limit back when
// done: a decoder that allocates a picture of gigabytes then fails instead of taking them, and
// a call meets memory that runs out.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(uint64_t room) {
        ::getrlimit(RLIMIT_AS, &old_);
        uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        struct rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(pages * uint64_t(::sysconf(_SC_PAGESIZE)) + room);
        ::setrlimit(RLIMIT_AS, &low);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &old_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    struct rlimit old_ {};
};

}  // namespace marnel::fixtures
