/*
 * Turns BasisLZ data into RGBA texels in two stages. Etc1sGlobal::decode unpacks the endpoint and
 * selector codebooks and four Huffman tables; decodeEtc1sSlice then finds one endpoint index and
 * one selector index per block, from neighbours, recent use or the stream, and writeBlock paints
 * the 4×4 texels. Slices only read the global object, while predictions, run counters and the
 * selector history start afresh for each slice. A false result can leave texels or codebook
 * entries already written.
 */
#include "ktx2/Etc1s.h"

#include <algorithm>

namespace kestrava::ktx2 {
namespace {

// ETC1 intensity modifiers per table, ordered by selector (most negative first).
constexpr int kModifiers[8][4] = {
    {-8, -2, 2, 8},     {-17, -5, 5, 17},   {-29, -9, 9, 29},     {-42, -13, 13, 42},
    {-60, -18, 18, 60}, {-80, -24, 24, 80}, {-106, -33, 33, 106}, {-183, -47, 47, 183},
};

// Which delta model codes a colour component depends on the component's previous value.
constexpr uint32_t kColorModel0PrevMax = 9;
constexpr uint32_t kColorModel1PrevMax = 21;

// Symbols 0 to 255 pack four 2-bit predictions, so 256 is the first value free to mean a repeat of
// the previous symbol.
constexpr uint32_t kEndpointPredRepeatSymbol = 4 * 4 * 4 * 4;
constexpr uint32_t kEndpointPredMinRepeat = 3;
constexpr uint32_t kEndpointPredCountVlcBits = 4;
constexpr uint32_t kSelectorHistoryRleThreshold = 3;
constexpr uint32_t kSelectorHistoryRleTotal = 64;
constexpr uint32_t kSelectorHistoryRleVlcBits = 7;
constexpr uint32_t kMaxSelectorHistory = 64;

// Each entry is stored as differences from the one before, so the codebook can only be decoded
// from its start. The four tables come before the grayscale flag in the stream and must be read in
// this order.
bool decodeEndpoints(uint32_t count, std::span<const uint8_t> data, std::vector<Etc1sEndpoint>& endpoints) {
    BitReader bits(data);
    auto model0 = readHuffmanTable(bits);
    auto model1 = readHuffmanTable(bits);
    auto model2 = readHuffmanTable(bits);
    auto intenModel = readHuffmanTable(bits);
    if (!model0 || !model1 || !model2 || !intenModel) return false;
    const bool grayscale = bits.bit() != 0;

    endpoints.resize(count);
    std::array<uint32_t, 3> prev = {16, 16, 16};
    uint32_t prevInten = 0;
    for (auto& e : endpoints) {
        prevInten = (prevInten + intenModel->decode(bits)) & 7;
        e.intensity = uint8_t(prevInten);
        for (uint32_t c = 0; c < (grayscale ? 1u : 3u); ++c) {
            const HuffmanTable& model = prev[c] <= kColorModel0PrevMax   ? *model0
                                        : prev[c] <= kColorModel1PrevMax ? *model1
                                                                         : *model2;
            // The sum wraps within 5 bits, which lets an unsigned symbol step downwards: 5 plus 30
            // gives 35, masked to 3, a step of −2. The model above has to be picked from the value
            // before this update.
            prev[c] = (prev[c] + model.decode(bits)) & 31;
            e.color5[c] = uint8_t(prev[c]);
        }
        // A grayscale codebook sends component 0 only, so the other two are copied from it.
        if (grayscale) e.color5[1] = e.color5[2] = e.color5[0];
        if (bits.failed()) return false;
    }
    return true;
}

bool decodeSelectors(uint32_t count, std::span<const uint8_t> data, std::vector<Etc1sSelector>& selectors) {
    BitReader bits(data);
    const bool global = bits.bit() != 0;
    const bool hybrid = bits.bit() != 0;
    const bool raw = bits.bit() != 0;
    if (global || hybrid) return false; // never written by any encoder; no global codebook exists to use
    selectors.resize(count);
    if (raw) {
        for (auto& s : selectors)
            for (auto& row : s) row = uint8_t(bits.bits(8));
        return !bits.failed();
    }
    auto deltaModel = readHuffmanTable(bits);
    if (!deltaModel) return false;
    Etc1sSelector prev{};
    for (uint32_t i = 0; i < count; ++i) {
        for (uint32_t row = 0; row < 4; ++row) {
            // Only the first entry is sent as plain bytes. Later symbols hold the bits that change
            // against the same row of the previous entry, so a symbol of 0 repeats that row.
            prev[row] = i == 0 ? uint8_t(bits.bits(8)) : uint8_t(prev[row] ^ deltaModel->decode(bits));
        }
        selectors[i] = prev;
        if (bits.failed()) return false;
    }
    return true;
}

// The decoder's approximate move-to-front list of recently used selectors.
class SelectorHistory {
public:
    explicit SelectorHistory(uint32_t size) : m_values(size, 0), m_rover(size / 2) {}

    uint32_t size() const { return uint32_t(m_values.size()); }
    uint32_t operator[](uint32_t i) const { return m_values[i]; }

    // Overwrites the upper half as a ring: with 64 slots the rover runs from 32 to 63 and returns
    // to 32, so values that use() moved into the lower half stay. The list must not be empty, as
    // there would be no slot to write.
    void add(uint32_t value) {
        m_values[m_rover++] = value;
        if (m_rover == m_values.size()) m_rover = uint32_t(m_values.size() / 2);
    }

    // Moves a value halfway to the front on each use: slot 40 swaps with 20, and a further use
    // swaps 20 with 10. Slot 0 is already the front.
    void use(uint32_t index) {
        if (index) std::swap(m_values[index / 2], m_values[index]);
    }

private:
    std::vector<uint32_t> m_values;
    uint32_t m_rover;
};

void writeBlock(const Etc1sEndpoint& e, const Etc1sSelector& s, uint32_t bx, uint32_t by, bool alphaSlice,
                uint8_t* rgba, uint32_t width, uint32_t height) {
    uint8_t colors[4][3];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < 3; ++c) {
            // Repeating the top bits fills the 8-bit range, so 31 becomes 255 and 16 becomes 132.
            // With modifier table 0, a base of 132 gives the four colours 124, 130, 134 and 140.
            const int base = (e.color5[c] << 3) | (e.color5[c] >> 2);
            colors[i][c] = uint8_t(std::clamp(base + kModifiers[e.intensity][i], 0, 255));
        }
    for (uint32_t y = 0; y < 4; ++y) {
        const uint32_t py = by * 4 + y;
        // Blocks on the bottom and right edges may reach past the image. At width 5, the second
        // block writes column 4 and skips the rest.
        if (py >= height) break;
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t px = bx * 4 + x;
            if (px >= width) break;
            const uint8_t* color = colors[(s[y] >> (2 * x)) & 3];
            uint8_t* out = rgba + (size_t(py) * width + px) * 4;
            if (alphaSlice) {
                // Only the alpha byte is touched, so colours written by an earlier colour slice
                // survive.
                out[3] = color[1];
            } else {
                out[0] = color[0];
                out[1] = color[1];
                out[2] = color[2];
            }
        }
    }
}

} // namespace

bool Etc1sGlobal::decode(uint32_t endpointCount, uint32_t selectorCount, std::span<const uint8_t> endpointData,
                         std::span<const uint8_t> selectorData, std::span<const uint8_t> tableData) {
    // The slice decoder starts from endpoint 0 and a history full of selector 0, so both codebooks
    // need at least one entry.
    if (endpointCount == 0 || selectorCount == 0) return false;
    if (!decodeEndpoints(endpointCount, endpointData, endpoints) ||
        !decodeSelectors(selectorCount, selectorData, selectors))
        return false;
    BitReader bits(tableData);
    auto predModel = readHuffmanTable(bits);
    auto deltaModel = readHuffmanTable(bits);
    auto selModel = readHuffmanTable(bits);
    auto rleModel = readHuffmanTable(bits);
    selectorHistorySize = bits.bits(13);
    if (!predModel || !deltaModel || !selModel || !rleModel || bits.failed() ||
        selectorHistorySize > kMaxSelectorHistory)
        return false;
    // The tables are moved in only after all four and the history size have been accepted; the
    // codebooks above are filled directly, even when a later check fails.
    endpointPredModel = std::move(*predModel);
    deltaEndpointModel = std::move(*deltaModel);
    selectorModel = std::move(*selModel);
    selectorHistoryRleModel = std::move(*rleModel);
    return true;
}

bool decodeEtc1sSlice(const Etc1sGlobal& g, std::span<const uint8_t> slice, uint32_t blocksX, uint32_t blocksY,
                      bool alphaSlice, uint8_t* rgba, uint32_t width, uint32_t height) {
    const uint32_t endpointCount = uint32_t(g.endpoints.size());
    const uint32_t selectorCount = uint32_t(g.selectors.size());
    // The selector alphabet has three ranges. With 100 selectors and 64 history slots, 0 to 99
    // name a selector, 100 to 163 a history slot, and 164 starts a run.
    const uint32_t rleSymbol = selectorCount + g.selectorHistorySize;

    struct BlockPred {
        uint32_t endpointIndex = 0;
        uint32_t predBits = 0;
    };
    // Two rows are enough because prediction looks back one row at most; they swap roles by the
    // parity of by. Both start at zero, so the first row sees endpoint 0 above it.
    std::vector<BlockPred> preds[2] = {std::vector<BlockPred>(blocksX), std::vector<BlockPred>(blocksX)};
    SelectorHistory history(g.selectorHistorySize);
    BitReader bits(slice);

    uint32_t curPredBits = 0, prevPredSymbol = 0, predRepeat = 0;
    uint32_t prevEndpoint = 0, selectorRle = 0;
    for (uint32_t by = 0; by < blocksY; ++by) {
        const uint32_t row = by & 1;
        for (uint32_t bx = 0; bx < blocksX; ++bx) {
            // One prediction symbol covers a 2×2 group: two bits per block, row by row.
            if ((bx & 1) == 0) {
                if (row == 0) {
                    if (predRepeat) {
                        --predRepeat;
                        curPredBits = prevPredSymbol;
                    } else {
                        curPredBits = g.endpointPredModel.decode(bits);
                        if (curPredBits == kEndpointPredRepeatSymbol) {
                            // The group being decoded is the first of the repeats, hence the −1: a
                            // stored count of 0 covers this group and two more.
                            predRepeat = bits.vlc(kEndpointPredCountVlcBits) + kEndpointPredMinRepeat - 1;
                            curPredBits = prevPredSymbol;
                        } else if (curPredBits > kEndpointPredRepeatSymbol) {
                            return false;
                        } else {
                            prevPredSymbol = curPredBits;
                        }
                    }
                    // The upper four bits wait here for the odd row below. Only predBits is
                    // replaced, because endpointIndex in the same entry still belongs to the row
                    // above and is about to be read. Symbol 0xE4 gives predictions 0 and 1 in this
                    // row, then 2 and 3 in the next.
                    preds[row ^ 1][bx].predBits = curPredBits >> 4;
                } else {
                    curPredBits = preds[row][bx].predBits;
                }
            }

            const uint32_t pred = curPredBits & 3;
            curPredBits >>= 2;
            uint32_t endpoint = 0;
            switch (pred) {
            case 0:
                // prevEndpoint is not reset between rows, so at bx 0 this is the last block of the
                // previous row.
                endpoint = prevEndpoint;
                break; // left
            case 1:
                endpoint = preds[row ^ 1][bx].endpointIndex;
                break; // above
            case 2:    // above left
                if (bx == 0) return false;
                endpoint = preds[row ^ 1][bx - 1].endpointIndex;
                break;
            default:
                endpoint = prevEndpoint + g.deltaEndpointModel.decode(bits);
                // One subtraction wraps the index: with 100 endpoints, 90 plus a delta of 20 gives
                // 10. A delta too large for that is refused by the check below.
                if (endpoint >= endpointCount) endpoint -= endpointCount;
                break;
            }
            if (endpoint >= endpointCount) return false;
            preds[row][bx].endpointIndex = endpoint;
            prevEndpoint = endpoint;

            uint32_t symbol = 0;
            if (selectorRle > 0) {
                --selectorRle;
                // Blocks in a run take history slot 0, which this symbol selects in the code
                // below.
                symbol = selectorCount;
            } else {
                symbol = g.selectorModel.decode(bits);
                if (symbol == rleSymbol) {
                    const uint32_t run = g.selectorHistoryRleModel.decode(bits);
                    // Run symbols below 63 state the length directly, so 5 means 8 blocks; 63 says
                    // that a variable-length count follows. The current block uses up one of the
                    // run, hence the decrement.
                    selectorRle = run == kSelectorHistoryRleTotal - 1
                                      ? bits.vlc(kSelectorHistoryRleVlcBits) + kSelectorHistoryRleThreshold
                                      : run + kSelectorHistoryRleThreshold;
                    --selectorRle;
                    symbol = selectorCount;
                }
            }
            uint32_t selector = 0;
            if (symbol >= selectorCount) {
                const uint32_t h = symbol - selectorCount;
                // Also refuses symbols beyond the run symbol, and a history or run reference when
                // the history has no slots.
                if (h >= history.size()) return false;
                selector = history[h];
                history.use(h);
            } else {
                selector = symbol;
                if (history.size()) history.add(selector);
            }
            // After the stream ends the reader yields zero bits, which could still decode as valid
            // symbols, so the failure flag is checked before each block is painted.
            if (bits.failed() || selector >= selectorCount) return false;
            writeBlock(g.endpoints[endpoint], g.selectors[selector], bx, by, alphaSlice, rgba, width, height);
        }
    }
    return true;
}

} // namespace kestrava::ktx2
