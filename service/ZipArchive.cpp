#include "ZipArchive.h"

#include <kestrovane/Errors.h>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <fstream>
#include <memory>
#include <sys/stat.h>

namespace kestrovane::service {

namespace {

struct TArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct TEntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

void WriteZip(const std::string& zipPath, const std::vector<std::pair<std::string, std::string>>& entries) {
    const std::unique_ptr<archive, TArchiveFree> zip(archive_write_new());
    const auto fail = [&](const std::string& what) {
        throw EKestrovane("Cannot write the ZIP file: " + what + ": " + (archive_error_string(zip.get()) ? archive_error_string(zip.get()) : "unknown error"));
    };
    if (archive_write_set_format_zip(zip.get()) != ARCHIVE_OK || archive_write_open_filename(zip.get(), zipPath.c_str()) != ARCHIVE_OK)
        fail("open");
    std::array<char, 64 << 10> buffer;
    for (const auto& [name, path] : entries) {
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file) throw EKestrovane("Cannot read file \"" + path + "\"");
        const std::streamsize size = file.tellg();
        file.seekg(0);
        const std::unique_ptr<archive_entry, TEntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_size(entry.get(), size);
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // Dated when the conversion wrote it; an entry without a date reads as 1980-01-01.
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) fail(name);
        while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0)
            if (archive_write_data(zip.get(), buffer.data(), static_cast<std::size_t>(file.gcount())) < 0) fail(name);
    }
    if (archive_write_close(zip.get()) != ARCHIVE_OK) fail("close");
}

}  // namespace kestrovane::service
