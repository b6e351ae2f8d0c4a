// A file that appears under its name whole or not at all.
#pragma once

#include <kestrovane/Streams.h>

#include <filesystem>
#include <memory>

namespace kestrovane {

// Written under a hidden free name in the target's folder (".report.pdf.k3v9q2"), so that the
// rename that puts it in place stays on one file system; removed unless committed.
class TAtomicFile {
public:
    // Raises TErrorCode::OutputError when the folder cannot take a new file.
    explicit TAtomicFile(const std::filesystem::path& target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    TStream& Stream() { return *FStream; }
    // Puts the file in place of the target, replacing what was there.
    void Commit();

private:
    std::filesystem::path FTarget;
    std::filesystem::path FTemporary;  // empty once committed
    std::unique_ptr<TFileStream> FStream;
    int FHandle = -1;  // the stream's, for its flush to the disk
};

}  // namespace kestrovane
