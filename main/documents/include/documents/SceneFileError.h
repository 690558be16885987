// A scene document that cannot be written or read, with the sentence the user sees.
#pragma once

#include <QString>

#include <stdexcept>

namespace kestrava {

class SceneFileError : public std::runtime_error {
public:
    explicit SceneFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace kestrava
