// The file copier the image builder starts: "xcopy <source> <target> [/S] [/E] [/V]".
//
// The source is a directory with an optional last component holding wildcards ("A:\*.*"); the
// target a directory, made when missing. /S also copies subdirectories that hold files, /E empty
// ones too, /V reads each copy back and compares it. The volume label of a drive root (its
// ".label") is no file and is not copied. Exit codes: 0 done, 1 no file found, 4 a bad argument
// or a source that cannot be read, 5 a copy failed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hrx/file.h"
#include "hrx/path.h"

namespace {

struct Options {
    bool subdirs = false;
    bool empty_dirs = false;
    bool verify = false;
};

int copied = 0;

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
    return dir + "\\" + name;
}

bool is_drive_root(const std::string& dir) {
    return (dir.size() == 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) ||
           (dir.size() == 2 && dir[1] == ':');
}

bool make_dir(const std::string& dir) {
    const hrx::APIRET rc = hrx::dir_create(dir);
    if (rc == hrx::NO_ERROR) return true;
    hrx::FileInfo fi;
    return hrx::file_info(dir, fi) == hrx::NO_ERROR && (fi.attributes & hrx::ATTR_DIRECTORY);
}

// Copies the files of `src` matching `pattern` into `dst`, and the subdirectories as the options
// say; returns 0 or an exit code.
int copy_dir(const std::string& src, const std::string& pattern, const std::string& dst,
             const Options& opt, bool root) {
    std::vector<hrx::FileInfo> entries;
    hrx::HDIR h = 0;
    hrx::FileInfo fi;
    hrx::APIRET rc = hrx::find_first(join(src, "*"), hrx::ATTR_DIRECTORY, h, fi);
    if (rc == hrx::NO_ERROR) {
        do entries.push_back(fi);
        while (hrx::find_next(h, fi) == hrx::NO_ERROR);
        hrx::find_close(h);
    } else if (rc != hrx::ERROR_NO_MORE_FILES) {
        std::fprintf(stderr, "The directory %s cannot be read (%u).\n", src.c_str(), rc);
        return 4;
    }
    bool made = false;
    auto ensure_dst = [&] { return made || (made = make_dir(dst)); };
    if (opt.empty_dirs && !ensure_dst()) return 5;
    for (const auto& e : entries) {
        if (e.attributes & hrx::ATTR_DIRECTORY) continue;
        if (root && is_drive_root(src) && e.name == ".label") continue;
        if (!hrx::wildcard_match(pattern, e.name)) continue;
        const std::string from = join(src, e.name), to = join(dst, e.name);
        if (!ensure_dst()) {
            std::fprintf(stderr, "The directory %s cannot be made.\n", dst.c_str());
            return 5;
        }
        std::printf("%s\n", from.c_str());
        if (hrx::APIRET c = hrx::file_copy(from, to)) {
            std::fprintf(stderr, "%s cannot be copied to %s (%u).\n", from.c_str(), to.c_str(), c);
            return 5;
        }
        if (opt.verify) {
            std::string a, b;
            if (hrx::read_text_file(from, a) || hrx::read_text_file(to, b) || a != b) {
                std::fprintf(stderr, "The copy %s differs from %s.\n", to.c_str(), from.c_str());
                return 5;
            }
        }
        ++copied;
    }
    if (!opt.subdirs) return 0;
    for (const auto& e : entries) {
        if (!(e.attributes & hrx::ATTR_DIRECTORY)) continue;
        if (int r = copy_dir(join(src, e.name), pattern, join(dst, e.name), opt, false)) return r;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() == 2 && a[0] == '/') {
            switch (a[1] | 0x20) {
                case 's':
                    opt.subdirs = true;
                    continue;
                case 'e':
                    opt.empty_dirs = opt.subdirs = true;
                    continue;
                case 'v':
                    opt.verify = true;
                    continue;
            }
        }
        if (!a.empty() && a[0] == '/' && a.size() <= 3) {
            std::fprintf(stderr, "Invalid parameter - %s\n", a.c_str());
            return 4;
        }
        names.push_back(a);
    }
    if (names.size() != 2) {
        std::fprintf(stderr, "usage: xcopy source target [/S] [/E] [/V]\n");
        return 4;
    }
    std::string src = names[0], pattern = "*.*";
    const auto cut = src.find_last_of("\\/");
    const std::string last = cut == std::string::npos ? src : src.substr(cut + 1);
    if (last.find_first_of("*?") != std::string::npos) {
        pattern = last;
        src = cut == std::string::npos ? "." : src.substr(0, cut + 1);
    }
    if (src.size() == 2 && src[1] == ':') src += '\\';
    hrx::FileInfo fi;
    if (hrx::file_info(src, fi) != hrx::NO_ERROR || !(fi.attributes & hrx::ATTR_DIRECTORY)) {
        std::fprintf(stderr, "The source %s cannot be found.\n", names[0].c_str());
        return 4;
    }
    std::string dst = names[1];
    while (dst.size() > 3 && (dst.back() == '\\' || dst.back() == '/')) dst.pop_back();
    if (int r = copy_dir(src, pattern, dst, opt, true)) return r;
    std::printf("%d File(s) copied\n", copied);
    return copied ? 0 : 1;
}
