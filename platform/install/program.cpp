/*
 * Runs helper programs and loads shared modules, both looked up by name without regard to case.
 * Programs are sought only in the directory of the running executable, modules first along
 * QUILLON_MODULE_PATH and then there; names with a path or drive part are refused before any
 * search. run_outside_program forks, waits for the end and reports the exit code, and meanwhile
 * publishes the child's pid so that the interrupt handler can end it. A handle from load_module
 * serves query_proc_addr until free_module gives it back.
 */
#include "hrxinst/program.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exit_internal.h"
#include "hrxinst/codes.h"

namespace fs = std::filesystem;

namespace hrxinst {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// Applied to the wanted name and to the file names alike, so "Tool.exe" finds a file named tool. A
// bare ".EXE" is left as it is.
std::string without_exe(std::string_view name) {
    std::string u = upper(name);
    if (u.size() > 4 && u.compare(u.size() - 4, 4, ".EXE") == 0) u.resize(u.size() - 4);
    return u;
}

bool bad_name(std::string_view name) {
    return name.empty() || name.find_first_of("/\\:") != std::string_view::npos;
}

fs::path own_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The regular file in `dir` whose name, compared by `key`, is `want`.
template <class Key>
bool find_in(const fs::path& dir, const std::string& want, Key key, fs::path& out) {
    // A directory that cannot be opened gives an empty iteration through ec, and so simply no
    // match.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (key(e.path().filename().string()) != want) continue;
        std::error_code ec2;
        if (!e.is_regular_file(ec2)) continue;
        out = e.path();
        return true;
    }
    return false;
}

class BellTones final : public Tones {
public:
    void beep(unsigned, unsigned) override {
        if (::isatty(2)) (void)!::write(2, "\a", 1);
    }
};

}  // namespace

hrx::Seam<Tones> tones([]() -> std::shared_ptr<Tones> { return std::make_shared<BellTones>(); });

APIRET find_outside_program(std::string_view name, fs::path& out) {
    out.clear();
    if (bad_name(name)) return hrx::ERROR_INVALID_NAME;
    const fs::path dir = own_dir();
    if (dir.empty() || !find_in(dir, without_exe(name), without_exe, out))
        return hrx::ERROR_FILE_NOT_FOUND;
    return hrx::NO_ERROR;
}

APIRET run_outside_program(std::string_view name, const std::vector<std::string>& args,
                           ProgramResult& result) {
    result = {};
    fs::path prog;
    if (APIRET rc = find_outside_program(name, prog)) return rc;
    std::vector<std::string> words{prog.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not change or go away before execv.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // A pipe closed by a successful exec tells a failed start from the program's own result.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return hrx::from_errno(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return hrx::from_errno(err);
    }
    if (pid == 0) {
        ::close(report[0]);
        // exec resets caught signals but keeps ignored ones, so the child is given the default
        // SIGINT action explicitly.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &sa, nullptr);
        ::execv(argv[0], argv.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    detail::set_running_child(pid);
    ::close(report[1]);
    int err = 0;
    ssize_t got;
    do got = ::read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Cleared once the child is reaped, as the system may give its pid to another process.
    detail::set_running_child(0);
    // The child's exit status 127 is passed over here: the errno it sent says why the start
    // failed.
    if (got == static_cast<ssize_t>(sizeof err)) return hrx::from_errno(err);
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else {
        result.abnormal = true;
        // Follows the shell's convention: a child ended by SIGTERM (15) gives 143.
        result.code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
    }
    return hrx::NO_ERROR;
}

APIRET load_module(std::string_view name, HMODULE& out) {
    out = nullptr;
    if (bad_name(name)) return hrx::ERROR_INVALID_NAME;
    const std::string want = upper(name) + ".SO";
    std::vector<fs::path> dirs;
    if (const char* mp = std::getenv("QUILLON_MODULE_PATH"); mp && *mp) {
        std::string s(mp);
        std::size_t pos = 0;
        // With <=, a trailing colon leads to one more, empty part, which is dropped like other
        // empty parts.
        while (pos <= s.size()) {
            const std::size_t c = s.find(':', pos);
            std::string part = s.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
            if (!part.empty()) dirs.emplace_back(part);
            if (c == std::string::npos) break;
            pos = c + 1;
        }
    }
    dirs.push_back(own_dir());
    fs::path file;
    for (const auto& d : dirs)
        if (!d.empty() && find_in(d, want, upper, file)) break;
    if (file.empty()) return hrx::ERROR_FILE_NOT_FOUND;
    // RTLD_NOW makes unresolved functions fail here and not at a later call.
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return ERROR_BAD_EXE_FORMAT;
    out = h;
    return hrx::NO_ERROR;
}

APIRET query_proc_addr(HMODULE module, const char* name, void*& out) {
    // A null handle is RTLD_DEFAULT to dlsym on Linux and would search the whole process.
    out = module ? ::dlsym(module, name) : nullptr;
    if (!out) return ERROR_PROC_NOT_FOUND;
    return hrx::NO_ERROR;
}

APIRET free_module(HMODULE module) {
    if (!module) return hrx::ERROR_INVALID_HANDLE;
    return ::dlclose(module) == 0 ? hrx::NO_ERROR : hrx::ERROR_INVALID_HANDLE;
}

}  // namespace hrxinst
