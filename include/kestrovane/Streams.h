// Seekable byte streams with a 64-bit position and size: the caller's documents and PDFs,
// and the memory behind the outgoing message buffer.
#pragma once

#include "Api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrovane {

// Any readable and/or writable byte source can take part in a conversion by deriving from
// TStream. A position past the end is allowed: reads there deliver nothing.
class KESTROVANE_API TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes at the position and advances it; returns how many were read.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes all count bytes at the position and advances it, or throws.
    virtual void Write(const void* buffer, std::size_t count) = 0;
    virtual std::int64_t GetPosition() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    virtual std::int64_t GetSize() const = 0;

    // Reads exactly count bytes or throws "Stream read error".
    void ReadBuffer(void* buffer, std::size_t count);
};

class KESTROVANE_API TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}
    explicit TMemoryStream(std::string_view bytes) : FBytes(bytes.begin(), bytes.end()) {}

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t GetPosition() const override { return FPosition; }
    void SetPosition(std::int64_t position) override;
    std::int64_t GetSize() const override { return static_cast<std::int64_t>(FBytes.size()); }

    // Size and position 0; the capacity is kept for the next message.
    void Clear();
    // Makes room for count bytes at the position and returns where they go; the caller fills them.
    std::uint8_t* Extend(std::size_t count);
    const std::uint8_t* Memory() const { return FBytes.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
    std::int64_t FPosition = 0;
};

class KESTROVANE_API TFileStream : public TStream {
public:
    enum class TMode { OpenRead, Create };
    // Create truncates an existing file. Failures raise EKestrovane naming the file and the cause.
    TFileStream(const std::string& fileName, TMode mode);
    // Adopts a descriptor that is open for reading or writing; the name goes into the errors.
    TFileStream(int handle, const std::string& fileName) : FHandle(handle), FFileName(fileName) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    void Write(const void* buffer, std::size_t count) override;
    std::int64_t GetPosition() const override { return FPosition; }
    void SetPosition(std::int64_t position) override;
    std::int64_t GetSize() const override;

private:
    int FHandle = -1;
    std::string FFileName;
    std::int64_t FPosition = 0;
};

}  // namespace kestrovane
