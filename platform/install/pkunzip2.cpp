// The archiver the installers start: "pkunzip2 archive target [name...] [-o] [-d]", on libzip.
//
// Unpacks the ZIP archive into the target directory (host names; "." is the current
// directory): with -d every entry keeps its stored directories, without it lands in the target
// itself; with names given, only the entries of those stored names ("/" and "\" alike, any
// case); -o replaces existing files (without it they are kept). Every entry name is checked
// before anything is written: a name with a drive, a leading "/" or "\", a ".." component, a
// control character or one of '"', '<', '>', '|' is refused and nothing is unpacked.
//
// Each file written is reported as "  Inflating: <target>/<stored name>". A file that is in use
// (or otherwise cannot be replaced) is reported as "Warning! can't create: <target>/<stored
// name>" and the others go on. Exit codes: 0 all done; 1 warnings; 2 the archive cannot be read
// or an entry is damaged; 3 a refused name or a bad command line; 4 a file cannot be written
// (disk full or another failure), which stops the run. Files are written through the host layer,
// so that its "in use" locks hold; an entry stored with execute permissions keeps them.
#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hrx/file.h"
#include "hrx/path.h"

namespace {

struct Args {
    std::string archive, target;
    std::vector<std::string> names;
    bool overwrite = false, dirs = false;
};

std::string fold(std::string s) {
    for (char& c : s) {
        if (c == '\\') c = '/';
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

bool safe_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == ':' || c == '"' || c == '<' || c == '>' || c == '|') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? name.npos : end - start, "..") == 0 &&
            (end == std::string::npos ? name.size() - start : end - start) == 2)
            return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Makes every directory of `rel` (a stored name with "/") below `target`.
hrx::APIRET make_dirs(const std::string& target, const std::string& rel) {
    std::size_t at = 0;
    while ((at = rel.find('/', at)) != std::string::npos) {
        const std::string dir = target + "\\" + rel.substr(0, at);
        hrx::FileInfo fi;
        if (hrx::file_info(dir, fi) != hrx::NO_ERROR)
            if (hrx::APIRET rc = hrx::dir_create(dir); rc && rc != hrx::ERROR_ACCESS_DENIED)
                return rc;
        ++at;
    }
    return hrx::NO_ERROR;
}

bool read_entry(zip_t* z, zip_uint64_t index, std::string& out) {
    zip_stat_t st;
    if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    zip_file_t* f = zip_fopen_index(z, index, 0);
    if (!f) return false;
    out.clear();
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > st.size) break;  // more than the directory said: damaged
    }
    const bool ok = n == 0 && out.size() == st.size;
    zip_fclose(f);
    return ok;
}

// A program stored with execute permissions stays a program.
void keep_execute_bits(zip_t* z, zip_uint64_t index, const std::string& host) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0 ||
        opsys != ZIP_OPSYS_UNIX)
        return;
    const mode_t exec = static_cast<mode_t>((attr >> 16) & 0111);
    std::filesystem::path p;
    struct stat st {};
    if (!exec || hrx::resolve_path(host, p) != hrx::NO_ERROR || ::stat(p.c_str(), &st) != 0) return;
    ::chmod(p.c_str(), (st.st_mode & 0777) | (exec & ((st.st_mode & 0444) >> 2)));
}

int usage() {
    std::fprintf(stderr, "usage: pkunzip2 archive target [name...] [-o] [-d]\n");
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        if (w == "-o" || w == "-O")
            a.overwrite = true;
        else if (w == "-d" || w == "-D")
            a.dirs = true;
        else if (!w.empty() && w[0] == '-')
            return usage();
        else
            words.push_back(w);
    }
    if (words.size() < 2) return usage();
    a.archive = words[0];
    a.target = words[1];
    a.names.assign(words.begin() + 2, words.end());
    while (a.target.size() > 1 && (a.target.back() == '\\' || a.target.back() == '/') &&
           !(a.target.size() == 3 && a.target[1] == ':'))
        a.target.pop_back();

    std::string bytes;
    if (hrx::read_text_file(a.archive, bytes) != hrx::NO_ERROR) {
        std::printf("PKUNZIP2: the archive %s cannot be read\n", a.archive.c_str());
        return 2;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &zerr) : nullptr;
    if (!z) {
        std::printf("PKUNZIP2: %s is damaged or not a ZIP archive: %s\n", a.archive.c_str(),
                    zip_error_strerror(&zerr));
        if (src) zip_source_free(src);
        zip_error_fini(&zerr);
        return 2;
    }
    zip_error_fini(&zerr);
    const zip_int64_t count = zip_get_num_entries(z, 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* n = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string name = n ? n : "";
        if (!safe_name(name)) {
            std::printf("PKUNZIP2: %s holds the refused name \"%s\": nothing is unpacked\n",
                        a.archive.c_str(), name.c_str());
            zip_discard(z);
            return 3;
        }
        names.push_back(name);
    }
    std::vector<bool> wanted(a.names.size(), false);
    int status = 0;
    for (std::size_t i = 0; i < names.size() && status < 2; ++i) {
        const std::string& stored = names[i];
        if (!a.names.empty()) {
            bool pick = false;
            for (std::size_t k = 0; k < a.names.size(); ++k)
                if (fold(a.names[k]) == fold(stored)) pick = wanted[k] = true;
            if (!pick) continue;
        }
        std::string rel = stored;
        for (char& c : rel)
            if (c == '\\') c = '/';
        const bool is_dir = rel.back() == '/';
        if (!a.dirs) {
            if (is_dir) continue;
            rel = rel.substr(
                rel.find_last_of('/') == std::string::npos ? 0 : rel.find_last_of('/') + 1);
        }
        const std::string shown = a.target + "/" + stored;
        if (hrx::APIRET rc = make_dirs(a.target, rel)) {
            std::printf("PKUNZIP2: the directory for %s cannot be made (host error %u)\n",
                        shown.c_str(), static_cast<unsigned>(rc));
            status = 4;
            break;
        }
        if (is_dir) continue;
        std::string host = a.target + "\\" + rel;
        for (char& c : host)
            if (c == '/') c = '\\';
        if (!a.overwrite && hrx::file_exists(host)) {
            std::printf("  Skipping: %s exists\n", shown.c_str());
            continue;
        }
        std::string data;
        if (!read_entry(z, i, data)) {
            std::printf("PKUNZIP2: the entry %s of %s is damaged\n", stored.c_str(),
                        a.archive.c_str());
            status = 2;
            break;
        }
        const hrx::APIRET rc = hrx::replace_file(host, data);
        if (rc == hrx::ERROR_SHARING_VIOLATION || rc == hrx::ERROR_LOCK_VIOLATION ||
            rc == hrx::ERROR_ACCESS_DENIED) {
            std::printf("Warning! can't create: %s\n", shown.c_str());
            status = 1;
        } else if (rc) {
            std::printf("PKUNZIP2: %s cannot be written (host error %u%s)\n", shown.c_str(),
                        static_cast<unsigned>(rc), rc == hrx::ERROR_DISK_FULL ? ", disk full" : "");
            status = 4;
        } else {
            keep_execute_bits(z, i, host);
            std::printf("  Inflating: %s\n", shown.c_str());
        }
    }
    for (std::size_t k = 0; k < a.names.size() && status < 2; ++k)
        if (!wanted[k]) {
            std::printf("PKUNZIP2: %s holds no entry %s\n", a.archive.c_str(), a.names[k].c_str());
            status = 1;
        }
    zip_discard(z);
    return status;
}
