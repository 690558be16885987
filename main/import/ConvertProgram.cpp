// kestrava-model-convert: converts one model file for the program, in a process of its own that
// the program bounds in processor time and memory (ModelImport.cpp).
//
//   kestrava-model-convert READER FILE
//
// READER is "assimp" (OBJ, STL and PLY), "usd" (the USD family) or "usd-downloaded" (a USD file
// that came from outside, whose references are kept to its own folder). Writes the record
// ConversionRecord.h describes to standard output, and ends with kChildOutOfMemory when memory
// runs out.
#include "Conversion.h"
#include "ConversionRecord.h"
#include "ModelReaders.h"

#include "kestrava/core/BoundedChild.h"
#include "kestrava/core/FileError.h"

#include <cstring>
#include <new>
#include <span>
#include <string>

#include <unistd.h>

namespace {

using namespace kestrava;

bool writeOutput(std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

ModelImport::Converted convert(const std::string& reader, const std::filesystem::path& file) {
    const std::string fileName = file.filename().string();
    if (reader == "assimp")
        return importing::convert(importing::readWithAssimp(file, Budgets{}.triangles), fileName, false);
    return importing::convert(importing::readUSDFile(file, reader == "usd-downloaded"), fileName, true);
}

} // namespace

int main(int argc, char** argv) {
    applyChildLimits();
    if (argc != 3) return 1;
    try {
        const ModelImport::Converted converted = convert(argv[1], argv[2]);
        return writeOutput(importing::convertedRecordStart(converted.note)) && writeOutput(converted.glb) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return kChildOutOfMemory;
    } catch (const FileError& e) {
        return writeOutput(importing::refusedRecord(e.what(), e.error())) ? 0 : 1;
    } catch (const std::exception& e) {
        return writeOutput(importing::refusedRecord(e.what(), std::nullopt)) ? 0 : 1;
    }
}
