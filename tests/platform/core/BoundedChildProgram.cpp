// The helper the bounded-child test runs: it behaves as its one argument says.
#include "kestrava/core/BoundedChild.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    // Comes first, since the spinning and allocating modes below end only through these limits.
    kestrava::applyChildLimits();
    const char* mode = argc > 1 ? argv[1] : "";
    if (!std::strcmp(mode, "echo")) { // standard input to standard output
        char chunk[1 << 16];
        for (ssize_t n; (n = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0;)
            if (::write(STDOUT_FILENO, chunk, size_t(n)) != n) return 1;
        return 0;
    }
    if (!std::strcmp(mode, "abort")) std::abort();
    if (!std::strcmp(mode, "spin")) {
        // volatile keeps the compiler from dropping the endless loop.
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
    }
    if (!std::strcmp(mode, "allocate")) {
        try {
            std::vector<std::unique_ptr<char[]>> held;
            // The 16 MiB blocks are kept, so the total grows until an allocation fails.
            for (;;) held.emplace_back(new char[size_t(16) << 20]);
        } catch (const std::bad_alloc&) {
            return kestrava::kChildOutOfMemory;
        }
    }
    // Unknown modes end here, so "fail" needs no branch of its own.
    return 1;
}
