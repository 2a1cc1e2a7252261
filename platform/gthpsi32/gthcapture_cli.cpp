/*
 * Turns a command line into calls on the capture store and prints what comes back. For submit,
 * parse_submit fills a FailureRecord, build_record turns that into bytes and submit_record stores
 * them, so a bad option ends the run before submit_record is called. The list and dump commands
 * share one path: the store's records are read into memory, and a record's number is its position
 * there, counted from 1. Results go to the output stream and problems to the error stream, with
 * the exit code telling a bad request from a failing store.
 */
#include "gthcapture_cli.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "gthpsi32/store.h"
#include "hrx/clock.h"
#include "hrx/computer.h"
#include "hrx/program.h"

namespace gthpsi32::cli {
namespace {

const char kUsageText[] =
    "usage: gthcapture submit [--originator XYZ] [--error N] [--insert TEXT]...\n"
    "                         [--raw TEXT | --raw-hex HEX] [--alert CODE | --alert-hex HEX]\n"
    "                         [--time \"YYYY-MM-DD HH:MM:SS[.hh]\"]\n"
    "       gthcapture list\n"
    "       gthcapture dump N\n"
    "       gthcapture --help | --version\n";

const char kHelpText[] =
    "The capture package's program of this computer (QUILLON_LAN, QUILLON_DOMAIN,\n"
    "QUILLON_COMPUTERNAME). Its store is <LAN root>/<DOMAIN>/<COMPUTER>/capture.\n"
    "  submit  records one failure (the originator defaults to REQ; the agent forwards only\n"
    "          originators REQ and SRV)\n"
    "  list    lists the store: number, delivered mark, time, originator, error number\n"
    "  dump N  shows record N in hexadecimal\n";

// Why the store cannot be used, naming where: the start-up check's problem when the LAN root or
// the home is at fault, else the store's directory with the host code.
std::string store_failure(hrx::APIRET rc) {
    // The start-up check runs again here, after the failure, because the code alone does not say
    // which place is at fault. If the check finds a problem, its text replaces rc; place.home is
    // read only when the check passed.
    hrx::StartPlace place;
    std::string problem;
    if (hrx::check_start(&place, &problem) != hrx::NO_ERROR) return problem;
    return "the capture store " + (place.home / "capture").string() +
           " failed: " + hrx::code_name(rc) + " (" + std::to_string(rc) + ")";
}

bool parse_number(const std::string& s, unsigned long long max, unsigned long long& out) {
    // strtoull would skip leading blanks and accept a sign, and a minus wraps around:
    // "-18446744073709551615" would come out as 1 and pass the limit. Such input is refused before
    // the call, as is an empty string.
    if (s.empty() || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0])))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so a value left by an earlier call
    // would refuse a good number.
    errno = 0;
    // Base 0 lets the prefix choose: "0x90b" is 2315 and "010" is octal 8. "08" fails, because the
    // reading stops at the 8 and *end is then not the terminator.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

// White space is dropped before the digits are paired, so "41 42ff" and "4 142 FF" both give 41 42
// FF. An empty string succeeds with no bytes; a caller that needs data must check for that. A bad
// digit leaves the bytes before it in out.
bool parse_hex(const std::string& s, std::vector<std::uint8_t>& out) {
    std::string digits;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Both digits are tested first because stoul would throw on "zz" and quietly read "4z" as
        // 4.
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        out.push_back(std::uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool parse_time(const std::string& s, hrx::DateTime& t) {
    int y, mo, d, h, mi, se, n = 0;
    unsigned hs = 0;
    // The one blank or T between date and time is matched but not counted, and %n is not counted
    // either, so a full match returns 6. A date alone returns 3 and is refused. After a full match
    // n is the length read, where the optional hundredths begin.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%*1[ T]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &n) !=
        6)
        return false;
    std::string rest = s.substr(std::size_t(n));
    if (!rest.empty()) {
        // Exactly a dot and two digits may follow: ".11" is 11 hundredths, while ".1" is refused
        // instead of being taken for 1 or 10.
        if (rest.size() != 3 || rest[0] != '.' ||
            !std::isdigit(static_cast<unsigned char>(rest[1])) ||
            !std::isdigit(static_cast<unsigned char>(rest[2])))
            return false;
        hs = unsigned(rest[1] - '0') * 10 + unsigned(rest[2] - '0');
    }
    t = hrx::DateTime{};
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hours = h;
    t.minutes = mi;
    t.seconds = se;
    t.hundredths = int(hs);
    return true;
}

// Makes any bytes fit inside quotes on one line. Quotes and backslashes are escaped too, so a
// quote in the data cannot be mistaken for the end of the value; a line feed becomes \x0a.
std::string printable(const std::string& s) {
    std::string o;
    // The loop variable is unsigned so that a byte from 0x80 up prints as two digits; a signed
    // char would be widened to a negative int and print as ffffff80.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            o += char(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            o += b;
        }
    }
    return o;
}

std::string printable(const std::vector<std::uint8_t>& v) {
    return printable(std::string(v.begin(), v.end()));
}

void list_line(std::ostream& out, std::size_t n, const StoredRecord& s) {
    FailureRecord r;
    std::string why;
    char head[64];
    std::snprintf(head, sizeof head, "%zu %s %zu bytes", n, s.delivered ? "delivered" : "pending",
                  s.bytes.size());
    out << head;
    // A record that cannot be decoded still gets its line with number, mark and size, so the
    // listing goes on and dump can show its bytes under the same number.
    if (read_record(s.bytes.data(), s.bytes.size(), r, &why) != hrx::NO_ERROR) {
        out << " unreadable: " << why << "\n";
        return;
    }
    char t[64];
    std::snprintf(t, sizeof t, " %04d-%02d-%02d %02d:%02d:%02d.%02d", r.time.year, r.time.month,
                  r.time.day, r.time.hours, r.time.minutes, r.time.seconds, r.time.hundredths);
    out << t << " originator=\"" << printable(r.originator) << "\"";
    // The number is shown only for an error entry, since an alert-only record carries 0 there
    // without meaning an error.
    if (r.error_entry) out << " error=" << r.error_number;
    for (const auto& s2 : r.insertions) out << " insert=\"" << printable(s2) << "\"";
    if (!r.raw_data.empty()) out << " raw=\"" << printable(r.raw_data) << "\"";
    if (!r.alert.empty()) {
        char a[32];
        // Without a description code to show, only the alert's length is printed.
        if (auto code = alert_description_code(r.alert)) {
            std::snprintf(a, sizeof a, " alert=%04X", unsigned(*code));
        } else {
            std::snprintf(a, sizeof a, " alert=(%zu bytes)", r.alert.size());
        }
        out << a;
    }
    if (r.probe) {
        const ProbeDetails& p = *r.probe;
        char v[64];
        std::snprintf(v, sizeof v, " probe=%04X:%u type=%u", unsigned(p.identifier()),
                      unsigned(p.line()), unsigned(p.type_word));
        out << v << " id=\"" << printable(p.id_string) << "\"";
        if (!p.symptom.empty()) out << " symptom=\"" << printable(p.symptom) << "\"";
        if (p.has_message)
            out << " message=\"" << printable(p.message_file) << "\":" << p.message_number;
        // Only the dump's type, file name and size are listed, which keeps the line short.
        if (p.has_dump)
            out << " dump=" << p.dump_type << ":\"" << printable(p.dump_file) << "\","
                << p.dump.size();
    }
    out << "\n";
}

void hex_dump(std::ostream& out, const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i < b.size(); i += 16) {
        char line[100];
        // n is the write position in line. Even a 16-digit offset needs 17 characters here plus 48
        // for the bytes, which fits in the 100.
        int n = std::snprintf(line, sizeof line, "%04zx ", i);
        std::string text;
        for (std::size_t j = i; j < i + 16; ++j) {
            if (j < b.size()) {
                n += std::snprintf(line + n, sizeof line - std::size_t(n), " %02x", b[j]);
                text += b[j] >= 0x20 && b[j] < 0x7F ? char(b[j]) : '.';
            } else {
                // Three blanks stand for each missing byte of a short last row, the width of "
                // %02x", so the text column stays aligned.
                n += std::snprintf(line + n, sizeof line - std::size_t(n), "   ");
            }
        }
        out << line << "  " << text << "\n";
    }
}

}  // namespace

bool parse_submit(const std::vector<std::string>& args, FailureRecord& out, std::string& why) {
    // The options are gathered in a local record and moved to out only at the end, so a refused
    // command line leaves out unchanged.
    FailureRecord r;
    bool has_error = false, has_raw = false, has_alert = false, has_time = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& o = args[i];
        // Options come strictly in pairs, and the missing value is noticed before the name is
        // looked at. Whatever follows an option is its value, even if it starts with dashes:
        // "--insert --raw" inserts the text "--raw".
        if (i + 1 >= args.size()) {
            why = o.rfind("--", 0) == 0 ? "option " + o + " needs a value"
                                        : "unexpected argument " + o;
            return false;
        }
        const std::string& v = args[++i];
        unsigned long long n = 0;
        if (o == "--originator") {
            r.originator = v;
        } else if (o == "--error") {
            if (!parse_number(v, 0xFFFFFFFFull, n)) {
                why = "the error number " + v + " is not a number from 0 to 4294967295";
                return false;
            }
            r.error_number = std::uint32_t(n);
            has_error = true;
        } else if (o == "--insert") {
            // Insertions add up in the order given, while a repeated --originator, --error or
            // --time replaces the earlier value.
            r.insertions.push_back(v);
        } else if (o == "--raw" || o == "--raw-hex") {
            // Both spellings fill the same field, so they share one flag; otherwise the second
            // would silently replace the first.
            if (has_raw) {
                why = "raw data given twice";
                return false;
            }
            has_raw = true;
            if (o == "--raw") {
                r.raw_data.assign(v.begin(), v.end());
            } else if (!parse_hex(v, r.raw_data)) {
                why = "the raw data " + v + " is not hexadecimal bytes";
                return false;
            }
        } else if (o == "--alert" || o == "--alert-hex") {
            if (has_alert) {
                why = "alert given twice";
                return false;
            }
            has_alert = true;
            if (o == "--alert") {
                // The code is hexadecimal with or without a prefix, but parse_number would read a
                // bare "5109" as decimal. With "0x" put in front it becomes 0x5109, and "12345"
                // becomes 0x12345, which is above the limit.
                std::string code = v.rfind("0x", 0) == 0 || v.rfind("0X", 0) == 0 ? v : "0x" + v;
                if (!parse_number(code, 0xFFFF, n)) {
                    why = "the alert description code " + v + " is not 1 to 4 hexadecimal digits";
                    return false;
                }
                r.alert = alert_vector(std::uint16_t(n));
            } else if (!parse_hex(v, r.alert) || r.alert.empty()) {
                // An empty vector is refused although parse_hex accepts it, because an empty alert
                // field means that the record has no alert.
                why = "the alert vector " + v + " is not hexadecimal bytes";
                return false;
            }
        } else if (o == "--time") {
            if (!parse_time(v, r.time)) {
                why = "the time " + v + " is not in the form YYYY-MM-DD HH:MM:SS[.hh]";
                return false;
            }
            has_time = true;
        } else {
            why = "unknown option " + o;
            return false;
        }
    }
    // Insertions or raw data alone also make an error entry, with the number left at 0. An
    // originator or a time alone describes nothing to record and is refused below.
    r.error_entry = has_error || has_raw || !r.insertions.empty();
    if (!r.error_entry && !has_alert) {
        why = "give --error (a failure record) or --alert (an alert record)";
        return false;
    }
    if (!has_time) r.time = hrx::local_time();
    out = std::move(r);
    return true;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsageText;
        return kUsage;
    }
    const std::string& cmd = args[0];
    if ((cmd == "--help" || cmd == "-h") && args.size() == 1) {
        out << kUsageText << kHelpText;
        return kOk;
    }
    if (cmd == "--version" && args.size() == 1) {
        out << "gthcapture " << hrx::system_version() << "\n";
        return kOk;
    }
    if (cmd == "submit") {
        FailureRecord r;
        std::string why;
        if (!parse_submit({args.begin() + 1, args.end()}, r, why)) {
            err << "gthcapture: " << why << "\n" << kUsageText;
            return kUsage;
        }
        std::vector<std::uint8_t> bytes;
        // A failure here counts as a bad request, not a store failure: the values passed
        // parse_submit but do not make a record.
        if (build_record(r, bytes, &why) != hrx::NO_ERROR) {
            err << "gthcapture: the record cannot be made: " << why << "\n";
            return kUsage;
        }
        if (hrx::APIRET rc = submit_record(bytes)) {
            err << "gthcapture: " << store_failure(rc) << "\n";
            return kFailed;
        }
        return kOk;
    }
    if ((cmd == "list" && args.size() == 1) || (cmd == "dump" && args.size() == 2)) {
        unsigned long long n = 0;
        // The number is checked before the store is opened, so "dump 0" is a usage error even when
        // the store cannot be used. Excluding 0 also keeps n - 1 below from wrapping.
        if (cmd == "dump" && (!parse_number(args[1], 0xFFFFFFFFull, n) || n == 0)) {
            err << "gthcapture: the record number " << args[1] << " is not a number from 1\n";
            return kUsage;
        }
        std::shared_ptr<CaptureStore> s;
        std::vector<StoredRecord> all;
        hrx::APIRET rc = capture_store(s);
        // The store pointer is used only after capture_store succeeded; either failure ends in the
        // same message.
        if (!rc) rc = s->list(all);
        if (rc) {
            err << "gthcapture: " << store_failure(rc) << "\n";
            return kFailed;
        }
        if (cmd == "list") {
            for (std::size_t i = 0; i < all.size(); ++i) list_line(out, i + 1, all[i]);
            return kOk;
        }
        // The upper limit is known only once the records have been read.
        if (n > all.size()) {
            err << "gthcapture: there is no record " << n << " (the store holds " << all.size()
                << ")\n";
            return kUsage;
        }
        hex_dump(out, all[n - 1].bytes);
        return kOk;
    }
    err << "gthcapture: unknown command \"" << cmd << "\"\n" << kUsageText;
    return kUsage;
}

}  // namespace gthpsi32::cli
