// Documents for the configurator's tests, written inline as JSON text, on a storage service at
// https://storage.test and https://files.test.
#pragma once

#include "configurator/ConfigResolver.h"
#include "configurator/KestravaConfig.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <stdexcept>

namespace kestrava::testing {

inline net::Endpoints storageEndpoints() {
    net::Endpoints endpoints;
    endpoints.storageHost = QUrl(QStringLiteral("https://storage.test"));
    endpoints.storageDownloadHost = QUrl(QStringLiteral("https://files.test"));
    return endpoints;
}

inline QJsonObject jsonObject(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (!document.isObject()) throw std::runtime_error("bad test JSON: " + error.errorString().toStdString());
    return document.object();
}

inline ConfigRef parse(const QByteArray& text) {
    return std::make_shared<const KestravaConfig>(jsonObject(text), storageEndpoints());
}

// A document holding only these options (a JSON array's text).
inline ConfigRef withOptions(const QByteArray& configs) { return parse("{\"configs\": " + configs + "}"); }

} // namespace kestrava::testing
