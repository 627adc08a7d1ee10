/*
 * Holds a thread to a list of files and folders through the kernel's Landlock calls.
 * Confinement::create makes a ruleset naming the rights that are refused by default, the allow
 * methods add rules that give some of them back, and confine_this_thread puts the set in force.
 * The set has to be complete by then, because a rule added later does not reach a thread already
 * confined. Rights are cut to what confinement_abi reports, since the kernel rejects a whole call
 * over one bit it does not know.
 */
#include "platform/confine.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/os_error.hpp"

namespace marnel::platform {

namespace {

// The kernel's interface, from its documentation: the system headers of older distributions lack
// the network and scoping parts, and the numbers are fixed by the kernel's ABI.
struct RulesetAttr {
    // A right named here is refused unless a rule grants it; a right left out stays unrestricted.
    uint64_t handled_access_fs;
    uint64_t handled_access_net;  // ABI 4
    uint64_t scoped;              // ABI 6
};
// Packed to 12 bytes as the kernel lays it out; natural alignment would pad it to 16.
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

// The rights a ruleset restricts at this ABI: thirteen from the first version, then the later ones
// as they came. ABI 3, for example, adds kFsRefer and kFsTruncate but not kFsIoctlDev.
uint64_t handled_fs(int abi) {
    uint64_t all = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir | kFsRemoveFile | kFsMakeChar |
                   kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock | kFsMakeSym;
    if (abi >= 2) all |= kFsRefer;
    if (abi >= 3) all |= kFsTruncate;
    if (abi >= 5) all |= kFsIoctlDev;
    return all;
}

// Turns the caller's access flags into kernel rights. Execute and write both bring reading with
// them. No flag gives the rights to make device nodes, sockets or FIFOs, so a confined thread is
// refused those everywhere.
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
    // With no attributes and this flag the call makes no ruleset but answers the highest ABI. It
    // fails where Landlock is not built in or is turned off, which counts as 0.
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return v > 0 ? static_cast<int>(v) : 0;
}

// Below zero means no override.
std::atomic<int> forced{-1};

}  // namespace

// The kernel is asked once per process. An override can only lower the answer: on a kernel with
// ABI 6, forcing 3 gives 3, forcing 9 gives 6, and forcing 0 acts as a kernel without Landlock.
int confinement_abi() {
    static const int probed = probe();
    const int f = forced.load();
    return f >= 0 ? std::min(f, probed) : probed;
}

std::string confinement_notice() {
    return confinement_abi() > 0 ? std::string() : "Confinement of repository reads: not available on this kernel";
}

// A negative number takes the override off again.
void set_confinement_abi_for_tests(int abi) { forced.store(abi); }

// With `network` true, TCP is left out of the handled rights and so stays unrestricted. With
// false, binding and connecting are handled and `allow` adds no network rule, so both are refused;
// this takes ABI 4 or later.
Result<Confinement> Confinement::create(bool network) {
    const int abi = confinement_abi();
    if (abi <= 0) return err("Confinement is not available on this kernel");
    RulesetAttr attr{};
    attr.handled_access_fs = handled_fs(abi);
    // The size tells the kernel how many fields are meant: 8 bytes before ABI 4, 16 for ABI 4 and
    // 5, 24 from ABI 6.
    size_t size = sizeof attr.handled_access_fs;
    if (abi >= 4) {
        if (!network) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        // Scoping needs no rules: abstract sockets and signals then reach only processes inside
        // the same confinement.
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attr;
    }
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (fd < 0) return err("Cannot make the confinement's rules: " + os_error_text(errno));
    return Confinement(Fd(static_cast<int>(fd)), abi);
}

// Grants access to what `fd` refers to, and for a folder to everything beneath it. The kernel
// rejects a rule with rights the ruleset does not handle, or with folder rights on a file, hence
// the two masks. Write access to a regular file, for example, shrinks to read, write and truncate,
// and before ABI 3 to read and write.
Status Confinement::allow(int fd, unsigned access) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return err("Cannot read what a confinement rule names: " + os_error_text(errno));
    PathBeneathAttr rule{};
    rule.allowed_access = rights_of(access) & handled_fs(abi_);
    if (!S_ISDIR(st.st_mode)) rule.allowed_access &= kFileRights;
    rule.parent_fd = fd;
    // The kernel treats a rule without rights as an error; here it simply grants nothing.
    if (rule.allowed_access == 0) return ok_status();
    if (::syscall(SYS_landlock_add_rule, ruleset_.get(), kRulePathBeneath, &rule, 0) != 0)
        return err("Cannot add a confinement rule: " + os_error_text(errno));
    return ok_status();
}

Status Confinement::allow_path(const std::string& path, unsigned access) {
    // O_PATH gives a handle to name the file by, without needing permission to read it. It may be
    // closed once the rule is added.
    Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) {
        // A path that does not exist needs no rule. If it is created later, it gets no access from
        // this call.
        if (errno == ENOENT || errno == ENOTDIR) return ok_status();
        return err("Cannot open " + path + " for a confinement rule: " + os_error_text(errno));
    }
    return allow(fd.get(), access);
}

namespace {

// The file the kernel runs first to start `path`: the loader an executable names, or the
// interpreter of a script with the program `env` is asked for. Read from the file's first bytes,
// never more than a page of them, so a file of any size or form costs the same.
std::vector<std::string> starters_of(const std::string& path) {
    std::vector<std::string> out;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the check for a regular
    // file could turn it away.
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    char head[4096];
    ssize_t n = ::pread(f.get(), head, sizeof head, 0);
    if (n < 4) return out;
    const std::string_view bytes(head, static_cast<size_t>(n));
    if (bytes.starts_with("#!")) {
        // The text between "#!" and the line's end, or all that was read when there is no newline.
        // "#!/bin/sh" has its newline at 9, so 7 characters are taken.
        std::string_view line =
            bytes.substr(2, bytes.find('\n') == std::string_view::npos ? bytes.size() - 2 : bytes.find('\n') - 2);
        auto word = [&line]() {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            size_t end = line.find_first_of(" \t");
            std::string_view w = line.substr(0, end);
            line.remove_prefix(w.size());
            return std::string(w);
        };
        std::string interpreter = word();
        if (interpreter.empty()) return out;
        out.push_back(interpreter);
        if (interpreter.ends_with("/env")) {
            // Options of `env` are passed over and the first other word is looked up:
            // "#!/usr/bin/env -S python3 -u" gives /usr/bin/env and the python3 found on the path.
            for (std::string w = word(); !w.empty(); w = word()) {
                if (w.front() == '-') continue;
                if (auto found = find_on_path(w)) out.push_back(found->string());
                break;
            }
        }
        return out;
    }
    // An ELF file of 64 or 32 bits, either byte order: its program headers name the loader.
    if (!bytes.starts_with("\x7f"
                           "ELF") ||
        n < 52)
        return out;
    const bool wide = head[4] == 2;
    const bool little = head[5] == 1;
    // Reads a header field most significant byte first, taking the bytes from the far end when the
    // file is little-endian: 38 00 gives 0x0038, which is 56. A field beyond the bytes read counts
    // as 0, so a cut-off header fails the entry size check below.
    auto number = [&](size_t at, size_t size) -> uint64_t {
        if (at + size > bytes.size()) return 0;
        uint64_t v = 0;
        for (size_t k = 0; k < size; ++k) {
            const auto byte = static_cast<unsigned char>(head[at + (little ? size - 1 - k : k)]);
            v = (v << 8) | byte;
        }
        return v;
    };
    const uint64_t phoff = wide ? number(32, 8) : number(28, 4);
    const uint64_t phentsize = wide ? number(54, 2) : number(42, 2);
    const uint64_t phnum = wide ? number(56, 2) : number(44, 2);
    if (phentsize < (wide ? 56u : 32u)) return out;
    // The cap bounds the number of reads whatever count the header claims.
    for (uint64_t k = 0; k < phnum && k < 64; ++k) {
        char ph[56];
        const uint64_t at = phoff + k * phentsize;
        // A 32-bit entry is only 32 bytes long, so a shorter read near the end of the file is
        // enough for it.
        if (::pread(f.get(), ph, sizeof ph, static_cast<off_t>(at)) < (wide ? 56 : 32)) break;
        auto field = [&](size_t off, size_t size) {
            uint64_t v = 0;
            for (size_t j = 0; j < size; ++j)
                v = (v << 8) | static_cast<unsigned char>(ph[off + (little ? size - 1 - j : j)]);
            return v;
        };
        if (field(0, 4) != 3) continue;  // PT_INTERP
        const uint64_t off = wide ? field(8, 8) : field(4, 4);
        const uint64_t size = wide ? field(32, 8) : field(16, 4);
        // The size comes from the file, so it is bounded before memory is taken for it.
        if (size == 0 || size > 4096) break;
        std::string name(static_cast<size_t>(size), '\0');
        if (::pread(f.get(), name.data(), name.size(), static_cast<off_t>(off)) != static_cast<ssize_t>(size)) break;
        // The stored name counts its closing zero: "/lib64/ld-linux-x86-64.so.2" is 27 characters
        // in 28 bytes. A name with another zero inside is dropped.
        if (name.back() == '\0') name.pop_back();
        if (!name.empty() && name.find('\0') == std::string::npos) out.push_back(name);
        break;
    }
    return out;
}

}  // namespace

// Grants execute access to the program and to the files starters_of finds for it, level by level.
// Shared libraries are not among them and need rules of their own.
Status Confinement::allow_program(const std::string& path) {
    // A script's interpreter may be a script in turn; the kernel follows a few of them.
    std::vector<std::string> todo = {path};
    // A Python script takes three rounds: the script, then env and python3, then their loader.
    // Files reached in the fourth round are still granted, but what they name is not followed. A
    // loader found twice just gets the same rule again.
    for (int depth = 0; depth < 4 && !todo.empty(); ++depth) {
        std::vector<std::string> next;
        for (const auto& p : todo) {
            if (Status s = allow_path(p, kConfineExecute); !s) return s;
            for (auto& s : starters_of(p)) next.push_back(std::move(s));
        }
        todo = std::move(next);
    }
    return ok_status();
}

// Confines the calling thread and whatever it starts afterwards, with no way back. The order is
// fixed, and if the second step fails the first stays in force.
Status confine_this_thread(const Confinement& rules) {
    // Without "no new privileges" the kernel refuses an unprivileged process its rules; it also
    // keeps a set-user-id program from starting with more rights than the child has.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return err("Cannot confine a child: " + os_error_text(errno));
    if (::syscall(SYS_landlock_restrict_self, rules.fd(), 0) != 0)
        return err("Cannot confine a child: " + os_error_text(errno));
    return ok_status();
}

}  // namespace marnel::platform
