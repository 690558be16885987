/*
 * Mixes channels of up to four textures into one PNG. image() looks the recipe up first, then
 * fetches each source through decoded(), which keeps a few decoded textures and remembers
 * failures. lookup() turns a channel's arithmetic into a table of 256 bytes, so the loop over the
 * texels only reads tables for its sources. A finished PNG goes to the end of images, with its
 * flag at the same place in m_opaque, and that shared index is the result.
 */
#include "MaterialImages.h"

#include "image/PNGEncode.h"
#include "image/TGADecode.h"
#include "modelreading/TextureFile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

namespace kestrava::importing {

namespace {

// Decoded textures kept at once: a recipe has at most four sources, and one texture usually
// serves a few materials in a row.
constexpr size_t kKeptDecoded = 4;

// The sRGB curve is straight near black and a power above it; 0.5 linear is written as about
// 0.735.
float fromSRGB(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float toSRGB(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f; }

uint8_t toByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

// What each source byte becomes in one channel of the image.
std::array<uint8_t, 256> lookup(const ChannelRecipe& c, bool sRGBOut) {
    std::array<uint8_t, 256> out{};
    for (int b = 0; b < 256; ++b) {
        // Unchanged channels keep their exact bytes, with no rounding on the way through floats.
        // Otherwise an sRGB 255 at scale 0.5 becomes 0.5 linear, written as 188 when sRGBOut is
        // set and as 128 when it is not.
        if (c.scale == 1 && c.bias == 0 && c.sRGB == sRGBOut) {
            out[size_t(b)] = uint8_t(b);
            continue;
        }
        float v = float(b) / 255;
        if (c.sRGB) v = fromSRGB(v);
        v = v * c.scale + c.bias;
        if (sRGBOut) v = toSRGB(std::clamp(v, 0.0f, 1.0f));
        out[size_t(b)] = toByte(v);
    }
    return out;
}

// TGA files carry no signature; their name tells them.
bool isTGA(const std::string& name) {
    std::string e = name.size() >= 4 ? name.substr(name.size() - 4) : name;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".tga";
}

int glWrap(SourceTexture::Wrap wrap) {
    switch (wrap) {
    case SourceTexture::Wrap::clamp:
        return 33071;
    case SourceTexture::Wrap::mirror:
        return 33648;
    case SourceTexture::Wrap::repeat:
        break;
    }
    return 10497;
}

} // namespace

struct MaterialImages::Decoded {
    DecodedImage image;
};

// The index must be in range, which image() checks. Null means the texture failed, now or earlier;
// any other pointer lasts only while the cache holds the texture.
const MaterialImages::Decoded* MaterialImages::decoded(int texture) {
    if (const auto found = m_decoded.find(texture); found != m_decoded.end()) return found->second.get();
    const SourceTexture& t = m_model.textures[size_t(texture)];
    std::shared_ptr<Decoded> d;
    std::string fault;
    try {
        const std::optional<std::vector<uint8_t>> file = t.read ? t.read() : std::nullopt;
        if (file) {
            d = std::make_shared<Decoded>();
            if (isTGA(t.name)) {
                std::optional<DecodedImage> tga = decodeTGA(*file);
                if (!tga) throw std::runtime_error("not a TGA image");
                d->image = std::move(*tga);
            } else {
                d->image = decodeTextureFile(*file);
            }
        } else {
            fault = "could not be read";
        }
    } catch (const std::bad_alloc&) {
        throw; // memory running out is no fault of the texture's
    } catch (const std::exception&) {
        // d was made before decoding began, so it would still hold an empty image here; clearing
        // it leads to the note below.
        d.reset();
        fault = "is not an image this program reads";
    }
    if (!d) {
        const std::string name = t.name.empty() ? "a texture" : "the texture " + t.name;
        const std::string text = m_fileName + ": " + name + " " + fault + ", so it was left out.";
        if (std::find(m_notes.begin(), m_notes.end(), text) == m_notes.end()) m_notes.push_back(text);
        m_decoded[texture] = nullptr; // a failure is kept, so it is reported once
        return nullptr;
    }
    // Only successes are listed, so failures take no slot. The order is that of decoding, not of
    // use: after textures 1, 2, 3 and 4, a fifth pushes out 1 even if 1 was just used.
    m_recent.push_back(texture);
    if (m_recent.size() > kKeptDecoded) {
        m_decoded.erase(m_recent.front());
        m_recent.erase(m_recent.begin());
    }
    return (m_decoded[texture] = std::move(d)).get();
}

std::optional<int> MaterialImages::image(const ImageRecipe& recipe) {
    if (const auto found = m_byRecipe.find(recipe); found != m_byRecipe.end()) return found->second;
    // The empty entry goes in first, so each early return below leaves a remembered "none". The
    // reference stays good because a std::map does not move its entries.
    std::optional<int>& index = m_byRecipe[recipe];

    // Sources are held here, so the cache may drop them while they are in use.
    std::array<std::shared_ptr<const Decoded>, 4> sources;
    std::optional<int> first;
    int width = 0, height = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int texture = recipe.channels[k].texture;
        if (texture < 0 || size_t(texture) >= m_model.textures.size()) continue;
        if (!decoded(texture)) return index;
        // Taken from the map rather than from decoded()'s plain pointer, to share ownership.
        sources[k] = m_decoded[texture];
        if (!first) first = texture;
        // Each side takes its own maximum: 512x256 with 256x1024 makes 512x1024.
        width = std::max(width, sources[k]->image.width);
        height = std::max(height, sources[k]->image.height);
    }
    // A recipe of constants alone gives no image, since there is no source to take a size from.
    if (!first || width <= 0 || height <= 0) return index;

    std::array<std::array<uint8_t, 256>, 4> tables;
    // Alpha stays linear even when the colours are sRGB-encoded.
    for (size_t k = 0; k < 4; ++k) tables[k] = lookup(recipe.channels[k], recipe.sRGB && k < 3);
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    bool opaque = true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* out = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
            for (size_t k = 0; k < 4; ++k) {
                const ChannelRecipe& c = recipe.channels[k];
                if (!sources[k]) {
                    const float v = k < 3 && recipe.sRGB ? toSRGB(std::clamp(c.constant, 0.0f, 1.0f)) : c.constant;
                    out[k] = toByte(v);
                } else {
                    // Nearest texel where the sources differ in size.
                    const DecodedImage& s = sources[k]->image;
                    // The division rounds down, so the result stays below s.width: 2 texels spread
                    // over 4 give 0, 0, 1, 1.
                    const size_t sx = size_t(x) * size_t(s.width) / size_t(width);
                    const size_t sy = size_t(y) * size_t(s.height) / size_t(height);
                    out[k] = tables[k][s.rgba[(sy * size_t(s.width) + sx) * 4 + size_t(std::clamp(c.channel, 0, 3))]];
                }
            }
            opaque = opaque && out[3] == 255;
        }
    try {
        const SourceTexture& t = m_model.textures[size_t(*first)];
        // The wrap modes come from the first channel that has a source; those of the other sources
        // are not used.
        images.push_back({encodePNG(rgba, width, height, !opaque), "image/png", glWrap(t.wrapS), glWrap(t.wrapT)});
        m_opaque.push_back(opaque);
        index = int(images.size() - 1);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {}
    return index;
}

} // namespace kestrava::importing
