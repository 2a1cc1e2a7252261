/*
 * Starts programs that lie beside the running executable as child processes, and tracks each by a
 * session id until its exit status is collected. start_session checks the name, opens the log,
 * forks through the Spawner thread and learns over a pipe whether exec worked; then it enters the
 * child in a registry. session_ended and stop_session look the id up there and both collect the
 * status through reap, under the registry's mutex. Entries stay after the end, so a finished
 * session's status can be asked for again.
 */
#include "hrx/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "hrx/computer.h"
#include "hrx/program.h"
#include "hrx/unique_fd.h"

extern char** environ;

namespace hrx {
namespace {

// Once reaped is true, status is final and pid must not be signalled or waited for again, since
// the kernel may reuse the number.
struct Session {
    pid_t pid = 0;
    UniqueFd pidfd;  // readable once the child has ended
    bool reaped = false;
    int status = 0;
};

// mu guards the map, its sessions and next. Ids start at 1, because 0 is what start_session hands
// back on failure.
struct Registry {
    std::mutex mu;
    std::map<SessionId, Session> sessions;
    SessionId next = 1;
};

// Allocated once and never destroyed, so threads still running during process exit can use it.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// "qnengine.exe" -> "qnengine" (the program's name without the host's extension).
std::string base_name(std::string_view program) {
    // The extension goes only if something stays in front of it: "a.exe" gives "a", while ".exe"
    // alone is kept whole.
    std::string p(program);
    if (p.size() > 4 && lower(p.substr(p.size() - 4)) == ".exe") p.resize(p.size() - 4);
    return p;
}

// The file beside the executable whose name is `base`, any case (an exact spelling first).
bool find_beside(const std::string& base, std::filesystem::path* out) {
    const std::filesystem::path dir = program_directory();
    if (dir.empty()) return false;
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / base, ec)) {
        *out = dir / base;
        return true;
    }
    // Both sides are folded, so "HRX_TEST_HELPER" finds "hrx_test_helper". If several files differ
    // only in case, the first in directory order wins.
    const std::string want = lower(base);
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (lower(e.path().filename().string()) == want && e.is_regular_file(ec)) {
            *out = e.path();
            return true;
        }
    }
    return false;
}

// Folds exit code and signal into one number as shells do: exit 7 gives 7, and death by SIGKILL
// (9) gives 137.
int status_of(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return 255;
}

// Children are forked by one long-lived thread: the kernel sends a child its parent-death
// signal when the forking *thread* ends, so forking from a short-lived thread would end the
// session early.
class Spawner {
public:
    static Spawner& get() {
        static Spawner* s = new Spawner;
        return *s;
    }
    // Runs `job` on the spawner thread and waits for it.
    void run(const std::function<void()>& job) {
        std::unique_lock lk(mu_);
        // Jobs run in queue order, so the caller's own job is finished once done_ reaches its
        // ticket: the third caller waits for done_ to be 3. Only the address of job is queued,
        // which holds because the caller stays blocked here until then. A job must not call run()
        // itself, or the thread would wait for itself.
        const std::uint64_t ticket = ++queued_;
        jobs_.push_back(&job);
        cv_.notify_all();
        cv_.wait(lk, [&] { return done_ >= ticket; });
    }

private:
    Spawner() {
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return !jobs_.empty(); });
            const std::function<void()>* job = jobs_.front();
            jobs_.pop_front();
            // The lock is dropped while the job runs, so other callers can queue theirs meanwhile.
            lk.unlock();
            (*job)();
            lk.lock();
            ++done_;
            cv_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<const std::function<void()>*> jobs_;
    std::uint64_t queued_ = 0, done_ = 0;
};

}  // namespace

APIRET session_log_path(std::string_view program, std::string* path) {
    if (!path) return ERROR_INVALID_PARAMETER;
    std::filesystem::path home;
    if (APIRET rc = own_home(home)) return rc;
    *path = (home / (lower(base_name(program)) + ".log")).string();
    return NO_ERROR;
}

APIRET start_session(const SessionStart& what, SessionId* sid, int* pid,
                     std::string* failing_object) {
    if (!sid || !pid) return ERROR_INVALID_PARAMETER;
    *sid = 0;
    *pid = 0;
    // The checks apply to the name after the extension is cut, so "...exe" is refused too: it
    // leaves "..". Barring separators and colons keeps the lookup inside the program's own
    // directory.
    const std::string base = base_name(what.program);
    if (base.empty() || base.find_first_of("/\\:") != std::string::npos || base == "." ||
        base == "..") {
        if (failing_object) *failing_object = what.program;
        return ERROR_INVALID_NAME;
    }
    std::filesystem::path file;
    if (!find_beside(base, &file)) {
        if (failing_object) *failing_object = what.program;
        return ERROR_FILE_NOT_FOUND;
    }
    if (::access(file.c_str(), X_OK) != 0) {
        if (failing_object) *failing_object = file.string();
        return ERROR_ACCESS_DENIED;
    }
    std::string log;
    if (APIRET rc = session_log_path(what.program, &log)) return rc;
    // Append mode lets successive sessions of one program add to the same log instead of
    // overwriting it.
    UniqueFd log_owned(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!log_owned) {
        if (failing_object) *failing_object = log;
        return from_errno(errno);
    }
    UniqueFd null_owned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // This pipe reports a failed exec. Its write end is close-on-exec, so a successful exec closes
    // it and the parent reads end of file, while a failed one sends errno first.
    int ends[2];
    if (!null_owned || ::pipe2(ends, O_CLOEXEC) != 0) return from_errno(errno);
    UniqueFd err_read(ends[0]), err_write(ends[1]);
    // Plain descriptors for the child, which must not run destructors.
    const int log_fd = log_owned.get(), null_fd = null_owned.get(), err_fd = err_write.get();

    // Everything the child touches is made before the fork: it calls only async-signal-safe
    // functions before exec.
    const std::string prog = file.string();
    std::vector<std::string> args;
    args.push_back(prog);
    args.insert(args.end(), what.args.begin(), what.args.end());
    // argv points into the strings of args, so args must not change from here until the child has
    // called exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = ::getpid();

    pid_t child = -1;
    int fork_errno = 0;
    Spawner::get().run([&] {
        child = ::fork();
        if (child == 0) {
            // The signal mask survives exec, and the spawner thread inherited its own from
            // whichever thread first used it. The child therefore starts with nothing blocked.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // Ignored signals also stay ignored across exec, so these four go back to their
            // default action.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int s : {SIGQUIT, SIGINT, SIGABRT, SIGTERM}) ::sigaction(s, &dfl, nullptr);
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
            ::dup2(null_fd, 0);
            ::dup2(log_fd, 1);
            ::dup2(log_fd, 2);
            ::execv(prog.c_str(), argv.data());
            int e = errno;
            ssize_t w = ::write(err_fd, &e, sizeof e);
            (void)w;
            ::_exit(127);
        }
        // errno belongs to the spawner thread, so it is copied here for the caller to read.
        if (child < 0) fork_errno = errno;
    });
    // The parent's write end must be closed before the read below, or end of file would never
    // arrive.
    err_write.reset();
    log_owned.reset();
    null_owned.reset();
    if (child < 0) return fork_errno == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : from_errno(fork_errno);
    ::setpgid(child, child);  // also from here, so that a stop right after start finds the group
    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(err_read.get(), &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    err_read.reset();
    // Bytes arrived, so exec failed. The child is collected here and never enters the registry.
    if (n > 0) {
        int st;
        ::waitpid(child, &st, 0);
        if (failing_object) *failing_object = prog;
        return from_errno(exec_errno);
    }

    Session s;
    s.pid = child;
    s.pidfd.reset(int(::syscall(SYS_pidfd_open, child, 0)));
    if (s.pidfd) ::fcntl(s.pidfd.get(), F_SETFD, FD_CLOEXEC);
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    // Passes over 0 and ids still in the map, which matters once the counter has wrapped around.
    SessionId id = r.next++;
    while (id == 0 || r.sessions.count(id)) id = r.next++;
    r.sessions[id] = std::move(s);
    *sid = id;
    *pid = int(child);
    return NO_ERROR;
}

namespace {

// Collects the session's exit status when it has ended (caller holds the registry lock).
bool reap(Session& s) {
    if (s.reaped) return true;
    int st = 0;
    const pid_t p = ::waitpid(s.pid, &st, WNOHANG);
    if (p == s.pid) {
        s.reaped = true;
        s.status = status_of(st);
    } else if (p < 0 && errno == ECHILD) {
        s.reaped = true;  // collected elsewhere
        s.status = 255;
    }
    if (s.reaped) s.pidfd.reset();
    return s.reaped;
}

}  // namespace

bool session_ended(SessionId sid, int* status) {
    Registry& r = reg();
    std::lock_guard lk(r.mu);
    auto it = r.sessions.find(sid);
    // An unknown id counts as ended, and *status is left untouched.
    if (it == r.sessions.end()) return true;
    if (!reap(it->second)) return false;
    if (status) *status = it->second.status;
    return true;
}

// Sends SIGTERM to the group and the child, waits up to grace_ms, then uses SIGKILL if the child
// has not ended. ERROR_INVALID_PARAMETER means that the id is unknown or the session had already
// ended.
APIRET stop_session(SessionId sid, std::int64_t grace_ms) {
    Registry& r = reg();
    std::unique_lock lk(r.mu);
    auto it = r.sessions.find(sid);
    if (it == r.sessions.end() || reap(it->second)) return ERROR_INVALID_PARAMETER;
    const pid_t pid = it->second.pid;
    // A private duplicate, because another thread may reap the session and close the original
    // while this one waits without the lock.
    UniqueFd pidfd(::dup(it->second.pidfd.get()));
    lk.unlock();
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    APIRET rc = NO_ERROR;
    if (pidfd) {
        Wake w = wait_fd(pidfd.get(), POLLIN, grace_ms < 0 ? 0 : grace_ms);
        // A stop request for the calling thread cuts the grace period short, but the session is
        // still ended and collected below.
        if (w == Wake::Stopped) rc = ERROR_THREAD_STOPPED;
        pidfd.reset();
    }
    lk.lock();
    it = r.sessions.find(sid);
    if (it == r.sessions.end()) return rc;
    // Reaping first keeps the true status of a child that ended within the grace period.
    if (!reap(it->second)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        int st = 0;
        if (::waitpid(pid, &st, 0) == pid) {
            it->second.reaped = true;
            it->second.status = status_of(st);
            it->second.pidfd.reset();
        }
    }
    return rc;
}

}  // namespace hrx
