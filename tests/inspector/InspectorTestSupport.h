// What the inspector's widget tests share: a real studio model in a folder of its own, products
// written by the tests (or the sample product), an inspector panel over the model, and the input
// a user gives: typing into number fields, dragging scrub labels, clicking buttons.
#pragma once

#include "../studio/StudioTestSupport.h"
#include "../support/GuiTestApplication.h"

#include "inspector/InspectorPanel.h"
#include "studio/EditorState.h"
#include "uikit/ElidedLabel.h"
#include "uikit/NumberRow.h"
#include "uikit/ScrubLabel.h"
#include "uikit/ScrubNumber.h"
#include "uikit/SliderRow.h"
#include "uikit/VectorRow.h"

#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>

namespace kestrava::test {

inline QUrl sampleProduct() {
    return QUrl::fromLocalFile(QStringLiteral(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb"));
}

class InspectorTest : public testing::Test {
protected:
    InspectorTest() {
        QSettings().clear();
        model = std::make_unique<StudioModel>(StudioResources::bundled());
        model->rendererHost().setViewportPixels({32, 24});
        services.files = &files;
        panel = std::make_unique<InspectorPanel>(*model, editor, services);
        panel->resize(330, 900);
        panel->show();
    }
    ~InspectorTest() override {
        panel.reset();
        model.reset();
    }

    std::filesystem::path dir() const { return m_dir.path().toStdString(); }

    // A new panel over the model (after the services were changed).
    void remakePanel() {
        panel = std::make_unique<InspectorPanel>(*model, editor, services);
        panel->resize(330, 900);
        panel->show();
    }

    // Adds a file, waits until the renderer has it, and brings the panel up to date.
    void addAndWait(const QUrl& url) {
        const qsizetype before = model->items().size();
        model->add(url, false);
        ASSERT_TRUE(waitUntil([&] { return model->items().size() > before; }));
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        ASSERT_FALSE(model->error()) << model->error()->toStdString();
        ASSERT_EQ(model->rendererHost().itemIDs().size(), model->items().size());
        panel->sync();
    }
    QUrl box(const std::string& name, float3 lo = {-0.5f, 0, -0.5f}, float3 hi = {0.5f, 1, 0.5f}) const {
        return fileURL(writeBoxGLB(dir() / name, lo, hi));
    }

    QWidget* page() const { return panel->page(); }
    template <class T = QWidget>
    T* find(const QString& name) const {
        panel->sync();
        return page()->findChild<T*>(name);
    }

    // Types into a number field and presses Return, as a user does.
    void type(ScrubNumber* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        QLineEdit* edit = field->field();
        QApplication::setActiveWindow(edit->window());
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        panel->sync();
    }

    // Presses on `target`, moves sideways in `steps` moves of `dx` points each, optionally
    // releases; the panel catches up between moves, as the event loop does.
    void drag(QWidget* target, int steps, qreal dx, bool release = true) {
        ASSERT_NE(target, nullptr);
        const QPointF from(target->width() / 2.0, target->height() / 2.0);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
            QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(target, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            send(QEvent::MouseMove, from + QPointF(dx * i, 0), Qt::LeftButton);
            panel->sync();
        }
        if (release) send(QEvent::MouseButtonRelease, from + QPointF(dx * steps, 0), Qt::NoButton);
        panel->sync();
    }

    // Drags a file over `target` and drops it there; whether the target took the drag.
    bool dropFile(QWidget* target, const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        panel->sync();
        return true;
    }

    // The label in front of a row.
    static QString rowLabel(QWidget* row) {
        auto* label = row ? row->findChild<ElidedLabel*>(QStringLiteral("rowLabel")) : nullptr;
        return label ? label->text() : QString();
    }

    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        panel->sync();
    }

    // The open panel, answered by the test.
    FileAnswers files;
    InspectorServices services;
    std::unique_ptr<StudioModel> model;
    // The editor window's state: the page shown while nothing is selected.
    EditorState editor;
    std::unique_ptr<InspectorPanel> panel;

private:
    QTemporaryDir m_dir;
};

} // namespace kestrava::test
