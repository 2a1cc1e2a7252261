// The command processor the installers start: "cmd /C <command>".
//
// It runs one command: the built-in "pause" (waits for a key on standard input; exit code 1 when
// the input has ended, so no key can come), or an outside
// program of its own directory (hrxinst/program.h) with its words as the argument vector, never
// through a shell. Double quotes group words; "> file", ">> file", "2>&1" and "2>>&1" redirect.
// "&", "|" and "<" outside quotes and "%" anywhere are refused. The exit code is the program's;
// 1 when the command cannot be run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <filesystem>
#include <string>
#include <vector>

#include "hrx/path.h"
#include "hrxinst/program.h"

namespace {

struct Command {
    std::vector<std::string> words;
    std::string out_file;
    bool append = false;
    bool err_to_out = false;
};

bool starts(const std::string& s, std::size_t i, const char* what) {
    return s.compare(i, std::strlen(what), what) == 0;
}

// Splits the command text; false (with `why`) when it holds a refused character.
bool parse(std::string text, Command& cmd, std::string& why) {
    // A command whose program was quoted comes wrapped in one more pair of quotes.
    if (text.size() > 1 && text.front() == '"' && text.back() == '"') {
        std::size_t quotes = 0;
        for (char c : text) quotes += c == '"';
        if (quotes > 2) text = text.substr(1, text.size() - 2);
    }
    if (text.find('%') != std::string::npos) {
        why = "%";
        return false;
    }
    std::size_t i = 0;
    std::string* target = nullptr;  // the redirection that takes the next word
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        if (!target && (starts(text, i, "2>>&1") || starts(text, i, "2>&1"))) {
            cmd.err_to_out = true;
            i += text[i + 2] == '>' ? 5 : 4;
            continue;
        }
        if (text[i] == '>') {
            ++i;
            cmd.append = i < text.size() && text[i] == '>';
            if (cmd.append) ++i;
            target = &cmd.out_file;
            continue;
        }
        std::string word;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t' || c == '>')) break;
            if (!quoted && (c == '&' || c == '|' || c == '<')) {
                why = std::string(1, c);
                return false;
            }
            word += c;
        }
        if (target) {
            *target = word;
            target = nullptr;
        } else {
            cmd.words.push_back(word);
        }
    }
    if (target) {
        why = ">";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "/C") != 0 && std::strcmp(argv[1], "/c") != 0)) {
        std::fprintf(stderr, "usage: cmd /C command\n");
        return 1;
    }
    std::string text;
    for (int i = 2; i < argc; ++i) {
        if (i > 2) text += ' ';
        text += argv[i];
    }
    Command cmd;
    std::string why;
    if (!parse(text, cmd, why)) {
        std::fprintf(stderr, "The character %s is not accepted in a command.\n", why.c_str());
        return 1;
    }
    if (cmd.words.empty()) return 0;
    if (!cmd.out_file.empty()) {
        std::filesystem::path p;
        if (hrx::resolve_path(cmd.out_file, p) != hrx::NO_ERROR) {
            std::fprintf(stderr, "The file %s cannot be written.\n", cmd.out_file.c_str());
            return 1;
        }
        const int fd =
            ::open(p.c_str(), O_WRONLY | O_CREAT | (cmd.append ? O_APPEND : O_TRUNC), 0644);
        if (fd < 0) {
            std::fprintf(stderr, "The file %s cannot be written.\n", cmd.out_file.c_str());
            return 1;
        }
        ::dup2(fd, 1);
        if (cmd.err_to_out) ::dup2(1, 2);
        ::close(fd);
    }
    if (strcasecmp(cmd.words[0].c_str(), "pause") == 0) {
        std::fputs("Press any key when ready . . . ", stdout);
        std::fflush(stdout);
        char c;
        ssize_t got;
        while ((got = ::read(0, &c, 1)) < 0 && errno == EINTR) {}
        std::fputs("\n", stdout);
        return got == 1 ? 0 : 1;  // no key can come: the input has ended
    }
    std::filesystem::path prog;
    if (hrxinst::find_outside_program(cmd.words[0], prog) != hrx::NO_ERROR) {
        std::fprintf(stderr, "The command %s is not known.\n", cmd.words[0].c_str());
        return 1;
    }
    std::vector<char*> args;
    std::string p0 = prog.string();
    args.push_back(p0.data());
    for (std::size_t i = 1; i < cmd.words.size(); ++i) args.push_back(cmd.words[i].data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(p0.c_str(), args.data());
    std::fprintf(stderr, "The command %s cannot be started.\n", cmd.words[0].c_str());
    return 1;
}
