// The trace option language: the configuration file "qntrace.cfg", the option parser and the
// trace control command.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "hrx/file.h"
#include "hrx/msg.h"
#include "hrx/path.h"
#include "trace_shared.h"
#include "zrdbcs.h"
#include "zrerror.h"
#include "zrtrace.h"

namespace {

constexpr const char* kSource = "ZRTRACE.CPP";
constexpr const char* kConfigName = "qntrace.cfg";
constexpr const char* kMessageFile = "ZR.MSG";
constexpr std::size_t kMaxLines = 15;
constexpr std::size_t kMaxLine = 299;

// Results of reading, parsing and writing the configuration. kStatus means the status was shown
// and nothing else parsed; TraceFix treats it as success.
enum : int { kOk = 0, kStatus = 16, kFileFailure = 220 };
// Message numbers in the message file, used to fetch both whole messages and single words.
enum : std::uint32_t {
    kWordOn = 4,
    kWordOff = 5,
    kUsage = 15,
    kStatusMsg = 16,
    kInvalid = 17,
    kPathTooLong = 18,
};

// Shows a message of "ZR.MSG" on standard output; nothing is written when it cannot be fetched.
std::uint32_t show_message(std::uint32_t number, const char* const* ins = nullptr,
                           std::size_t count = 0) {
    char buf[1024];
    std::size_t len = 0;
    const hrx::APIRET rc = hrx::get_message(buf, sizeof buf, ins, count, kMessageFile, number, len);
    // A message too long for the buffer is still shown, as far as it fits; other errors go back to
    // the caller. The text is written by its length, so it needs no ending zero.
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_MR_MSG_TOO_LONG) return rc;
    std::fwrite(buf, 1, len, stdout);
    std::fflush(stdout);
    return hrx::NO_ERROR;
}

// A word of "ZR.MSG" (on, off, append, replace) without its line end, at most 49 characters.
std::string word(std::uint32_t number) {
    char buf[50];
    std::size_t len = 0;
    const hrx::APIRET rc =
        hrx::get_message(buf, sizeof buf - 1, nullptr, 0, kMessageFile, number, len);
    // Without the message file the word is empty, so the status is still put together, with a gap
    // in that place.
    if (rc != hrx::NO_ERROR && rc != hrx::ERROR_MR_MSG_TOO_LONG) return "";
    std::string w(buf, len);
    while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.pop_back();
    return w;
}

void show_invalid(const char* option) {
    const char* ins[1] = {option};
    show_message(kInvalid, ins, 1);
}

bool has(const char* s, const char* part) { return mc_strstr(s, part) != nullptr; }

}  // namespace

std::string Trace_Class::ConfigPath() {
    std::string dir = zrtrace::program_dir();
    // Leaves the name in the member path too. snprintf cuts it to that buffer, and the returned
    // string is built from the buffer, so both are the same.
    std::snprintf(path, sizeof path, "%s%s", dir.c_str(), kConfigName);
    return path;
}

void Trace_Class::SetArgs(std::vector<std::string> args) {
    // The strings are stored first because argv points into them. The pointers hold until the next
    // SetArgs, and ParseConfig may change the characters in place since they are the object's own.
    args_ = std::move(args);
    argv.clear();
    for (auto& a : args_) argv.push_back(a.data());
    argc = std::int32_t(argv.size());
}

int Trace_Class::ReadConfig() {
    const std::string file = ConfigPath();
    std::string contents;
    rc = hrx::read_text_file(file, contents);
    if (rc != hrx::NO_ERROR) {
        // Open once more to learn the reason; this leaves an empty file behind when none existed.
        hrx::HFILE h = hrx::INVALID_HFILE;
        rc = hrx::file_open(file, hrx::Access::read, hrx::OpenAction::open_or_create, h);
        if (rc != hrx::NO_ERROR)
            LogError(rc, kSource, __LINE__, "Trace_Class::ReadConfig", "Bad File Open");
        else
            hrx::file_close(h);
        // Returned even if the second open succeeds, so a missing file gives 220 while rc may say
        // no error. The defaults set before the call then stay.
        return kFileFailure;
    }
    // Lines as a 300-byte line reader gives them: at most 299 characters each, the rest of a
    // longer line being the next line; line ends are dropped.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // The limit counts the first line too, which takes the place of the program name and is not
    // parsed, so at most 14 options are read.
    while (pos < contents.size() && lines.size() < kMaxLines) {
        std::size_t end = contents.find('\n', pos);
        std::size_t take = (end == std::string::npos ? contents.size() : end + 1) - pos;
        // A line of 320 characters is taken as 299 and then, as pos moves on by just that much, as
        // the remaining 21 with the line end.
        if (take > kMaxLine) take = kMaxLine;
        std::string line = contents.substr(pos, take);
        pos += take;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(std::move(line));
    }
    SetArgs(std::move(lines));
    const int r = ParseConfig();
    SetArgs({});
    return r;
}

void Trace_Class::ShowStatus() {
    zrtrace::Shared& s = zrtrace::shared();
    const std::string file = trace_file.get();
    // The mode values double as the message numbers of their words; whatever is not replace is
    // shown as append.
    const std::string mode =
        word(s.trace_mode.load() == Trace_Class::kReplace ? Trace_Class::kReplace
                                                          : Trace_Class::kAppend);
    const std::int32_t w = active_trace_items;
    const std::string on = word(kWordOn), off = word(kWordOff);
    // The order is that of the insertions in the status message, after file and mode: level 1 is
    // the third insertion and kOptionD the ninth. The insertions are borrowed pointers, so the
    // strings above must live until the message is shown.
    const std::int32_t order[] = {
        Trace_Class::kLevel1,  Trace_Class::kLevel2, Trace_Class::kLevel3, Trace_Class::kMethods,
        Trace_Class::kOptionI, Trace_Class::kDetail, Trace_Class::kOptionD};
    const char* ins[9] = {file.c_str(), mode.c_str()};
    for (int i = 0; i < 7; ++i) ins[2 + i] = (w & order[i]) ? on.c_str() : off.c_str();
    show_message(kStatusMsg, ins, 9);
}

int Trace_Class::ParseConfig() {
    zrtrace::Shared& s = zrtrace::shared();
    // Looks through the whole list before anything is changed, so "?" wins wherever it stands:
    // with "?" and "-off" the switches stay as they are. Entry 0 is the program name or the first
    // line of the file.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '?') {
            ShowStatus();
            return kStatus;
        }

    // Switches are only collected in the loop and applied after it. So "-on" may stand before or
    // after its options, the last of "-on" and "-off" counts, and a file failure returns with the
    // switches untouched.
    enum class Choice { None, On, Off } choice = Choice::None;
    std::int32_t set = 0, level = 0;
    for (int i = 1; i < argc; ++i) {
        char* e = argv[i];
        if (e[0] != '-' && e[0] != '/') {
            show_invalid(e);
            continue;
        }
        char* opt = e + 1;
        const char letter = *opt;
        // The option is lower-cased in place except for the file option, whose path must keep its
        // case.
        if (letter != 'F' && letter != 'f') mc_strlwr(opt);
        bool error = false;
        switch (letter == 'F' ? 'f' : std::tolower(static_cast<unsigned char>(letter))) {
            case 'a':
                // The mode is stored at once, unlike the switches, and needs neither "-on" nor
                // "-off".
                s.trace_mode.store(Trace_Class::kAppend);
                break;
            case 'r':
                s.trace_mode.store(Trace_Class::kReplace);
                break;
            case 'm':
                set |= Trace_Class::kMethods;
                break;
            case 'g':
                set |= Trace_Class::kDetail;
                break;
            case 'i':
                set |= Trace_Class::kOptionI;
                break;
            case 'd':
                set |= Trace_Class::kOptionD;
                break;
            case 'o':
                // Looks for the word anywhere in the option; a bare "-o" holds neither and is
                // shown as invalid.
                if (has(opt, "on"))
                    choice = Choice::On;
                else if (has(opt, "off"))
                    choice = Choice::Off;
                else
                    error = true;
                break;
            case 'x':
                // Within one list a level can only be raised.
                if (level < 4 && has(opt, "x3"))
                    level = 4;
                else if (level < 2 && has(opt, "x2"))
                    level = 2;
                else if (level < 1 && has(opt, "x1"))
                    level = 1;
                else
                    error = true;
                // Swaps the level bits collected so far for the new level. "-x2 -x3" ends with 4;
                // after "-x3" an "-x1" is shown as invalid and the 4 stays.
                set = (set & ~0x07) | level;
                break;
            case 'f': {
                char* at = mc_strstr(opt, "f:");
                if (!at) at = mc_strstr(opt, "F:");
                if (!at) {
                    error = true;
                    break;
                }
                // Steps over the letter and the colon, leaving the path. An empty one stands for
                // qntrace.dat in the current directory.
                std::string name = NextChar(NextChar(at));
                if (name.empty()) name = "qntrace.dat";
                hrx::HFILE h = hrx::INVALID_HFILE;
                // Opening for append proves the file can be used before its name is shared, and
                // creates it if missing. When only a plain write open succeeds, the old path stays
                // and parsing goes on; when both fail, the parse ends.
                rc = hrx::file_open(name, hrx::Access::append, hrx::OpenAction::open_or_create, h);
                if (rc != hrx::NO_ERROR) {
                    rc = hrx::file_open(name, hrx::Access::write, hrx::OpenAction::open_or_create,
                                        h);
                    if (rc != hrx::NO_ERROR) {
                        LogError(rc, kSource, __LINE__, "Trace_Class::ParseConfig",
                                 "Bad File Open");
                        return kFileFailure;
                    }
                    hrx::file_close(h);
                    break;  // the option is dropped
                }
                hrx::file_close(h);
                std::filesystem::path full;
                rc = hrx::resolve_path(name, full);
                // Stored as a full path, since programs sharing it may run in different current
                // directories.
                std::string text = rc == hrx::NO_ERROR
                                       ? std::filesystem::absolute(full).lexically_normal().string()
                                       : name;
                // One place is kept for the ending zero: 511 characters fit, 512 are refused.
                if (text.size() >= zrtrace::kTraceFileSize) {
                    // The shared field cannot hold it: refused, never cut.
                    const std::string limit = std::to_string(zrtrace::kTraceFileSize - 1);
                    const char* ins[2] = {text.c_str(), limit.c_str()};
                    show_message(kPathTooLong, ins, 2);
                    LogError(hrx::ERROR_FILENAME_EXCED_RANGE, kSource, __LINE__,
                             "Trace_Class::ParseConfig", "Bad File Open");
                    return kFileFailure;
                }
                // The path changes under the trace mutex, so that no append sees half of it.
                const bool locked =
                    trace_mutex &&
                    (hrx::request_mutex_sem(trace_mutex, hrx::kIndefinite) == hrx::NO_ERROR);
                // Clearing the field first supplies the ending zero, as memcpy copies the
                // characters alone. When the first object of the computer reads its configuration,
                // this thread already owns the trace mutex from its creation, so the request above
                // is a second one by the same owner, paired with its own release.
                std::memset(s.trace_file, 0, sizeof s.trace_file);
                std::memcpy(s.trace_file, text.data(), text.size());
                if (locked) hrx::release_mutex_sem(trace_mutex);
                if (rc != hrx::NO_ERROR) {
                    LogError(rc, kSource, __LINE__, "Trace_Class::ParseConfig", "Bad File Open");
                    return kFileFailure;
                }
                break;
            }
            default:
                error = true;
                break;
        }
        // Shows the option without its leading sign and, but for the file option, in lower case: a
        // refused "-X1" appears as "x1".
        if (error) show_invalid(opt);
    }

    // Apply the switches.
    if (set == 0 && choice == Choice::Off) set = 0x7fffffff;
    // "-off" alone clears everything, while "-on" alone leaves out the two lowest bits, so that of
    // the levels only level 3 is set.
    if (set == 0 && choice == Choice::On) set = 0x7ffffffc;
    if (choice == Choice::On) {
        // A new level replaces the old one: 0x01 with "-on -x2 -m" loses its level bit and becomes
        // 0x0A. Without a level in the list the old one stays. With neither "-on" nor "-off" the
        // collected switches are dropped.
        std::int32_t w = active_trace_items;
        if (set & Trace_Class::kLevel3)
            w &= ~(Trace_Class::kLevel1 | Trace_Class::kLevel2);
        else if (set & Trace_Class::kLevel2)
            w &= ~(Trace_Class::kLevel1 | Trace_Class::kLevel3);
        else if (set & Trace_Class::kLevel1)
            w &= ~(Trace_Class::kLevel2 | Trace_Class::kLevel3);
        active_trace_items.store(w | set);
    } else if (choice == Choice::Off) {
        // Only the named bits go: 0x7F with "-off -g" becomes 0x6F.
        UnTrace(set);
    }
    const std::int32_t mode = s.trace_mode.load();
    if (mode != Trace_Class::kAppend && mode != Trace_Class::kReplace)
        s.trace_mode.store(Trace_Class::kAppend);
    return kOk;
}

int Trace_Class::WriteConfig() {
    const std::string file = ConfigPath();
    const std::int32_t w = active_trace_items;
    // The heading fills entry 0, which ParseConfig skips. The rest is written as options it reads
    // back: 0x12 gives "-on", "-x2" and "-g", and 0 gives a lone "-off", which clears every
    // switch.
    std::string out = "qntrace.cfg\r\n";
    out += w ? "-on \r\n" : "-off \r\n";
    const std::pair<std::int32_t, const char*> bits[] = {
        {Trace_Class::kLevel1, "-x1"}, {Trace_Class::kLevel2, "-x2"},
        {Trace_Class::kLevel3, "-x3"}, {Trace_Class::kMethods, "-m "},
        {Trace_Class::kDetail, "-g"},  {Trace_Class::kOptionI, "-i"},
        {Trace_Class::kOptionD, "-d"}};
    for (const auto& [bit, text] : bits)
        if (w & bit) out += std::string(text) + "\r\n";
    out += zrtrace::shared().trace_mode.load() == Trace_Class::kReplace ? "-r\r\n" : "-a\r\n";
    std::string tf;
    {
        // The mutex is held just for copying the path, so programs that are tracing do not wait
        // for the configuration file to be written.
        const bool locked =
            trace_mutex && hrx::request_mutex_sem(trace_mutex, hrx::kIndefinite) == hrx::NO_ERROR;
        tf = trace_file.get();
        if (locked) hrx::release_mutex_sem(trace_mutex);
    }
    out += "-f:" + tf + "\r\n";
    rc = hrx::replace_file(file, out);
    if (rc != hrx::NO_ERROR) {
        LogError(rc, kSource, __LINE__, "Trace_Class::WriteConfig", "Bad File Open");
        return kFileFailure;
    }
    return kOk;
}

int TraceFix(Trace_Class* t, int argc, char** argv) {
    if (argc <= 1) return int(show_message(kUsage));
    std::vector<std::string> args;
    // Works on copies because parsing changes the text; a null entry becomes an empty string. The
    // program name is kept, as parsing starts at entry 1.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    t->SetArgs(std::move(args));
    const int r = t->ParseConfig();
    t->SetArgs({});
    // After a file failure the saved configuration is left as it was. A status request goes on and
    // rewrites the file from the current settings.
    if (r != kOk && r != kStatus) return r;
    return t->WriteConfig();
}
