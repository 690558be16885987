#include "output/FlattenOverWhite.h"

#include "image/ImageDecode.h"
#include "image/PNGEncode.h"
#include "kestrava/core/ReadFile.h"
#include "renderer/FinalRender.h"
#include "renderer/RenderError.h"

namespace kestrava {

void flattenOverWhite(const std::filesystem::path& png) {
    const std::string name = png.filename().string();
    DecodedImage image;
    try {
        // The largest picture the render dialog makes is well under this.
        image = decodeImage(readRegularFile(png, uint64_t(1) << 30));
    } catch (const std::exception&) {
        throw RenderError("could not read " + name);
    }
    flattenOverWhite(image.rgba);
    writePNG(image.rgba, image.width, image.height, false, png.string());
}

} // namespace kestrava
