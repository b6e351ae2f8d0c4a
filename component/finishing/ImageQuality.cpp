// Lossless images re-encoded as JPEG with QPDF's own encoder (libjpeg underneath). Only what JPEG
// keeps faithfully is touched: 8-bit RGB or grey without a mask, decode array or filters QPDF
// cannot undo; and an image keeps its old stream unless the JPEG is smaller.
#include "PageEdits.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <jpeglib.h>

#include <set>

namespace kestrovane::finishing {

namespace {

class TQuality : public Pl_DCT::CompressConfig {
public:
    explicit TQuality(int quality) : FQuality(quality) {}
    void apply(jpeg_compress_struct* settings) override { jpeg_set_quality(settings, FQuality, TRUE); }

private:
    int FQuality;
};

// Smaller images cost more in the JPEG's own tables than they save.
constexpr long long KSmallestImage = 64 * 64;

void Recompress(QPDFObjectHandle image, TQuality& quality) {
    QPDFObjectHandle dictionary = image.getDict();
    QPDFObjectHandle space = dictionary.getKey("/ColorSpace");
    const bool rgb = space.isNameAndEquals("/DeviceRGB");
    if (!(rgb || space.isNameAndEquals("/DeviceGray")) || !dictionary.getKey("/BitsPerComponent").isInteger() ||
        dictionary.getKey("/BitsPerComponent").getIntValue() != 8 || dictionary.hasKey("/SMask") ||
        dictionary.hasKey("/Mask") || dictionary.hasKey("/Decode") || (dictionary.getKey("/ImageMask").isBool() && dictionary.getKey("/ImageMask").getBoolValue()))
        return;
    QPDFObjectHandle width = dictionary.getKey("/Width");
    QPDFObjectHandle height = dictionary.getKey("/Height");
    if (!width.isInteger() || !height.isInteger() || width.getIntValue() <= 0 || height.getIntValue() <= 0 ||
        width.getIntValue() * height.getIntValue() < KSmallestImage || width.getIntValue() > 65500 ||
        height.getIntValue() > 65500)
        return;
    // A stream already lossy (DCT, JPX, JBIG2) or in filters QPDF does not decode stays as it is.
    std::shared_ptr<Buffer> pixels;
    try {
        pixels = image.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
        return;
    }
    const int components = rgb ? 3 : 1;
    if (pixels->getSize() != static_cast<std::size_t>(width.getIntValue() * height.getIntValue() * components)) return;
    Pl_Buffer jpeg("jpeg");
    Pl_DCT encoder("jpeg", &jpeg, static_cast<JDIMENSION>(width.getIntValue()), static_cast<JDIMENSION>(height.getIntValue()),
                   components, rgb ? JCS_RGB : JCS_GRAYSCALE, &quality);
    encoder.write(pixels->getBuffer(), pixels->getSize());
    encoder.finish();
    std::shared_ptr<Buffer> encoded = jpeg.getBufferSharedPointer();
    if (encoded->getSize() >= image.getRawStreamData()->getSize()) return;
    image.replaceStreamData(encoded, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
}

}  // namespace

void RecompressImages(QPDF& document, int quality) {
    TQuality settings(quality);
    std::set<QPDFObjGen> done;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(document).getAllPages())
        page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
            if (done.insert(image.getObjGen()).second) Recompress(image, settings);
        });
}

}  // namespace kestrovane::finishing
