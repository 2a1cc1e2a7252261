#include "host_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>

namespace qf {

namespace stdfs = std::filesystem;

namespace {

bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Host-style name to a local path; existing components are found without regard to case.
stdfs::path resolve(std::string_view name) {
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';
    stdfs::path in(n), out;
    for (const auto& comp : in) {
        const std::string c = comp.string();
        if (c.empty()) continue;
        stdfs::path next = out.empty() ? stdfs::path(c) : out / c;
        if (c == "/" || c == "." || c == "..") {
            out = next;
            continue;
        }
        std::error_code ec;
        if (!stdfs::exists(next, ec)) {
            const stdfs::path dir = out.empty() ? stdfs::path(".") : out;
            for (const auto& e : stdfs::directory_iterator(dir, ec)) {
                if (iequal(e.path().filename().string(), c)) {
                    next = out.empty() ? e.path().filename() : out / e.path().filename();
                    break;
                }
            }
        }
        out = next;
    }
    return out;
}

std::uint32_t code_of(int err) {
    switch (err) {
    case ENOENT: return FILE_NOT_FOUND;
    case ENOTDIR: return PATH_NOT_FOUND;
    default: return ACCESS_DENIED;
    }
}

}  // namespace

std::uint32_t LocalFiles::read(std::string_view name, std::string& out) {
    const stdfs::path p = resolve(name);
    std::error_code ec;
    if (!stdfs::is_regular_file(p, ec)) return stdfs::exists(p, ec) ? ACCESS_DENIED : FILE_NOT_FOUND;
    std::ifstream f(p, std::ios::binary);
    if (!f) return ACCESS_DENIED;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return f.bad() ? ACCESS_DENIED : FILE_OK;
}

std::uint32_t LocalFiles::replace(std::string_view name, std::string_view contents) {
    const stdfs::path p = resolve(name);
    const stdfs::path dir = p.has_parent_path() ? p.parent_path() : stdfs::path(".");
    std::random_device rd;
    stdfs::path tmp;
    std::FILE* f = nullptr;
    for (int k = 0; k < 20 && !f; ++k) {
        tmp = dir / (".~" + p.filename().string() + "." + std::to_string(rd() % 1000000));
        f = std::fopen(tmp.c_str(), "wbx");   // exclusive: never through an existing entry or link
        if (!f && errno != EEXIST) return code_of(errno);
    }
    if (!f) return ACCESS_DENIED;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) stdfs::rename(tmp, p, ec);
    if (!ok || ec) {
        stdfs::remove(tmp, ec);
        return ACCESS_DENIED;
    }
    return FILE_OK;
}

std::uint32_t LocalFiles::append(std::string_view name, std::string_view data) {
    const stdfs::path p = resolve(name);
    std::FILE* f = std::fopen(p.c_str(), "ab");
    if (!f) return code_of(errno);
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return (std::fclose(f) == 0 && ok) ? FILE_OK : ACCESS_DENIED;
}

std::uint32_t LocalFiles::info(std::string_view name, std::uint64_t& size, Stamp& written) {
    const stdfs::path p = resolve(name);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return code_of(errno);
    if (!S_ISREG(st.st_mode)) return FILE_NOT_FOUND;
    size = static_cast<std::uint64_t>(st.st_size);
    std::tm tm{};
    const std::time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    written = Stamp{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return FILE_OK;
}

bool LocalFiles::dir_has_files(std::string_view dir) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(resolve(dir), ec))
        if (!e.is_directory(ec)) return true;
    return false;
}

std::uint32_t LocalFiles::copy(std::string_view from, std::string_view to) {
    std::string data;
    if (const auto rc = read(from, data)) return rc;
    return replace(to, data);
}

std::uint32_t LocalFiles::remove(std::string_view name) {
    const stdfs::path p = resolve(name);
    std::error_code ec;
    if (!stdfs::is_regular_file(p, ec)) return FILE_NOT_FOUND;
    return stdfs::remove(p, ec) ? FILE_OK : ACCESS_DENIED;
}

namespace {
std::mutex g_mu;
std::shared_ptr<HostFiles> g_files;
}  // namespace

HostFiles& host_files() {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_files) g_files = std::make_shared<LocalFiles>();
    return *g_files;
}

void set_host_files(std::shared_ptr<HostFiles> f) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_files = std::move(f);
}

}  // namespace qf
