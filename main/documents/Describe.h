// The text a caught failure shows the user: a LibraryError's or SceneFileError's message, a file
// error's reason, or any other error's own description.
#pragma once

#include <QString>

#include <exception>

namespace kestrava {

QString describeFailure(std::exception_ptr error);

} // namespace kestrava
