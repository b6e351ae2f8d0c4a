#include <kestrovane/Errors.h>
#include <kestrovane/PageImages.h>

#include "platform/TemporaryFolder.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace kestrovane {

namespace {

// poppler encodes images into files only: one private file, removed with its owner.
class TScratchFile {
public:
    TScratchFile() : FName(TemporaryDirectory() + "/kestrovane-page-XXXXXX") {
        const int handle = ::mkstemp(FName.data());
        if (handle < 0) throw EKestrovane("Cannot create a temporary file: " + std::string(std::strerror(errno)));
        ::close(handle);
    }
    ~TScratchFile() { ::unlink(FName.c_str()); }
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;

    const std::string& Name() const { return FName; }
    std::string Content() const {
        std::ifstream file(FName, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::string FName;
};

}  // namespace

std::vector<std::string> RenderPdfPages(std::string_view pdf, TImageFormat format, int dpi) {
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    if (!document || document->is_locked()) throw EKestrovane("not a PDF that can be rendered");
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    const char* encoding = format == TImageFormat::Png ? "png" : "jpeg";
    std::vector<std::string> images;
    TScratchFile scratch;
    for (int index = 0; index < document->pages(); ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        const poppler::image image = page ? renderer.render_page(page.get(), dpi, dpi) : poppler::image();
        if (!image.is_valid() || !image.save(scratch.Name(), encoding, dpi))
            throw EKestrovane("cannot render page " + std::to_string(index + 1) + " of the PDF");
        images.push_back(scratch.Content());
    }
    return images;
}

}  // namespace kestrovane
