// Fuzzes the readers of the engine's section files: the configuration (key-and-value form with
// comments), the knowledge base and the statistics (fact lines). The first byte of an input
// picks the section, the rest is the file's text, loaded on an in-memory file system as the
// engine loads it at start-up (the strict load, then the tolerant one when that fails).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/files.h"
#include "mem_files_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kSections[] = {"cfg", "kb", "stt"};
    const char* section = kSections[data[0] % 3];
    qn::fakes::MemFiles fs;
    qn::fakes::FakeMessages msgs;
    qn::Store store;
    qn::LogFiles files{qn::LogEnv{
        &fs, &msgs, [] { return hrx::DateTime{2026, 12, 21, 10, 0, 0, 0, 1}; }, [](int) {}}};
    qn::EngineLog log{store, files, &fs};
    log.send_err_msg = [](const std::string&) {};
    qn::SectionFiles sf{store, log, &fs};
    sf.on_output_level = [](std::int16_t) {};
    sf.on_log_path = [](const std::string&) {};
    fs.files[qn::fakes::MemFiles::key(qn::SectionFiles::file_of(section))] = {
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
        qf::Stamp{2026, 12, 21, 9, 0, 0}};
    sf.ld(section);
    (void)sf.log_path_();
    return 0;
}
