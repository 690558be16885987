// libFuzzer harness for load overrides written as JSON (glbdump's --overrides): any text either
// gives overrides whose canonical key can be built, or is refused with the JSON library's error
// or std::invalid_argument; anything else is a fault.
//
//   overrides_fuzz -max_len=4096 -dict=tests/fuzz/overrides_fuzz.dict CORPUS_DIR
#include "OverridesJson.h"

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const nlohmann::json parsed = nlohmann::json::parse(data, data + size);
        const kestrava::GLBOverrides overrides = kestrava::overridesOf(parsed);
        const std::string key = overrides.key();
        (void)key;
    } catch (const nlohmann::json::exception&) {
    } catch (const std::invalid_argument&) {}
    return 0;
}
