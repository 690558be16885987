// What the viewport's widget tests share: the widget-test application, a fixture with its own
// folder, a studio model with products added from files, and waiting on the event
// loop.
#pragma once

#include "../studio/StudioTestSupport.h"
#include "../support/GuiTestApplication.h"
#include "FrameTestSupport.h"
#include "studio/EditorState.h"
#include "viewport/ViewportView.h"

#include <QMimeData>
#include <QTest>

namespace kestrava::test {

class ViewportTest : public testing::Test {
protected:
    ViewportTest() { model = std::make_unique<StudioModel>(StudioResources::bundled()); }
    ~ViewportTest() override {
        view.reset();
        model.reset();
    }

    std::filesystem::path dir() const { return m_dir.path().toStdString(); }

    // The live view at `size` points, shown offscreen, driven by the fake clock.
    ViewportView& makeView(QSize size = {320, 200}) {
        view = std::make_unique<ViewportView>(*model, editor, time.clock());
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
        return *view;
    }

    // Adds a file and waits until the renderer has its product.
    void addAndWait(const QUrl& url, std::optional<float3> at = std::nullopt) {
        const qsizetype before = model->items().size();
        model->add(url, false, std::nullopt, std::nullopt, at);
        ASSERT_TRUE(waitUntil([&] { return model->items().size() > before; }));
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        ASSERT_FALSE(model->error()) << model->error()->toStdString();
        ASSERT_EQ(model->rendererHost().itemIDs().size(), model->items().size());
    }
    QUrl box(const std::string& name, float3 lo = {-0.5f, 0, -0.5f}, float3 hi = {0.5f, 1, 0.5f}) const {
        return fileURL(writeBoxGLB(dir() / name, lo, hi));
    }

    // Waits for the next picture the view shows.
    bool nextPicture() {
        const quint64 shown = view->frames().picturesShown();
        return waitUntil([&] { return view->frames().picturesShown() > shown; }, 60000);
    }

    // Pauses the display timer: frames are drawn by hand from here, once those it began have come
    // back.
    void drawFramesByHand() {
        model->setPaused(true);
        QTest::qWait(300);
    }

    // A widget point (y down) of a world point.
    QPoint widgetPoint(float3 world) const {
        const ViewGeometry geometry(model->renderer()->camera(), view->width(), view->height());
        const std::optional<QPointF> p = geometry.project(world);
        EXPECT_TRUE(p);
        return p ? QPoint(int(std::lround(p->x())), int(std::lround(view->height() - p->y()))) : QPoint();
    }

    FakeClock time;
    std::unique_ptr<StudioModel> model;
    // The editor window's state: the transform tool.
    EditorState editor;
    std::unique_ptr<ViewportView> view;

private:
    QTemporaryDir m_dir;
};

} // namespace kestrava::test
