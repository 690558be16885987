// The sample configurator of the sample sofa, as the cloud-storage stand-in publishes it: a fabric
// (a plain navy, a champagne colour, a rose picture), legs with or without feet, and two cushions
// swapped in as copies of a box.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <filesystem>

namespace kestrava::test {

// The document; {storage} and {files} stand for the two storage hosts.
inline QByteArray sampleDocument(const QUrl& storage, const QUrl& files) {
    QByteArray text = R"({
      "configuratorId": "glam-velvet-sofa", "productTitle": "Glam Velvet Sofa",
      "modelUrl": "{storage}/stand-in-bucket/models/GlamVelvetSofa.glb",
      "configs": [
        {"id": "fabric", "title": "Fabric", "variants": [
          {"id": "navy", "title": "Navy"},
          {"id": "champagne", "title": "Champagne", "model_changes": {"materials": {
             "materials": ["GlamVelvetSofa_fabric_navy"], "color": "#E6D2A5"}}},
          {"id": "rose", "title": "Rose", "model_changes": {
             "materials": {"materials": ["GlamVelvetSofa_fabric_navy"], "color": "#FFFFFF", "sheenColor": "#D65C80",
               "uvTiling": {"x": 4, "y": 4}},
             "fabric_properties": {"texture_map": "{files}/v0/b/stand-in-bucket/o/textures%2Frose.png?alt=media"}}}]},
        {"id": "legs", "title": "Legs", "variants": [
          {"id": "feet", "title": "With feet"},
          {"id": "bare", "title": "Bare", "model_changes": {"visibility": {"hide": ["GlamVelvetSofa_feet"]}}}]},
        {"id": "cushions", "title": "Cushions", "variants": [
          {"id": "none", "title": "None"},
          {"id": "two", "title": "Two", "model_changes": {"part_swaps": {"models": [{
             "model_url": "{storage}/stand-in-bucket/parts/Box.glb", "instances": [
               {"id": "left", "transform": {"position": [-0.5, 0.55, 0.05], "scale": [0.25, 0.25, 0.25]}},
               {"id": "right", "transform": {"position": [0.5, 0.55, 0.05], "rotation": [0, 30, 0],
                "scale": [0.25, 0.25, 0.25]}}]}]}}}]}]})";
    text.replace("{storage}", storage.toString().toUtf8());
    text.replace("{files}", files.toString().toUtf8());
    return text;
}

// Where the storage stand-in serves the document, under its storage host.
inline const char* const sampleDocumentPath = "/stand-in-bucket/Configurators/org/sofa/kestrava_config.json";

// The storage stand-in's fixtures for it: the document, the sofa, the cushion part and a rose
// fabric picture written into `folder` as rose.png.
inline QJsonObject sampleStorage(const QUrl& storage, const QUrl& files, const std::filesystem::path& folder) {
    // A plain picture is enough to tell the rose fabric from the champagne colour.
    QImage rose(16, 16, QImage::Format_RGBA8888);
    rose.fill(QColor(214, 92, 128));
    const QString rosePath = QString::fromStdString((folder / "rose.png").string());
    rose.save(rosePath);
    const QJsonObject document = QJsonDocument::fromJson(sampleDocument(storage, files)).object();
    return {{"storage",
             QJsonObject{{"objects",
                          QJsonObject{{"Configurators/org/sofa/kestrava_config.json", QJsonObject{{"json", document}}},
                                      {"models/GlamVelvetSofa.glb", KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb"},
                                      {"parts/Box.glb", KESTRAVA_ASSETS_DIR "/models/Box.glb"},
                                      {"textures/rose.png", rosePath}}}}}};
}

} // namespace kestrava::test
