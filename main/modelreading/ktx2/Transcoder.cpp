/*
 * Turns one KTX2 file into RGBA8 images, working on views into the caller's bytes. Parsing comes
 * first, then a start step that prepares either the ETC1S global data or an inflated level 0;
 * until that step succeeds, every level query and transcode is refused. An image is addressed by
 * level, layer and face, and its bytes are found and range-checked anew on each request.
 * Transcoding repeats the level query first, so the block loops can rely on its bounds.
 */
#include "ktx2/Transcoder.h"

#include "ktx2/ByteReader.h"
#include "ktx2/Uastc.h"

#include <zstd.h>

#include <algorithm>

namespace kestrava::ktx2 {
namespace {

constexpr size_t kGlobalHeaderSize = 20;
constexpr size_t kImageDescSize = 20;
constexpr size_t kUastcBlockSize = 16;
constexpr uint32_t kImageFlagPFrame = 2;
// More images than any real file holds; keeps the size arithmetic far from overflow.
constexpr uint64_t kMaxImagesPerLevel = 1u << 16;

// Subtracting after the first test avoids the wrap that offset + length could suffer. With size
// 100 and offset 90, a length of 10 passes and 11 fails; an empty range at the very end passes.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

} // namespace

// Until this runs, the mode table is all zeros and every UASTC block would be read as mode 0.
void initialiseTranscoderTables() { initialiseUastcTables(); }

bool Transcoder::init(std::span<const uint8_t> file) {
    auto container = parseContainer(file);
    if (!container) return false;
    m_file = file;
    m_container = std::move(*container);
    return true;
}

bool Transcoder::isHdr() const { return isHdrModel(m_container.colorModel, m_container.vkFormat); }

bool Transcoder::startTranscoding() {
    // The image count is bounded here because both branches below multiply by it.
    if (isHdr() || m_container.imagesPerLevel() == 0 || m_container.imagesPerLevel() > kMaxImagesPerLevel) return false;
    if (m_container.colorModel == uint8_t(ColorModel::etc1s)) {
        if (!decodeEtc1sGlobalData()) return false;
    } else if (m_container.scheme == Supercompression::zstd) {
        if (!inflateLevel0()) return false;
    }
    m_started = true;
    return true;
}

bool Transcoder::decodeEtc1sGlobalData() {
    const auto sgd = m_container.globalData;
    ByteReader r(sgd);
    const uint16_t endpointCount = r.u16();
    const uint16_t selectorCount = r.u16();
    const uint64_t endpointsLength = r.u32();
    const uint64_t selectorsLength = r.u32();
    const uint64_t tablesLength = r.u32();
    const uint64_t extendedLength = r.u32();
    const uint64_t imageCount = m_container.levels.size() * m_container.imagesPerLevel();
    // One descriptor per image of every level follows the header: 3 levels of 6 faces give 18
    // descriptors, ending at 20 + 18 * 20 = 380.
    const uint64_t descsEnd = kGlobalHeaderSize + imageCount * kImageDescSize;
    // The lengths are summed in 64 bits so that large 32-bit values cannot wrap. The subspans
    // below depend on this check. The extended part counts towards the size but is not decoded.
    if (r.failed() || descsEnd + endpointsLength + selectorsLength + tablesLength + extendedLength > sgd.size())
        return false;
    m_imageDescs.clear();
    for (uint64_t i = 0; i < imageCount; ++i)
        m_imageDescs.push_back(sgd.subspan(kGlobalHeaderSize + i * kImageDescSize, kImageDescSize));
    const auto endpoints = sgd.subspan(descsEnd, endpointsLength);
    const auto selectors = sgd.subspan(descsEnd + endpointsLength, selectorsLength);
    const auto tables = sgd.subspan(descsEnd + endpointsLength + selectorsLength, tablesLength);
    return m_etc1s.decode(endpointCount, selectorCount, endpoints, selectors, tables);
}

bool Transcoder::inflateLevel0() {
    // A missing level 0 is not a Zstandard fault; it is reported when the level is asked for.
    const LevelIndexEntry& level = m_container.levels[0];
    // Returning true leaves m_level0Inflated unset, so levelData(0) is empty and levelInfo refuses
    // the level.
    if (level.byteLength == 0 || !inside(level.byteOffset, level.byteLength, m_file.size())) return true;
    const LevelInfo info = levelDimensions(0);
    const uint64_t expected = uint64_t(info.blocksX) * info.blocksY * kUastcBlockSize * m_container.imagesPerLevel();
    // Both declared sizes must be the one the dimensions give before we allocate it.
    const uint8_t* frame = m_file.data() + level.byteOffset;
    const unsigned long long frameSize = ZSTD_getFrameContentSize(frame, level.byteLength);
    // A frame may omit its content size; the decompressor is then still limited by the buffer, and
    // the byte count is compared afterwards.
    if (level.uncompressedByteLength != expected || (frameSize != ZSTD_CONTENTSIZE_UNKNOWN && frameSize != expected))
        return false;
    m_level0.resize(expected);
    const size_t got = ZSTD_decompress(m_level0.data(), m_level0.size(), frame, level.byteLength);
    if (ZSTD_isError(got) || got != expected) return false;
    m_level0Inflated = true;
    return true;
}

// Empty means the level cannot be served. Under Zstandard that covers every level but 0, since no
// other is inflated.
std::span<const uint8_t> Transcoder::levelData(uint32_t level) const {
    if (level >= m_container.levels.size()) return {};
    const LevelIndexEntry& entry = m_container.levels[level];
    if (entry.byteLength == 0 || !inside(entry.byteOffset, entry.byteLength, m_file.size())) return {};
    if (m_container.scheme == Supercompression::zstd)
        return level == 0 && m_level0Inflated ? std::span<const uint8_t>(m_level0) : std::span<const uint8_t>();
    return m_file.subspan(size_t(entry.byteOffset), size_t(entry.byteLength));
}

std::optional<Transcoder::Etc1sImage> Transcoder::etc1sImage(uint32_t level, uint64_t imageInLevel) const {
    // Descriptors run level by level: with 6 images per level, image 1 of level 2 is number 13.
    const uint64_t index = level * m_container.imagesPerLevel() + imageInLevel;
    const auto data = levelData(level);
    if (index >= m_imageDescs.size() || data.empty()) return std::nullopt;
    ByteReader r(m_imageDescs[index]);
    const uint32_t flags = r.u32();
    const uint32_t rgbOffset = r.u32(), rgbLength = r.u32();
    const uint32_t alphaOffset = r.u32(), alphaLength = r.u32();
    // Slice offsets count from the start of the level's data, not of the file. An alpha slice is
    // mandatory once the container declares alpha.
    if (r.failed() || (flags & kImageFlagPFrame) || rgbLength == 0 || !inside(rgbOffset, rgbLength, data.size()) ||
        !inside(alphaOffset, alphaLength, data.size()) || (m_container.hasAlpha && alphaLength == 0))
        return std::nullopt;
    Etc1sImage image;
    image.rgb = data.subspan(rgbOffset, rgbLength);
    if (m_container.hasAlpha) image.alpha = data.subspan(alphaOffset, alphaLength);
    return image;
}

LevelInfo Transcoder::levelDimensions(uint32_t level) const {
    LevelInfo info;
    // Small mips stop at one pixel, and partial blocks round up: width 5 gives 2 blocks at level
    // 0, while at level 3 it is 1 pixel in 1 block.
    info.width = std::max(m_container.pixelWidth >> level, 1u);
    info.height = std::max(m_container.pixelHeight >> level, 1u);
    info.blocksX = (info.width + 3) / 4;
    info.blocksY = (info.height + 3) / 4;
    return info;
}

std::optional<LevelInfo> Transcoder::levelInfo(uint32_t level, uint32_t layer, uint32_t face) const {
    const uint32_t layers = std::max(m_container.layerCount, 1u);
    if (!m_started || level >= m_container.levels.size() || layer >= layers || face >= m_container.faceCount)
        return std::nullopt;
    const LevelInfo info = levelDimensions(level);

    // Faces vary fastest: layer 2, face 3 of a cube map array is image 15.
    const uint64_t imageInLevel = uint64_t(layer) * m_container.faceCount + face;
    if (m_container.colorModel == uint8_t(ColorModel::etc1s)) {
        if (!etc1sImage(level, imageInLevel)) return std::nullopt;
    } else {
        const uint64_t imageSize = uint64_t(info.blocksX) * info.blocksY * kUastcBlockSize;
        // The data must reach the end of this image, so with 96-byte images, image 1 needs 192
        // bytes. transcodeRgba32 reads blocks without checking again.
        if (levelData(level).size() < imageSize * (imageInLevel + 1)) return std::nullopt;
    }
    return info;
}

bool Transcoder::transcodeRgba32(uint32_t level, uint32_t layer, uint32_t face, uint8_t* rgba, uint32_t width,
                                 uint32_t height) const {
    const auto info = levelInfo(level, layer, face);
    // The caller's size must match the level exactly, because `width` is also the row stride of
    // the output.
    if (!info || info->width != width || info->height != height) return false;
    const uint64_t imageInLevel = uint64_t(layer) * m_container.faceCount + face;

    if (m_container.colorModel == uint8_t(ColorModel::etc1s)) {
        const auto image = etc1sImage(level, imageInLevel);
        if (!image) return false;
        if (!m_container.hasAlpha)
            for (size_t i = 0; i < size_t(width) * height; ++i) rgba[i * 4 + 3] = 255;
        // Colour and alpha are separate slices decoded into the same pixels, alpha only after
        // colour succeeds.
        return decodeEtc1sSlice(m_etc1s, image->rgb, info->blocksX, info->blocksY, false, rgba, width, height) &&
               (!m_container.hasAlpha ||
                decodeEtc1sSlice(m_etc1s, image->alpha, info->blocksX, info->blocksY, true, rgba, width, height));
    }

    const size_t blockCount = size_t(info->blocksX) * info->blocksY;
    const uint8_t* blocks = levelData(level).data() + blockCount * kUastcBlockSize * imageInLevel;
    for (uint32_t by = 0; by < info->blocksY; ++by)
        for (uint32_t bx = 0; bx < info->blocksX; ++bx) {
            uint8_t texels[16][4];
            // A bad block stops the image, leaving the blocks already written in `rgba`.
            if (!decodeUastcBlock(blocks + (size_t(by) * info->blocksX + bx) * kUastcBlockSize, texels)) return false;
            // Edge blocks are clipped to the image: at width 10, the third block covers columns 8
            // to 11 but writes only 8 and 9.
            for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y)
                for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x) {
                    uint8_t* out = rgba + (size_t(by * 4 + y) * width + bx * 4 + x) * 4;
                    std::copy_n(texels[y * 4 + x], 4, out);
                }
        }
    return true;
}

} // namespace kestrava::ktx2
