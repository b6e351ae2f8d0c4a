// A multipart form as the multipart reader hands it over, piece by piece: its fields kept
// as text (small), its files written as they come to files of the request's folder, under
// names of the service's own.
#pragma once

#include "UploadFolder.h"

#include "platform/Descriptor.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrovane::service {

struct TUploadedFile {
    std::string Field;
    std::string ClientName;  // SafeClientName of what the client sent
    std::string Path;
    std::uint64_t Size = 0;
};

class TForm {
public:
    explicit TForm(const TUploadFolder& folder) : FFolder(folder) {}

    // A piece of a field (fileName null) or of a file, at offset within its part; a new part
    // starts at offset 0. Raises EHttpError 400 for a field too long or too many parts.
    void Receive(const char* key, const char* fileName, const char* data, std::uint64_t offset, std::size_t size);

    const std::vector<std::pair<std::string, std::string>>& Fields() const { return FFields; }
    const std::vector<TUploadedFile>& Files() const { return FFiles; }

private:
    const TUploadFolder& FFolder;
    std::vector<std::pair<std::string, std::string>> FFields;
    std::vector<TUploadedFile> FFiles;
    TDescriptor FCurrent;  // the file being written
    bool FInFile = false;
};

}  // namespace kestrovane::service
