/*
 * Provides the frame that inspector pages are built on: a column of header, sections and blocks,
 * plus the row helpers they share. Rows register readers that copy the model's values into their
 * widgets, and refresh runs these. While a row is dragged, m_openCommit holds the action that ends
 * the drag; it is cleared either by the row's own commit or by endGesture when the page is about
 * to be replaced.
 */
#include "InspectorPage.h"

#include "uikit/ActionRow.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"
#include "uikit/VectorRow.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrava {

InspectorPage::InspectorPage(StudioModel& model, const QString& objectName, QWidget* parent)
    : QWidget(parent), m_model(model), m_layout(new QVBoxLayout(this)) {
    setObjectName(objectName);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void InspectorPage::refresh() {
    for (const auto& read : m_readers) read();
}

void InspectorPage::endGesture() {
    if (!m_openCommit) return;
    // Copied and cleared before it runs, so a commit that leads back here finds no open drag and
    // is not run twice. Unlike closing(), this emits no gestureClosed.
    const std::function<void()> commit = *m_openCommit;
    m_openCommit.reset();
    if (commit) commit();
}

InspectorHeader* InspectorPage::addHeader(const QString& icon, const QString& title, const QString& kind,
                                          const std::optional<QString>& detail) {
    m_header = new InspectorHeader(icon, title, kind, detail);
    m_layout->addWidget(m_header);
    return m_header;
}

InspectorSection* InspectorPage::addSection(const QString& title, const QString& icon) {
    auto* section = new InspectorSection(title, icon);
    m_layout->addWidget(section);
    return section;
}

void InspectorPage::addBlock(QWidget* block) { m_layout->addWidget(block); }

void InspectorPage::addPositionRow(InspectorSection* section, ValueRange height, std::function<void(float3)> set,
                                   std::function<void()> commit, std::function<float3()> read) {
    // Read first for the starting value, because `read` is moved into the refresh reader further
    // down.
    const float3 p = read();
    // Both ends of a drag get the same commit: tracked() remembers it before each live change, and
    // closing() forgets it and runs it when the row commits.
    auto* position =
        new VectorRow({.label = QStringLiteral("Position"),
                       .value = {p.x, p.y, p.z},
                       .step = 0.01f,
                       .digits = 2,
                       .ranges = {std::nullopt, height, std::nullopt},
                       .set = tracked<VectorRow::Vector>(
                           [set = std::move(set)](VectorRow::Vector v) { set(float3(v[0], v[1], v[2])); }, commit),
                       .onCommit = closing(commit)});
    position->setObjectName(QStringLiteral("position"));
    section->addRow(position);
    onRefresh([position, read = std::move(read)] {
        const float3 now = read();
        position->setValue({now.x, now.y, now.z});
    });
}

// Both buttons act on whatever is selected when they are clicked, not on an item remembered when
// the page was built.
void InspectorPage::addDuplicateAndDelete(InspectorSection* section, const QString& duplicateTitle) {
    QPushButton* duplicate = actionButton(duplicateTitle, "duplicate");
    QPushButton* remove = actionButton(QStringLiteral("Delete"), "delete");
    remove->setProperty("role", QStringLiteral("destructive"));
    connect(duplicate, &QPushButton::clicked, this, [this] { m_model.duplicateSelected(); });
    connect(remove, &QPushButton::clicked, this, [this] { m_model.removeSelected(); });
    section->addRow(new ActionRow({duplicate, remove}));
}

// The immediate call means the row's widget must exist before its reader is registered. Readers
// hold bare pointers to the rows, which therefore have to live as long as the page.
void InspectorPage::onRefresh(std::function<void()> read) {
    read();
    m_readers.push_back(std::move(read));
}

QLabel* hintText(const QString& text, int topPadding) {
    auto* hint = new QLabel(text);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setFont(InspectorStyle::small());
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; padding-top: %2px;").arg(grey(0.5).name()).arg(points(topPadding)));
    return hint;
}

QPushButton* actionButton(const QString& title, const char* objectName) {
    auto* button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(objectName));
    return button;
}

QPushButton* linkButton(const QString& title, const char* objectName) {
    auto* button = new QPushButton(title);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(InspectorStyle::small());
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; "
                                         "padding: 0; text-align: left; }")
                              .arg(Theme::accent().name()));
    return button;
}

} // namespace kestrava
