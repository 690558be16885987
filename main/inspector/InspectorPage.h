// What every inspector page shares. A page is built for one shape of the scene (which rows it
// has, their labels and options) and updated in place while only values change, so a drag in
// progress keeps its widgets. Rows register how they read the model; refresh() runs them all.
#pragma once

#include "inspector/InspectorHeader.h"
#include "studio/StudioModel.h"
#include "uikit/InspectorSection.h"
#include "uikit/ValueRange.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace kestrava {

class InspectorPage : public QWidget {
    Q_OBJECT
public:
    InspectorPage(StudioModel& model, const QString& objectName, QWidget* parent = nullptr);

    // Shows the model's current values.
    void refresh();
    // Closes a drag that is still running, on the item it began on: the page is about to go.
    void endGesture();
    bool gestureOpen() const { return m_openCommit.has_value(); }

    InspectorHeader* header() const { return m_header; }

    // For the page and the blocks it holds:
    // Runs `read` on every refresh (and once now).
    void onRefresh(std::function<void()> read);
    // The set and commit actions of a row that drags: while a drag is open, the page knows how
    // to close it.
    template <class T>
    std::function<void(T)> tracked(std::function<void(T)> set, std::function<void()> commit) {
        return [this, set = std::move(set), commit](T value) {
            m_openCommit = commit;
            set(value);
        };
    }
    std::function<void()> closing(std::function<void()> commit) {
        return [this, commit = std::move(commit)] {
            const bool wasOpen = gestureOpen();
            m_openCommit.reset();
            if (commit) commit();
            if (wasOpen) Q_EMIT gestureClosed();
        };
    }
    InspectorSection* addSection(const QString& title, const QString& icon);

Q_SIGNALS:
    // A drag ended: a new shape the page put off while it ran can be shown now.
    void gestureClosed();

protected:
    InspectorHeader* addHeader(const QString& icon, const QString& title, const QString& kind,
                               const std::optional<QString>& detail);
    // Appends a block that is not one section (the configurator's section, the material editor).
    void addBlock(QWidget* block);
    // The Position row of a transform section, in metres to two digits, its height within `height`.
    // `set` moves the subject live while a drag runs and `commit` ends the drag as one step; `read`
    // is the position shown, now and on every refresh.
    void addPositionRow(InspectorSection* section, ValueRange height, std::function<void(float3)> set,
                        std::function<void()> commit, std::function<float3()> read);
    // The Duplicate and Delete buttons of the selection.
    void addDuplicateAndDelete(InspectorSection* section, const QString& duplicateTitle);

    StudioModel& m_model;

private:
    QVBoxLayout* const m_layout;
    InspectorHeader* m_header = nullptr;
    std::vector<std::function<void()>> m_readers;
    std::optional<std::function<void()>> m_openCommit;
};

// A short explanation under a section's rows: small grey text that wraps.
QLabel* hintText(const QString& text, int topPadding = 0);
// A small bordered button of an action row.
QPushButton* actionButton(const QString& title, const char* objectName);
// A button drawn as a link, in the small font.
QPushButton* linkButton(const QString& title, const char* objectName);

} // namespace kestrava
