// One item of the terminal broadcast that the remote side follows: a chunk of a terminal's
// output (raw bytes, never decoded) or the end of a terminal.
#pragma once
#include <string>

#include "support/broadcast.hpp"

namespace marnel::pty {

// The most one read of a terminal takes, and so the most one Output item holds: an item this full
// says that the terminal had more to give.
inline constexpr size_t kOutputChunk = 4096;

struct PtyEvent {
    enum class Kind { Output, Exit };
    Kind kind = Kind::Output;
    std::string id;
    std::string data;  // Output: 1 to kOutputChunk bytes of one read

    static PtyEvent output(std::string id, std::string data) { return {Kind::Output, std::move(id), std::move(data)}; }
    static PtyEvent exit(std::string id) { return {Kind::Exit, std::move(id), {}}; }
};

using PtyBroadcast = Broadcast<PtyEvent>;
// Up to 16 MiB of output: a remote client that keeps up loses nothing while the process is held
// up for a few hundred milliseconds behind a terminal writing tens of megabytes a second (a busy
// machine does that). The broadcast holds items only until the client has taken them.
inline constexpr size_t kPtyBroadcastCapacity = 4096;

}  // namespace marnel::pty
