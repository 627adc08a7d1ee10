#include "platform/confine.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/os_error.hpp"

namespace marnel::platform {

namespace {

// The kernel's interface, from its documentation: the system headers of older distributions lack
// the network and scoping parts, and the numbers are fixed by the kernel's ABI.
struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;  // ABI 4
    uint64_t scoped;              // ABI 6
};
struct PathBeneathAttr {
    uint64_t allowed_access;
    int32_t parent_fd;
} __attribute__((packed));

constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kFsExecute = 1ull << 0;
constexpr uint64_t kFsWriteFile = 1ull << 1;
constexpr uint64_t kFsReadFile = 1ull << 2;
constexpr uint64_t kFsReadDir = 1ull << 3;
constexpr uint64_t kFsRemoveDir = 1ull << 4;
constexpr uint64_t kFsRemoveFile = 1ull << 5;
constexpr uint64_t kFsMakeChar = 1ull << 6;
constexpr uint64_t kFsMakeDir = 1ull << 7;
constexpr uint64_t kFsMakeReg = 1ull << 8;
constexpr uint64_t kFsMakeSock = 1ull << 9;
constexpr uint64_t kFsMakeFifo = 1ull << 10;
constexpr uint64_t kFsMakeBlock = 1ull << 11;
constexpr uint64_t kFsMakeSym = 1ull << 12;
constexpr uint64_t kFsRefer = 1ull << 13;     // ABI 2
constexpr uint64_t kFsTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t kFsIoctlDev = 1ull << 15;  // ABI 5
constexpr uint64_t kNetBindTcp = 1ull << 0;
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t kScopeSignal = 1ull << 1;

// The rights a file (not a folder) can be given.
constexpr uint64_t kFileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

uint64_t handled_fs(int abi) {
    uint64_t all = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir | kFsRemoveFile | kFsMakeChar |
                   kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
    if (abi >= 2) all |= kFsRefer;
    if (abi >= 3) all |= kFsTruncate;
    if (abi >= 5) all |= kFsIoctlDev;
    return all;
}

uint64_t rights_of(unsigned access) {
    uint64_t r = 0;
    if (access & (kConfineRead | kConfineExecute | kConfineWrite)) r |= kFsReadFile | kFsReadDir;
    if (access & kConfineExecute) r |= kFsExecute;
    if (access & kConfineWrite)
        r |=
            kFsWriteFile | kFsRemoveDir | kFsRemoveFile | kFsMakeDir | kFsMakeReg | kFsMakeSym | kFsRefer | kFsTruncate;
    if (access & kConfineDevice) r |= kFsReadFile | kFsWriteFile | kFsIoctlDev;
    return r;
}

int probe() {
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return v > 0 ? static_cast<int>(v) : 0;
}

std::atomic<int> forced{-1};

}  // namespace

int confinement_abi() {
    static const int probed = probe();
    const int f = forced.load();
    return f >= 0 ? std::min(f, probed) : probed;
}

std::string confinement_notice() {
    return confinement_abi() > 0 ? std::string() : "Repository confinement: not available on this kernel";
}

void set_confinement_abi_for_tests(int abi) { forced.store(abi); }

Result<Confinement> Confinement::create(bool network) {
    const int abi = confinement_abi();
    if (abi <= 0) return err("Confinement is not available on this kernel");
    RulesetAttr attr{};
    attr.handled_access_fs = handled_fs(abi);
    size_t size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        if (!network) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attr;
    }
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (fd < 0) return err("Cannot make the confinement's rules: " + os_error_text(errno));
    return Confinement(Fd(static_cast<int>(fd)), abi);
}

Status Confinement::allow(int fd, unsigned access) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err("Cannot read what a confinement rule names: " + os_error_text(errno));
    PathBeneathAttr rule{};
    rule.allowed_access = rights_of(access) & handled_fs(abi_);
    if (!S_ISDIR(st.st_mode)) rule.allowed_access &= kFileRights;
    rule.parent_fd = fd;
    if (rule.allowed_access == 0) return ok_status();
    if (::syscall(SYS_landlock_add_rule, ruleset_.get(), kRulePathBeneath, &rule, 0) != 0)
        return err("Cannot add a confinement rule: " + os_error_text(errno));
    return ok_status();
}

Status Confinement::allow_path(const std::string& path, unsigned access) {
    Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return ok_status();
        return err("Cannot open " + path + " for a confinement rule: " + os_error_text(errno));
    }
    return allow(fd.get(), access);
}

Status confine_this_thread(const Confinement& rules) {
    // Without "no new privileges" the kernel refuses an unprivileged process its rules; it also
    // keeps a set-user-id program from starting with more rights than the child has.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return err("Cannot confine a child: " + os_error_text(errno));
    if (::syscall(SYS_landlock_restrict_self, rules.fd(), 0) != 0)
        return err("Cannot confine a child: " + os_error_text(errno));
    return ok_status();
}

}  // namespace marnel::platform
