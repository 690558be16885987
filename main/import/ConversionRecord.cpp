#include "ConversionRecord.h"

#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"

#include <cstring>

namespace kestrava::importing {

namespace {

template <typename T>
T take(const std::vector<uint8_t>& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

} // namespace

std::vector<uint8_t> convertedRecordStart(const std::optional<std::string>& note) {
    const uint64_t length = note ? note->size() : 0;
    std::vector<uint8_t> out(10 + length);
    out[0] = uint8_t(RecordKind::converted);
    out[1] = note.has_value();
    std::memcpy(out.data() + 2, &length, 8);
    if (note) std::memcpy(out.data() + 10, note->data(), length);
    return out;
}

std::vector<uint8_t> refusedRecord(const std::string& sentence, std::optional<int> error) {
    const size_t at = error ? 5 : 1;
    std::vector<uint8_t> out(at + sentence.size());
    out[0] = uint8_t(error ? RecordKind::unreadable : RecordKind::refused);
    if (error) {
        const int32_t value = *error;
        std::memcpy(out.data() + 1, &value, 4);
    }
    std::memcpy(out.data() + at, sentence.data(), sentence.size());
    return out;
}

ModelImport::Converted readRecord(std::vector<uint8_t>&& record, const std::string& fileName) {
    const LibraryError damaged(fileName + " could not be converted: the converter's answer is damaged.");
    if (record.empty()) throw damaged;
    const auto kind = RecordKind(record[0]);
    if (kind == RecordKind::refused) throw LibraryError(std::string(record.begin() + 1, record.end()));
    if (kind == RecordKind::unreadable) {
        if (record.size() < 5) throw damaged;
        throw FileError(std::string(record.begin() + 5, record.end()), take<int32_t>(record, 1));
    }
    if (kind != RecordKind::converted || record.size() < 10) throw damaged;
    const uint64_t noteLength = take<uint64_t>(record, 2);
    if (noteLength > record.size() - 10) throw damaged;
    ModelImport::Converted converted;
    if (record[1]) converted.note = std::string(record.begin() + 10, record.begin() + 10 + ptrdiff_t(noteLength));
    record.erase(record.begin(), record.begin() + 10 + ptrdiff_t(noteLength));
    converted.glb = std::move(record);
    return converted;
}

} // namespace kestrava::importing
