// What the left column's widget tests share: a studio model with a small viewport, products added
// from the sample models and waited for until the renderer has them, and finding rows.
#pragma once

#include "../support/GuiTestApplication.h"

#include "studio/EditorState.h"
#include "studio/StudioModel.h"

#include <QSettings>
#include <QTest>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kestrava::test {

inline QUrl sampleModel(const std::string& name) {
    return QUrl::fromLocalFile(QStringLiteral(KESTRAVA_ASSETS_DIR "/models/") + QString::fromStdString(name));
}

inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 120000) {
    return QTest::qWaitFor(done, milliseconds);
}

class LeftColumnTest : public testing::Test {
protected:
    LeftColumnTest() {
        QSettings().clear();
        model = std::make_unique<StudioModel>(StudioResources::bundled());
        model->rendererHost().setViewportPixels({32, 24});
    }
    ~LeftColumnTest() override { QSettings().clear(); }

    // Adds a sample model and waits until the renderer has it; returns its product's identifier.
    QUuid addAndWait(const std::string& name) {
        const qsizetype before = model->items().size();
        model->add(sampleModel(name), false);
        EXPECT_TRUE(waitUntil([&] { return model->items().size() > before; }));
        EXPECT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        EXPECT_FALSE(model->error()) << model->error().value_or(QString()).toStdString();
        EXPECT_EQ(model->rendererHost().itemIDs().size(), model->items().size());
        return model->items().isEmpty() ? QUuid() : model->items().last().id;
    }

    std::unique_ptr<StudioModel> model;
    // The editor window's state the panels show the scene through.
    EditorState editor;
};

} // namespace kestrava::test
