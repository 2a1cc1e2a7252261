// qnmedia: builds the installation media from the programs, message files and panel files of a
// build's bin directory.
//
//   qnmedia --bin DIR --out DIR [--disk-size BYTES | --server-disks N] [--cd DIR]
//
// The diskette set goes to OUT/DISK0, OUT/DISK1, ... (each a directory with its volume label in
// ".label": "QN DISK n"); with --cd the same files also go, all in one directory, to the CD
// directory. Disk 0 holds the installers (QNINS, QNAGINS, QNIMG), the outside programs they
// start (CMD.EXE, XCOPY.EXE, PKUNZIP2.EXE), the host library they need, their message files,
// README.TXT, SYSLEVEL.QVD, QNDISK.NUM, the lists QNINS.LST, QNAGINS.LST, QNDISK.LST and the
// agent's archive QNAGT.ZIP (the agent and the capture program with their libraries); the disks
// after it hold the server's files in ZIP archives QNSRVn.ZIP: of at most --disk-size bytes of
// files each (default 16 MiB; a larger single file gets an archive of its own), or spread over
// exactly N disks by size with --server-disks. The first archive also carries stand-ins of the
// move-at-boot component's five files in LFDD\, the target's staging directory.
//
// This is a tool of the project, run on the build machine: it reads and writes Linux paths.
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/syslevel.h"

namespace fs = std::filesystem;

namespace {

struct Item {
    fs::path from;     // in the bin directory
    std::string name;  // on the media and in the target
};

// The installers and what they need to run from disk 0 (bin name -> media name).
const std::vector<std::pair<std::string, std::string>> kInstallerFiles = {
    {"keshins", "QNINS"},       {"keshains", "QNAGINS"}, {"keshimg", "QNIMG"},
    {"cmd", "CMD.EXE"},         {"xcopy", "XCOPY.EXE"},  {"pkunzip2", "PKUNZIP2.EXE"},
    {"libhrx.so", "libhrx.so"}, {"UOB.MSG", "UOB.MSG"},  {"HRM001.MSG", "HRM001.MSG"}};
// Files of the bin directory that are not part of the product.
const std::set<std::string> kNotProduct = {"keshins", "keshains", "keshimg",     "cmd",
                                           "xcopy",   "pkunzip2", "qnnextstart", "qnmedia"};
// Product names that differ from the build's.
const std::map<std::string, std::string> kProductNames = {
    {"keshmain", "QNSERVER.EXE"}, {"zragent", "QNAGENT.EXE"}, {"qneditor", "QNEDITOR.EXE"}};
// The agent's files (bin names; those missing from the build are left out).
const std::vector<std::string> kAgentFiles = {"zragent",       "libzragdisc.so", "libzrtrace.so",
                                              "libZRERROR.so", "libZRUTIL.so",   "libZRDBCS.so",
                                              "libhrx.so",     "libhrxlan.so",   "libgthpsi32.so",
                                              "gthcapture",    "ZR.MSG",         "HRM001.MSG"};
// The move-at-boot component's files: outside the system, stand-ins on the media (the tool
// qnnextstart plays what the component does at the next start).
const std::vector<std::string> kComponentFiles = {"VEKTRQLK.SYS", "VEKTRQLK.EXE", "RBK.MSG",
                                                  "RBKH.MSG", "RBKLOG.MSG"};
const char* const kReadme =
    "QUILLON\r\n\r\nA problem-determination expert system for the LAN. The server side runs\r\n"
    "QNSERVER.EXE on a server machine; the agent side runs QNAGENT.EXE on each monitored\r\n"
    "machine. Remove the product with QNINS /UNINSTALL (server) or QNAGINS /UNINSTALL (agent).\r\n";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "qnmedia: %s\n", what.c_str());
    std::exit(1);
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write " + p.string());
}

std::string product_name(const std::string& bin_name) {
    auto it = kProductNames.find(bin_name);
    return it == kProductNames.end() ? bin_name : it->second;
}

// Writes a ZIP archive of `items`, plus `extra` (name -> bytes) entries made in memory.
void write_zip(const fs::path& archive, const std::vector<Item>& items,
               const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) fail("cannot create " + archive.string());
    for (const auto& it : items) {
        zip_source_t* src = zip_source_file(z, it.from.c_str(), 0, -1);
        const zip_int64_t at = src ? zip_file_add(z, it.name.c_str(), src, ZIP_FL_OVERWRITE) : -1;
        if (at < 0) {
            if (src) zip_source_free(src);
            fail("cannot add " + it.from.string() + ": " + zip_strerror(z));
        }
        // The fastest deflate: building the media stays quick, the archives still shrink.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 1);
        // The file's permissions go with it: a program stays a program when unpacked.
        std::error_code ec;
        const auto perms = static_cast<zip_uint32_t>(fs::status(it.from, ec).permissions());
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(at), 0, ZIP_OPSYS_UNIX,
                                         (0100000u | (perms & 0777)) << 16);
    }
    // In-memory entries: libzip reads the buffers at zip_close, so they must live until then.
    std::vector<std::string> keep;
    keep.reserve(extra.size());
    for (const auto& [name, bytes] : extra) {
        keep.push_back(bytes);
        zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            if (src) zip_source_free(src);
            fail("cannot add " + name + ": " + zip_strerror(z));
        }
    }
    if (zip_close(z) != 0) fail("cannot write " + archive.string() + ": " + zip_strerror(z));
}

std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    if (ec) fail("cannot read " + p.string());
    return n;
}

std::string lines(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + "\r\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path bin, out, cd;
    std::uint64_t disk_size = 16u << 20;
    std::uint64_t server_disks = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) fail("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--bin")
            bin = next();
        else if (a == "--out")
            out = next();
        else if (a == "--cd")
            cd = next();
        else if (a == "--disk-size")
            disk_size = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--server-disks")
            server_disks = std::strtoull(next().c_str(), nullptr, 10);
        else
            fail("unknown argument " + a +
                 " (usage: qnmedia --bin DIR --out DIR "
                 "[--disk-size BYTES | --server-disks N] [--cd DIR])");
    }
    if (bin.empty() || out.empty())
        fail("usage: qnmedia --bin DIR --out DIR [--disk-size BYTES] [--cd DIR]");
    if (disk_size == 0) fail("the disk size must be above 0");
    if (server_disks > 9) fail("at most nine server disks");

    // Disk 0's plain files.
    std::vector<Item> disk0;
    for (const auto& [from, name] : kInstallerFiles) {
        if (!fs::is_regular_file(bin / from)) fail("the build has no " + (bin / from).string());
        disk0.push_back({bin / from, name});
    }
    // The server's files, in name order.
    std::vector<Item> product;
    for (const auto& e : fs::directory_iterator(bin)) {
        const std::string n = e.path().filename().string();
        if (!e.is_regular_file() || kNotProduct.count(n) || n.rfind('.', 0) == 0) continue;
        product.push_back({e.path(), product_name(n)});
    }
    std::sort(product.begin(), product.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });
    // The agent's files.
    std::vector<Item> agent;
    std::vector<std::string> agent_names;
    for (const auto& n : kAgentFiles)
        if (fs::is_regular_file(bin / n)) {
            agent.push_back({bin / n, product_name(n)});
            agent_names.push_back(product_name(n));
        }
    agent_names.push_back("QNAGINS.LST");
    agent_names.push_back("README.TXT");
    agent_names.push_back("SYSLEVEL.QVD");

    // The server's files into archives of at most one disk each, or spread by size over the
    // disks asked for.
    std::vector<std::vector<Item>> archives;
    std::uint64_t total = 0;
    for (const auto& it : product) total += size_of(it.from);
    std::uint64_t filled = 0, before = 0;
    for (const auto& it : product) {
        const std::uint64_t n = size_of(it.from);
        const bool next_disk =
            server_disks
                ? archives.size() < server_disks && before >= total * archives.size() / server_disks
                : archives.empty() || (filled > 0 && filled + n > disk_size);
        if (archives.empty() || next_disk) {
            archives.emplace_back();
            filled = 0;
        }
        archives.back().push_back(it);
        filled += n;
        before += n;
    }
    if (server_disks && archives.size() != server_disks)
        fail("the build's files cannot fill " + std::to_string(server_disks) + " disks");
    const std::size_t disk_count = 1 + archives.size();
    if (disk_count > 10) fail("the set would need more than ten disks: give a larger --disk-size");

    fs::remove_all(out);
    std::vector<fs::path> disks;
    for (std::size_t d = 0; d < disk_count; ++d) {
        disks.push_back(out / ("DISK" + std::to_string(d)));
        fs::create_directories(disks.back());
        write_file(disks.back() / ".label", "QN DISK " + std::to_string(d) + "\n");
    }
    for (const auto& it : disk0) fs::copy_file(it.from, disks[0] / it.name);
    write_file(disks[0] / "SYSLEVEL.QVD",
               inst::BuildSyslevel({"5765QN001", "XR00000", "", "QUILLON", 1, 0, 0, 0}));
    write_zip(disks[0] / "QNAGT.ZIP", agent,
              {{"QNAGINS.LST", lines(agent_names)}, {"README.TXT", kReadme}});
    std::vector<std::pair<std::string, std::string>> component;
    for (const auto& f : kComponentFiles)
        component.push_back(
            {"LFDD/" + f, "QUILLON move-at-boot component stand-in: " + f + "\r\n"});
    for (std::size_t a = 0; a < archives.size(); ++a)
        write_zip(disks[a + 1] / ("QNSRV" + std::to_string(a + 1) + ".ZIP"), archives[a],
                  a == 0 ? component : std::vector<std::pair<std::string, std::string>>{});
    write_file(disks[0] / "README.TXT", kReadme);

    // What the server installation puts into the target: the plain files of every disk and the
    // contents of every archive; what the image holds: every file of every disk.
    std::vector<std::string> installed{"QNINS.LST",  "QNAGINS.LST",  "QNDISK.LST",
                                       "QNDISK.NUM", "SYSLEVEL.QVD", "README.TXT"};
    for (const auto& it : disk0) installed.push_back(it.name);
    for (const auto& it : agent) installed.push_back(it.name);
    for (const auto& it : product) installed.push_back(it.name);
    std::sort(installed.begin(), installed.end());
    installed.erase(std::unique(installed.begin(), installed.end()), installed.end());
    // The staging directory first, then its files: the uninstall removes directories from the
    // last listed back to the first, after the files.
    std::vector<std::string> server_list{"LFDD"};
    for (const auto& f : kComponentFiles) server_list.push_back("LFDD\\" + f);
    server_list.insert(server_list.end(), installed.begin(), installed.end());
    write_file(disks[0] / "QNINS.LST", lines(server_list));
    write_file(disks[0] / "QNAGINS.LST", lines(agent_names));

    std::vector<std::string> image_files;
    for (const auto& d : disks)
        for (const auto& e : fs::directory_iterator(d))
            if (e.path().filename() != ".label")
                image_files.push_back(e.path().filename().string());
    image_files.push_back("QNDISK.LST");
    image_files.push_back("QNDISK.NUM");
    std::sort(image_files.begin(), image_files.end());
    image_files.erase(std::unique(image_files.begin(), image_files.end()), image_files.end());
    write_file(disks[0] / "QNDISK.LST", lines(image_files));

    // QNDISK.NUM: the count, the image's size and the installed size in fixed fields; the
    // sizes count this file at its fixed length of 23 bytes.
    std::uint64_t image_size = 23, installed_size = 23;
    for (const auto& d : disks)
        for (const auto& e : fs::directory_iterator(d))
            if (e.path().filename() != ".label") image_size += size_of(e.path());
    for (const auto& name : installed) {
        if (name == "QNDISK.NUM") continue;
        const auto found = std::find_if(product.begin(), product.end(),
                                        [&](const Item& i) { return i.name == name; });
        if (found != product.end())
            installed_size += size_of(found->from);
        else if (fs::exists(disks[0] / name))
            installed_size += size_of(disks[0] / name);
        else
            for (const auto& it : agent)
                if (it.name == name) {
                    installed_size += size_of(it.from);
                    break;
                }
    }
    if (image_size > 99999999 || installed_size > 99999999)
        fail("the media are larger than QNDISK.NUM can say (99,999,999 bytes)");
    char num[32];
    std::snprintf(num, sizeof num, "%3zu %8llu %8llu\r\n", disk_count,
                  static_cast<unsigned long long>(image_size),
                  static_cast<unsigned long long>(installed_size));
    write_file(disks[0] / "QNDISK.NUM", num);

    if (!cd.empty()) {
        fs::remove_all(cd);
        fs::create_directories(cd);
        for (const auto& d : disks)
            for (const auto& e : fs::directory_iterator(d))
                if (e.path().filename() != ".label")
                    fs::copy_file(e.path(), cd / e.path().filename(),
                                  fs::copy_options::overwrite_existing);
    }
    std::printf("%zu disks in %s%s%s\n", disk_count, out.c_str(), cd.empty() ? "" : ", CD in ",
                cd.c_str());
    return 0;
}
