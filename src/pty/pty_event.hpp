// One item of the terminal broadcast that the remote side follows: a chunk of a terminal's
// output (raw bytes, never decoded) or the end of a terminal.
#pragma once
#include <string>

#include "support/broadcast.hpp"

namespace marnel::pty {

struct PtyEvent {
    enum class Kind { Output, Exit };
    Kind kind = Kind::Output;
    std::string id;
    std::string data;  // Output: 1 to 4096 bytes of one read

    static PtyEvent output(std::string id, std::string data) { return {Kind::Output, std::move(id), std::move(data)}; }
    static PtyEvent exit(std::string id) { return {Kind::Exit, std::move(id), {}}; }
};

using PtyBroadcast = Broadcast<PtyEvent>;
inline constexpr size_t kPtyBroadcastCapacity = 256;

}  // namespace marnel::pty
