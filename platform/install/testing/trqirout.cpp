// A test stand-in of the install-routine library: AppsInsertDisk changes the disk itself.
//
// The disks are the directories of $QUILLON_TEST_DISKS (colon-separated, disk 0 first). The disk
// asked for is the digit at the end of the prompt (the first-disk prompt ends in none: disk 0);
// the drive's root, a symbolic link, is pointed at that disk. Every prompt is appended, one a
// line, to $QUILLON_TEST_PROMPTS when set. A user-interface value of 99 gives up (result 1).
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hrx/path.h"

extern "C" std::int32_t AppsInsertDisk(const char* prompt, const char* drive, std::int32_t ui) {
    const std::string text = prompt ? prompt : "";
    if (const char* log = std::getenv("QUILLON_TEST_PROMPTS"); log && *log)
        std::ofstream(log, std::ios::app) << text << " [" << (drive ? drive : "") << "]\n";
    if (ui == 99) return 1;
    std::vector<std::string> disks;
    if (const char* d = std::getenv("QUILLON_TEST_DISKS"); d) {
        std::string s(d);
        std::size_t pos = 0;
        for (;;) {
            const std::size_t c = s.find(':', pos);
            disks.push_back(s.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
            if (c == std::string::npos) break;
            pos = c + 1;
        }
    }
    std::size_t n = 0;
    if (text.size() >= 2 && std::isdigit(static_cast<unsigned char>(text.back())) &&
        text[text.size() - 2] == ' ')
        n = static_cast<std::size_t>(text.back() - '0');
    if (n >= disks.size() || !drive || !*drive) return 2;
    hrx::Drive dr;
    if (hrx::drive(drive[0], dr) != hrx::NO_ERROR) return 15;
    std::error_code ec;
    std::filesystem::remove(dr.root, ec);
    std::filesystem::create_directory_symlink(disks[n], dr.root, ec);
    return ec ? 5 : 0;
}
