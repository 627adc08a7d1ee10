/*
 * Builds the command lines a terminal starts with. A shell kind picks two things that must agree:
 * the syntax used to quote words, and the program and arguments that will read the result. The
 * Claude line is made first, with its words quoted for that syntax, and is then handed to the
 * launch table as one finished string. Quoting leaves a word alone when each character is on the
 * shell's plain list, and otherwise uses that shell's own quoting rule.
 */
#include "pty/shell_command.hpp"

namespace marnel::pty {

// Kinds match exactly, and the fallback must stay the same as the last branch of
// windows_shell_launch, or a line would be quoted for one shell and read by another.
ShellSyntax syntax_for_kind(const std::optional<std::string>& kind) {
    if (kind && (*kind == "git-bash" || *kind == "wsl")) return ShellSyntax::Posix;
    if (kind && *kind == "cmd") return ShellSyntax::Cmd;
    return ShellSyntax::PowerShell;
}

ShellLaunch windows_shell_launch(const std::optional<std::string>& kind, const std::optional<std::string>& command,
                                 const WindowsShellFacts& facts) {
    ShellLaunch l;
    const std::string k = kind.value_or("");
    if (k == "git-bash") {
        // The first path that exists wins; with neither present the bare name stays, to be found
        // by the system's search. The exists callback may be empty, and calling an empty
        // std::function throws, so it is tested first.
        const char* candidates[] = {"C:\\Program Files\\Git\\bin\\bash.exe",
                                    "C:\\Program Files (x86)\\Git\\bin\\bash.exe"};
        l.program = "bash.exe";
        for (const char* c : candidates)
            if (facts.exists && facts.exists(c)) {
                l.program = c;
                break;
            }
        l.args = {"-l", "-i"};
        // With -c bash ends after the command, so the string goes on to exec an interactive shell
        // and the terminal stays usable once Claude exits.
        if (command) {
            l.args.push_back("-c");
            l.args.push_back(*command + "; exec $SHELL -l -i");
        }
    } else if (k == "cmd") {
        l.program = facts.comspec.value_or("cmd.exe");
        // /K keeps cmd open after it has run what follows, so no second shell has to be started as
        // in the bash and wsl forms.
        l.args = {"/K"};
        if (command) l.args.push_back(*command);
    } else if (k == "wsl") {
        l.program = "wsl.exe";
        if (facts.wsl_distro) l.args = {"-d", *facts.wsl_distro};
        // The "--" ends wsl.exe's own options, so the distribution must come before it. With
        // distribution "Ubuntu" and command "claude -c" the arguments are -d, Ubuntu, --, sh, -l,
        // -c and the command followed by the exec.
        for (const char* a : {"--", "sh", "-l", "-c"}) l.args.push_back(a);
        l.args.push_back(command ? *command + "; exec \"$SHELL\" -l" : std::string("exec \"$SHELL\" -l"));
    } else {
        l.program = "powershell.exe";
        l.args = {"-NoLogo", "-NoExit"};
        if (command) {
            // PowerShell takes everything after -Command as the command text, so this pair has to
            // stay last; -NoExit then leaves the prompt open.
            l.args.push_back("-Command");
            l.args.push_back(*command);
        }
    }
    return l;
}

ShellLaunch windows_tree_kill(uint32_t pid) { return {"taskkill", {"/F", "/T", "/PID", std::to_string(pid)}}; }

namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters each shell takes literally anywhere in an argument word.
bool plain_char(unsigned char c, ShellSyntax s) {
    if (ascii_alnum(c)) return true;
    switch (s) {
        case ShellSyntax::Posix:
            return c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == '+' || c == ',' || c == '@' ||
                   c == '%' || c == '=';
        // Unlike the POSIX list this leaves out "," and "@", which build arrays and start
        // splatting in PowerShell, and takes in the backslash, which is an ordinary character
        // here.
        case ShellSyntax::PowerShell:
            return c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == '+' || c == '=' || c == '\\';
        case ShellSyntax::Cmd:
            return c == '-' || c == '_' || c == '.' || c == '/' || c == ':' || c == '+' || c == '=' || c == '\\';
    }
    return false;
}

bool is_plain(std::string_view w, ShellSyntax s) {
    // An empty word left unquoted would vanish from the line and shift the arguments after it.
    if (w.empty()) return false;
    // zsh expands a word that begins with "=" into a program path.
    if (s == ShellSyntax::Posix && w.front() == '=') return false;
    // PowerShell splits a native argument that begins with "-" at a "." or ":" inside it.
    bool dash = s == ShellSyntax::PowerShell && w.front() == '-';
    // Bytes are read as unsigned, so any part of a non-ASCII UTF-8 character fails the test and
    // the word gets quoted.
    for (unsigned char c : w) {
        if (!plain_char(c, s)) return false;
        if (dash && !ascii_alnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

std::string quote_posix(std::string_view w) {
    std::string out = "'";
    for (char c : w) {
        // Nothing can be escaped inside POSIX single quotes, so the quote is closed, an escaped
        // one added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

// Inside PowerShell's single quotes only the quote characters mean anything; PowerShell counts
// the typographic single quotes U+2018..U+201B as quotes too, so each is doubled.
std::string quote_powershell(std::string_view w) {
    std::string out = "'";
    for (size_t i = 0; i < w.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(w[i]);
        if (c == '\'') {
            out += "''";
            continue;
        }
        // In UTF-8 these four quotes are E2 80 98 to E2 80 9B. The whole three-byte sequence is
        // written twice, and i moves on by two because the loop adds the third step.
        if (c == 0xE2 && i + 2 < w.size() && static_cast<unsigned char>(w[i + 1]) == 0x80) {
            unsigned char c3 = static_cast<unsigned char>(w[i + 2]);
            if (c3 >= 0x98 && c3 <= 0x9B) {
                out.append(w.substr(i, 3));
                out.append(w.substr(i, 3));
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out += "'";
    return out;
}

// cmd: the word is first quoted for the program's own argument parser (double quotes,
// backslashes before a quote doubled, inner quotes as \"), then every character that cmd acts
// on is escaped with "^" so that cmd neither runs, redirects nor expands anything, and does not
// lose track of quoting. A line break would end cmd's command, so it is passed as a space.
std::string quote_cmd(std::string_view w) {
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : w) {
        if (c == '\\') {
            ++backslashes;
            q.push_back(c);
            continue;
        }
        if (c == '"') {
            // The run of backslashes is already in q, so adding that many plus one doubles it and
            // escapes the quote: one backslash before a quote becomes three.
            q.append(backslashes + 1, '\\');
            q.push_back('"');
        } else if (c == '\r' || c == '\n') {
            q.push_back(' ');
        } else {
            q.push_back(c);
        }
        backslashes = 0;
    }
    q.append(backslashes, '\\');
    q.push_back('"');
    std::string out;
    // This pass must come second, since it also escapes the quotes added above: a&b becomes "a&b"
    // and then ^"a^&b^".
    for (char c : q) {
        switch (c) {
            case '^':
            case '&':
            case '|':
            case '<':
            case '>':
            case '(':
            case ')':
            case '%':
            case '!':
            case '"': out.push_back('^'); break;
            default: break;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string quote_word(std::string_view word, ShellSyntax syntax) {
    if (is_plain(word, syntax)) return std::string(word);
    switch (syntax) {
        case ShellSyntax::Posix: return quote_posix(word);
        case ShellSyntax::PowerShell: return quote_powershell(word);
        case ShellSyntax::Cmd: return quote_cmd(word);
    }
    return quote_posix(word);
}

bool is_command_line_session_id(std::string_view id) {
    if (id.empty() || id.front() == '-' || id.front() == '.') return false;
    for (unsigned char c : id)
        if (!ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

bool is_shell_only(const std::optional<std::vector<std::string>>& args) {
    if (!args) return false;
    for (const auto& a : *args)
        if (a == "--shell-only") return true;
    return false;
}

std::string claude_command_line(const ClaudeLine& in, ShellSyntax syntax) {
    // Resuming wins over the caller's arguments, which are then dropped. The id goes in unquoted,
    // so the character check has to stay in this condition.
    if (in.session_id && in.transcript_found && is_command_line_session_id(*in.session_id))
        return "claude --resume " + *in.session_id;
    if (in.args) {
        std::string line = "claude";
        bool any = false;
        for (const auto& a : *in.args) {
            if (a == "--shell-only") continue;
            line += ' ';
            line += quote_word(a, syntax);
            any = true;
        }
        // A list that is empty or holds nothing but --shell-only adds no word and falls through to
        // the choice below.
        if (any) return line;
    }
    return in.has_sessions ? "claude -c" : "claude";
}

}  // namespace marnel::pty
