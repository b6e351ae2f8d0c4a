#include "HttpCanary.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace kestrovane::test {

namespace {

void AppendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void AppendChunk(std::string& png, const std::string& type, const std::string& data) {
    AppendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    AppendBigEndian(png, static_cast<std::uint32_t>(
                             ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A green square, KPictureSide pixels wide, so that a PDF shows which picture it holds.
std::string Picture() {
    const int side = THttpCanary::KPictureSide;
    std::string header;
    AppendBigEndian(header, side);
    AppendBigEndian(header, side);
    header += std::string{8, 2, 0, 0, 0};  // 8 bits, RGB, no interlace
    std::string rows;
    for (int row = 0; row < side; ++row) {
        rows.push_back(0);  // no filter
        for (int column = 0; column < side; ++column) rows += std::string{0, '\xC0', 0};
    }
    std::string packed(::compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    ::compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
               static_cast<uLong>(rows.size()));
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", "");
    return png;
}

}  // namespace

THttpCanary::THttpCanary() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(FListener, 16) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the canary cannot listen");
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
}

THttpCanary::~THttpCanary() {
    FStopping = true;
    FThread.join();
    ::close(FListener);
}

std::string THttpCanary::Url() const { return "http://127.0.0.1:" + std::to_string(FPort); }

std::vector<std::string> THttpCanary::Requests() const {
    const std::lock_guard<std::mutex> hold(FLock);
    return FRequests;
}

void THttpCanary::Serve() {
    const std::string picture = Picture();
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                               std::to_string(picture.size()) + "\r\nConnection: close\r\n\r\n" + picture;
    while (!FStopping) {
        pollfd incoming{FListener, POLLIN, 0};
        if (::poll(&incoming, 1, 100) <= 0) continue;
        const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string head;
        char piece[1024];
        for (pollfd readable{client, POLLIN, 0};
             head.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 2000) > 0;) {
            const ssize_t got = ::read(client, piece, sizeof piece);
            if (got <= 0) break;
            head.append(piece, static_cast<std::size_t>(got));
        }
        {
            const std::lock_guard<std::mutex> hold(FLock);
            FRequests.push_back(head.substr(0, head.find("\r\n")));
        }
        (void)!::write(client, answer.data(), answer.size());
        ::close(client);
    }
}

}  // namespace kestrovane::test
