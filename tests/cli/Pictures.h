// A picture of the user's that hostile documents name, and the pictures that reached a PDF.
#pragma once

#include <string>
#include <vector>

namespace kestrovane::test {

inline constexpr int KSecretSide = 40;

struct TPicture {
    int Width = 0;
    int Height = 0;
};

// A PNG of KSecretSide pixels.
void WriteSecretPicture(const std::string& fileName);

// The pictures in a PDF, as pdfimages lists them.
std::vector<TPicture> PdfPictures(const std::string& pdf);

}  // namespace kestrovane::test
