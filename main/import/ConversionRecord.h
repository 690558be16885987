// What the helper program kestrava-model-convert answers on its standard output, and reading it
// back in the program: the converted model (its GLB bytes and note) or the error that refused the
// file, thrown again in the program as the same kind of error with the same sentence.
#pragma once

#include "import/ModelImport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::importing {

// The record's first byte, then: for a converted model, whether it has a note (one byte), the
// note's length (8 bytes, this computer's byte order), the note and the GLB bytes; for a refusal,
// the sentence, after the errno value (4 bytes) for a file that could not be read.
enum class RecordKind : uint8_t { converted = 'G', refused = 'R', unreadable = 'F' };

// The start of a converted model's record, up to its note; the GLB bytes follow it.
std::vector<uint8_t> convertedRecordStart(const std::optional<std::string>& note);
// `error`: the errno value of a FileError, none for any other error (a LibraryError's sentence).
std::vector<uint8_t> refusedRecord(const std::string& sentence, std::optional<int> error);

// The converted model a record holds. Throws what the record says refused the file (LibraryError
// or FileError), or LibraryError when the record cannot be read. Takes the record's bytes, whose
// tail becomes the GLB without a copy.
ModelImport::Converted readRecord(std::vector<uint8_t>&& record, const std::string& fileName);

} // namespace kestrava::importing
