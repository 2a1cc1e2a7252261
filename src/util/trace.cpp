// The trace facility: shared switches, the trace file and the per-thread message records.
#include <cstring>
#include <new>

#include "hrx/file.h"
#include "hrx/program.h"
#include "hrx/shm.h"
#include "trace_shared.h"
#include "zrdbcs.h"
#include "zrerror.h"
#include "zrtrace.h"

namespace {

constexpr const char* kSource = "ZRTRACE.CPP";
constexpr const char* kMutexName = "\\SEM32\\ZebTrace";
constexpr const char* kSegmentName = "\\SHAREMEM\\ZRTRACE";
constexpr const char* kDefaultTraceFile = "QNTrace.Dat";

// Narrows the line number to 16 bits for LogError, so callers can pass __LINE__ as it is.
void report(std::uint32_t rc, int line, const char* method, const char* what) {
    LogError(rc, kSource, std::uint16_t(line), method, what);
}

// Each newline of a message is stored as CR LF.
std::string to_file_text(const std::string& text) {
    // "a\nb\n" grows from 4 to 6 characters; the 16 spare characters reserved cover the newlines
    // of a short message without a second allocation.
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const std::string kHyphens(80, '-');

std::mutex g_dir_mutex;
std::string g_program_dir;

}  // namespace

namespace zrtrace {

// Maps the segment once per process, on the first call; the static's initialisation keeps two
// first callers from mapping it twice. If mapping fails, a zeroed block of this process stands in,
// so callers always get a usable reference, but switches and file name are then not shared with
// other processes.
Shared& shared() {
    static Shared* s = [] {
        void* addr = nullptr;
        if (hrx::map_shared_mem(kSegmentName, sizeof(Shared), &addr) == hrx::NO_ERROR && addr)
            return static_cast<Shared*>(addr);
        static Shared local{};
        return &local;
    }();
    return *s;
}

std::string program_dir() {
    std::lock_guard<std::mutex> lk(g_dir_mutex);
    // Empty means not yet worked out. The result is kept for later calls and ends in a separator,
    // so a file name can be appended directly: "/opt/x/prog" gives "/opt/x/".
    if (g_program_dir.empty()) {
        // The fully qualified name of the program's file, cut to 255 characters and after its
        // last separator.
        std::string exe = hrx::program_file().string();
        if (exe.size() > 255) exe.resize(255);
        const auto cut = exe.find_last_of('/');
        g_program_dir = cut == std::string::npos ? std::string("./") : exe.substr(0, cut + 1);
    }
    return g_program_dir;
}

void set_program_dir(const char* dir) {
    std::lock_guard<std::mutex> lk(g_dir_mutex);
    // A null or empty directory clears the kept value, and the next program_dir call derives it
    // from the program's file again.
    g_program_dir = dir ? dir : "";
    if (!g_program_dir.empty() && g_program_dir.back() != '/') g_program_dir += '/';
}

}  // namespace zrtrace

// ---- shared state accessors ----

Trace_Switches Trace_Class::active_trace_items;
Trace_Path Trace_Class::trace_file;

std::int32_t Trace_Switches::load() const { return zrtrace::shared().active_trace_items.load(); }
void Trace_Switches::store(std::int32_t v) { zrtrace::shared().active_trace_items.store(v); }

// Copies the whole field and ends the copy itself, so the result is bounded whatever the segment
// holds. It takes no lock: Append depends on its caller having requested the trace mutex, or a
// path change could be seen half done.
std::string Trace_Path::get() const {
    zrtrace::Shared& s = zrtrace::shared();
    char copy[zrtrace::kTraceFileSize];
    std::memcpy(copy, s.trace_file, sizeof copy);
    copy[sizeof copy - 1] = '\0';
    return copy;
}

// ---- message records: one per thread of an object ----

struct Trace_Class::Messages {
    // Guards the map, not the records. A map's elements stay in place when others are added, so
    // the reference mine() returns remains valid after the lock is gone, and each thread then
    // works on its own record alone.
    std::mutex m;
    std::map<std::thread::id, Trace_Message> by_thread;

    Trace_Message& mine() {
        std::lock_guard<std::mutex> lk(m);
        return by_thread[std::this_thread::get_id()];
    }
};

// ---- construction and destruction ----

Trace_Class::Trace_Class(int truncate) {
    initdbcs();
    // Two processes may both find the mutex missing; the one whose creation finds it made
    // meanwhile opens it instead.
    for (int attempt = 0;; ++attempt) {
        rc = hrx::open_mutex_sem(kMutexName, &trace_mutex, hrx::SemScope::Machine);
        if (rc == hrx::NO_ERROR) break;
        if (rc != hrx::ERROR_SEM_NOT_FOUND) {
            report(rc, __LINE__, "Trace_Class::Trace_Class", "Bad Semaphore Open");
            trace_mutex = 0;
            return;
        }
        // Created already owned, so another process that opens it at this moment has to wait at
        // its first request until the shared state is filled in and the mutex released.
        rc = hrx::create_mutex_sem(kMutexName, &trace_mutex, true, hrx::SemScope::Machine);
        if (rc == hrx::NO_ERROR) {
            InitialiseShared(truncate);
            rc = hrx::release_mutex_sem(trace_mutex);
            if (rc != hrx::NO_ERROR) {
                report(rc, __LINE__, "Trace_Class::Trace_Class", "Bad Semaphore Release");
                return;
            }
            break;
        }
        // A duplicate name means another process was quicker, and the loop goes back to opening.
        // Attempts count from 0, so the eleventh duplicate in a row is reported as a failure.
        if (rc != hrx::ERROR_DUPLICATE_NAME || attempt >= 10) {
            report(rc, __LINE__, "Trace_Class::Trace_Class", "Bad Semaphore Create");
            // Zero marks the object as unable to write: Write and Log test for it and return.
            trace_mutex = 0;
            return;
        }
    }

    // A failed allocation gives null instead of an exception; Stream then hands out its dropping
    // stream and Log returns at once, while Write still works.
    msg = new (std::nothrow) Messages;
    if (!msg) report(999, __LINE__, "Trace_Class::Trace_Class", "out of memory");

    // Unnamed, so it belongs to this object alone and serves Lock and Unlock. It is created owned
    // and has to be released below before another thread can get it.
    rc = hrx::create_mutex_sem(nullptr, &own_mutex, true);
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Trace_Class::Trace_Class", "Bad Semaphore Create");
        own_mutex = 0;
        return;
    }
    rc = hrx::release_mutex_sem(own_mutex);
    if (rc != hrx::NO_ERROR)
        report(rc, __LINE__, "Trace_Class::Trace_Class", "Bad Semaphore Release");
}

// The first-process initialisation, with the trace mutex owned by this thread.
void Trace_Class::InitialiseShared(int truncate) {
    zrtrace::Shared& s = zrtrace::shared();
    s.active_trace_items.store(0);
    std::memset(s.trace_file, 0, sizeof s.trace_file);
    // The default goes in before the configuration is read, so a file without "-f:" leaves it
    // standing and one with "-f:" replaces it.
    std::strcpy(s.trace_file, kDefaultTraceFile);
    state = ReadConfig();
    // The trace file is emptied only when the configuration was parsed in full (state 0, not 16
    // for a status request or 220 for a file failure), the mode is replace and the caller asked
    // for it. Objects that find the mutex existing never come here, so they add to the file.
    if (state == 0 && s.trace_mode.load() == Trace_Class::kReplace && truncate) {
        hrx::HFILE h = hrx::INVALID_HFILE;
        rc = hrx::file_open(s.trace_file, hrx::Access::read_write,
                            hrx::OpenAction::create_or_truncate, h);
        if (rc != hrx::NO_ERROR)
            report(rc, __LINE__, "Trace_Class::Trace_Class", "Bad File Open");
        else
            hrx::file_close(h);
    }
}

Trace_Class::~Trace_Class() {
    if (msg) {
        // Messages streamed but never logged are copied out first and written afterwards, so the
        // record lock is not held while waiting for the trace mutex. The records of all threads
        // are read here, so no other thread may still be inserting.
        std::vector<std::string> pending;
        {
            std::lock_guard<std::mutex> lk(msg->m);
            for (auto& [tid, m] : msg->by_thread)
                if (!m.text && m.stream) {
                    std::string t = m.stream->str();
                    if (!t.empty()) pending.push_back(std::move(t));
                }
        }
        if (!pending.empty() && trace_mutex) {
            rc = hrx::request_mutex_sem(trace_mutex, hrx::kIndefinite);
            if (rc != hrx::NO_ERROR && rc != hrx::ERROR_SEM_OWNER_DIED) {
                report(rc, __LINE__, "Trace_Class::~Trace_Class", "Bad Semaphore Request");
                return;
            }
            for (const auto& t : pending) Append(t);
            rc = hrx::release_mutex_sem(trace_mutex);
            if (rc != hrx::NO_ERROR) {
                report(rc, __LINE__, "Trace_Class::~Trace_Class", "Bad Semaphore Release");
                return;
            }
        }
        delete msg;
        msg = nullptr;
    }
    if (trace_mutex) hrx::close_mutex_sem(trace_mutex);
    if (own_mutex) hrx::close_mutex_sem(own_mutex);
}

// ---- writing ----

void Trace_Class::Append(const std::string& text) {
    // The file name is fetched for each record, so a new "-f:" path applies from the next append
    // on. Callers overwrite rc with the result of their release; a failed append is therefore
    // known only from its report.
    rc = hrx::append_record(trace_file.get(), to_file_text(text));
    if (rc != hrx::NO_ERROR) report(rc, __LINE__, "Trace_Class::Write", "Bad File Open");
}

void Trace_Class::Write(const char* s1, const char* s2, const char* s3, const char* s4,
                        const char* s5, const char* s6, const char* s7, const char* s8,
                        const char* s9) {
    if (!trace_mutex) return;  // construction stopped early: nothing can be written safely
    std::string text;
    // Null parts are skipped, which lets callers leave trailing arguments out. The pieces are
    // joined before the mutex is requested, so the record goes out in one append and the wait of
    // others stays short.
    for (const char* s : {s1, s2, s3, s4, s5, s6, s7, s8, s9})
        if (s) text += s;
    rc = hrx::request_mutex_sem(trace_mutex, hrx::kIndefinite);
    // A mutex whose owner died is treated as obtained: the record is written and the mutex
    // released as usual.
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_SEM_OWNER_DIED) {
        report(rc, __LINE__, "Trace_Class::Write", "Bad Semaphore Request");
        return;
    }
    Append(text);
    rc = hrx::release_mutex_sem(trace_mutex);
    if (rc != hrx::NO_ERROR) report(rc, __LINE__, "Trace_Class::Write", "Bad Semaphore Release");
}

void Trace_Class::Entering(const char* name, const char* text) {
    Write("\n", kHyphens.c_str(), "\n", "Entering ", name, "\n", text, "\n");
}

void Trace_Class::Exiting(const char* name, const char* text) {
    // The caller's text comes before the closing line, and the newline in front of "Exiting" puts
    // that line at the start of a row even if the text has no line end.
    Write(text, "\nExiting ", name, "\n", kHyphens.c_str(), "\n");
}

std::ostream& Trace_Class::Stream() {
    if (!msg) {
        // Construction stopped early: what is inserted is dropped.
        thread_local std::ostringstream sink;
        sink.str("");
        sink.clear();
        return sink;
    }
    Trace_Message& m = msg->mine();
    // An open stream means a message is being built, and further calls add to it. Without one the
    // last message was logged or none was started, so the logged text is dropped and a new message
    // begins.
    if (!m.stream) {
        m.text.reset();
        m.stream = std::make_unique<std::ostringstream>();
    }
    return *m.stream;
}

void Trace_Class::Log() {
    if (!msg || !trace_mutex) return;
    Trace_Message& m = msg->mine();
    if (m.text) return;  // logged already, and no new message started
    rc = hrx::request_mutex_sem(trace_mutex, hrx::kIndefinite);
    // The stream is still untouched here, so after a failed request the message can be written by
    // a later Log or by the destructor.
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_SEM_OWNER_DIED) {
        report(rc, __LINE__, "Trace_Class::Log", "Bad Semaphore Request");
        return;
    }
    if (m.stream) {
        // Turning the stream into text marks the message as logged, also when it is empty and
        // nothing is appended. A second Log then does nothing until Stream starts another message.
        m.text = std::make_unique<std::string>(m.stream->str());
        m.stream.reset();
    }
    if (m.text && !m.text->empty()) Append(*m.text);
    rc = hrx::release_mutex_sem(trace_mutex);
    if (rc != hrx::NO_ERROR) report(rc, __LINE__, "Trace_Class::Log", "Bad Semaphore Release");
}

// ---- the private mutex and the switches ----

int Trace_Class::Lock() {
    // Returns 1 only when the mutex is owned; after a 0 the caller must not call Unlock, which
    // would report a failed release and set state to 10.
    if (!own_mutex) return 0;
    rc = hrx::request_mutex_sem(own_mutex, hrx::kIndefinite);
    if (rc != hrx::NO_ERROR) {
        report(rc, __LINE__, "Trace_Class::Lock", "Bad Semaphore Request");
        return 0;
    }
    return 1;
}

void Trace_Class::Unlock() {
    rc = own_mutex ? hrx::release_mutex_sem(own_mutex) : hrx::ERROR_INVALID_HANDLE;
    if (rc != hrx::NO_ERROR) {
        state = 10;
        report(rc, __LINE__, "Trace_Class::Unlock", "Bad Semaphore Release");
    }
}

int Trace_Class::XmpLevel() {
    // Reads the word once so that all three tests see the same value. The highest level wins: with
    // 0x05 set the result is 3.
    const std::int32_t w = active_trace_items;
    if (w & Trace_Class::kLevel3) return 3;
    if (w & Trace_Class::kLevel2) return 2;
    if (w & Trace_Class::kLevel1) return 1;
    return 0;
}

// Changes the shared word in one atomic step, so switches set by two processes at once are both
// kept. It only adds bits: setting level 1 while level 3 is on leaves XmpLevel at 3.
void Trace_Class::Trace(int mask) { zrtrace::shared().active_trace_items.fetch_or(mask); }
void Trace_Class::UnTrace(int mask) { zrtrace::shared().active_trace_items.fetch_and(~mask); }
