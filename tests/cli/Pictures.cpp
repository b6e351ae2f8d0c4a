#include "Pictures.h"

#include "Background.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <sstream>

using kestrovane::harness::RunProcess;
using kestrovane::harness::TProcessResult;

namespace kestrovane::test {

void WriteSecretPicture(const std::string& fileName) {
    const TProcessResult made = RunProcess({KPython, "-c",
                                            "import struct, sys, zlib\n"
                                            "side = int(sys.argv[2])\n"
                                            "def chunk(kind, data):\n"
                                            "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
                                            "rows = b''.join(b'\\0' + b'\\xff\\0\\0' * side for _ in range(side))\n"
                                            "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0))"
                                            " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\n",
                                            fileName, std::to_string(KSecretSide)});
    ASSERT_EQ(made.ExitCode, 0) << made.Errors;
}

std::vector<TPicture> PdfPictures(const std::string& pdf) {
    const TProcessResult listed = RunProcess({"pdfimages", "-list", pdf});
    std::istringstream lines(listed.Output);
    std::vector<TPicture> pictures;
    std::string line;
    for (int heading = 0; heading < 2 && std::getline(lines, line); ++heading) {}
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string page, number, type;
        TPicture picture;
        if (fields >> page >> number >> type >> picture.Width >> picture.Height) pictures.push_back(picture);
    }
    return pictures;
}

}  // namespace kestrovane::test
