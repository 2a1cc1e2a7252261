// Settings of the network backend: one configuration file, with environment variables that
// override it (tests use those).
//
// The file is $QUILLON_NET_CONFIG, else ${XDG_CONFIG_HOME:-$HOME/.config}/quillon/network.conf;
// without a file every setting has its default and the backend is the local one. Lines are
// "key = value" in the section [network]; '#' and ';' start comments.
//
//     key            variable                    default
//     backend        QUILLON_BACKEND             local     (local | network)
//     keyfile        QUILLON_NET_KEYFILE         none      (required by the network backend)
//     listen         QUILLON_NET_LISTEN          0.0.0.0   (IPv4 address to serve on)
//     broadcast      QUILLON_NET_BROADCAST       none      (IPv4 broadcast address of the subnet)
//     group          QUILLON_NET_GROUP           none      (IPv4 multicast group instead)
//     mailslot_port  QUILLON_NET_MAILSLOT_PORT   4770      (UDP)
//     pipe_port      QUILLON_NET_PIPE_PORT       4771      (TCP)
//     connect_ms     QUILLON_NET_CONNECT_MS      5000      (bound on reaching a computer, real ms)
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace net {

enum class Backend { Local, Network };

struct Settings {
    Backend backend = Backend::Local;
    std::string keyfile;
    in_addr listen{};                  // INADDR_ANY by default
    std::optional<in_addr> broadcast;  // the domain broadcast goes to this address...
    std::optional<in_addr> group;      // ...or to this multicast group (one of the two)
    std::uint16_t mailslot_port = 4770;
    std::uint16_t pipe_port = 4771;
    std::int64_t connect_ms = 5000;
};

// Where the variables come from (the process environment, or a test's table).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment as an EnvLookup (read when called).
// Threads: any, while no thread changes the environment.
EnvLookup process_env();

// The configuration file's path under `env` ("" when neither variable nor HOME tells one).
// Threads: any.
std::string settings_path(const EnvLookup& env);

// Reads the file (a missing file is no error) and applies the variables. False, with `error`
// saying what is wrong and where, when a value is not sound; `out` is then unspecified.
// Threads: any.
bool load_settings(const EnvLookup& env, Settings* out, std::string* error);

// The settings of this process, read once at first use. `error` is empty when they are sound;
// when it is not, the settings are the defaults with the network backend chosen (which then
// refuses to start, giving `error`).
// Threads: any; the first call reads the file under a lock.
const Settings& process_settings(std::string* error = nullptr);

}  // namespace net
