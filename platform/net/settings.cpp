/*
 * Builds the network settings from defaults, an optional config file and environment variables, in
 * that order, so a later source overrides an earlier one. Values from both sources pass through
 * one validator, which keeps their rules and error texts the same. The first bad value ends the
 * load with a message that says where it was found. The process-wide copy is loaded on first use
 * and then kept, so later changes to the file or environment have no effect.
 */
#include "net/settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace net {
namespace {

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Applies one setting; false with `error` when its value is not sound.
bool apply(Settings& s, const std::string& key, const std::string& value, const std::string& where,
           std::string* error) {
    // Fills `*error` and yields false, so a rejection can be written as one return.
    auto bad = [&](const char* what) {
        *error = where + ": " + key + " = \"" + value + "\" is not " + what;
        return false;
    };
    auto address = [&](in_addr* out) { return ::inet_pton(AF_INET, value.c_str(), out) == 1; };
    auto number = [&](long lo, long hi, long* out) {
        // At most nine digits keep `v` below 1,000,000,000, so the sum cannot overflow even a
        // 32-bit long. Signs and spaces fail the digit test.
        if (value.empty() || value.size() > 9) return false;
        long v = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        if (v < lo || v > hi) return false;
        *out = v;
        return true;
    };
    if (key == "backend") {
        const std::string v = lower(value);
        if (v == "local")
            s.backend = Backend::Local;
        else if (v == "network")
            s.backend = Backend::Network;
        else
            return bad("local or network");
    } else if (key == "keyfile") {
        if (value.empty() || value[0] != '/') return bad("an absolute path");
        s.keyfile = value;
    } else if (key == "listen") {
        if (!address(&s.listen)) return bad("an IPv4 address");
    } else if (key == "broadcast" || key == "group") {
        in_addr a{};
        if (!address(&a)) return bad("an IPv4 address");
        const bool multicast = (ntohl(a.s_addr) >> 28) == 0xE;
        if (key == "group" && !multicast) return bad("a multicast group (224.0.0.0/4)");
        if (key == "broadcast" && multicast) return bad("a broadcast address");
        (key == "group" ? s.group : s.broadcast) = a;
    } else if (key == "mailslot_port" || key == "pipe_port") {
        long v = 0;
        if (!number(1, 65535, &v)) return bad("a port (1-65535)");
        (key == "pipe_port" ? s.pipe_port : s.mailslot_port) = std::uint16_t(v);
    } else if (key == "connect_ms") {
        long v = 0;
        if (!number(1, 600000, &v)) return bad("a number of milliseconds (1-600000)");
        s.connect_ms = v;
    } else {
        *error = where + ": unknown setting " + key;
        return false;
    }
    return true;
}

}  // namespace

EnvLookup process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        // Copied, since a later change to the environment may invalidate `v`.
        return std::string(v);
    };
}

// The first variable that is set and not empty decides; an empty result means there is no file to
// read.
std::string settings_path(const EnvLookup& env) {
    if (auto p = env("QUILLON_NET_CONFIG"); p && !p->empty()) return *p;
    if (auto x = env("XDG_CONFIG_HOME"); x && !x->empty()) return *x + "/quillon/network.conf";
    if (auto h = env("HOME"); h && !h->empty()) return *h + "/.config/quillon/network.conf";
    return "";
}

// Works on a local `s` and assigns `*out` only at the end, so a failed load leaves the caller's
// settings untouched.
bool load_settings(const EnvLookup& env, Settings* out, std::string* error) {
    Settings s;
    std::string err;
    const std::string path = settings_path(env);
    if (!path.empty()) {
        std::ifstream in(path);
        std::string line;
        bool section = false;
        // A file that cannot be opened gives no lines, and the defaults and environment still
        // apply.
        for (int n = 1; in && std::getline(in, line); ++n) {
            line = trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';') continue;
            const std::string where = path + ":" + std::to_string(n);
            if (line[0] == '[') {
                // Case is ignored, but inner spaces count: "[Network]" matches and "[ network ]"
                // does not. Lines outside the section are skipped unchecked.
                section = lower(line) == "[network]";
                continue;
            }
            if (!section) continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos) {
                *error = where + ": no \"=\" in \"" + line + "\"";
                return false;
            }
            // Splits at the first "=", so a value may contain more of them. Only the key is
            // lowered, because a keyfile path is case-sensitive.
            if (!apply(s, lower(trim(line.substr(0, eq))), trim(line.substr(eq + 1)), where, error))
                return false;
        }
    }
    static const struct {
        const char* var;
        const char* key;
    } vars[] = {
        {"QUILLON_BACKEND", "backend"},         {"QUILLON_NET_KEYFILE", "keyfile"},
        {"QUILLON_NET_LISTEN", "listen"},       {"QUILLON_NET_BROADCAST", "broadcast"},
        {"QUILLON_NET_GROUP", "group"},         {"QUILLON_NET_MAILSLOT_PORT", "mailslot_port"},
        {"QUILLON_NET_PIPE_PORT", "pipe_port"}, {"QUILLON_NET_CONNECT_MS", "connect_ms"}};
    // An empty variable counts as unset, so it cannot clear a value from the file.
    for (const auto& v : vars)
        if (auto val = env(v.var); val && !val->empty())
            if (!apply(s, v.key, *val, v.var, error)) return false;
    // Checked after both sources, as one address may come from the file and the other from the
    // environment.
    if (s.broadcast && s.group) {
        *error = "both broadcast and group are set: the domain broadcast takes one of them";
        return false;
    }
    *out = s;
    return true;
}

const Settings& process_settings(std::string* error) {
    // Made once and never freed: threads of the backend read them until the process ends.
    static std::once_flag once;
    static Settings* settings = nullptr;
    static std::string* failure = nullptr;
    std::call_once(once, [] {
        settings = new Settings;
        failure = new std::string;
        // Unsound settings were written for the network backend: it refuses to start, saying
        // why, rather than running on the local one unseen.
        if (!load_settings(process_env(), settings, failure)) {
            *settings = Settings{};
            settings->backend = Backend::Network;
        }
    });
    // Empty after a sound load; every caller gets the same stored message, not just the first.
    if (error) *error = *failure;
    return *settings;
}

}  // namespace net
