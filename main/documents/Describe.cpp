#include "Describe.h"

#include "kestrava/core/LibraryError.h"

#include <stdexcept>

namespace kestrava {

QString describeFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const LibraryError& e) {
        return QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

} // namespace kestrava
