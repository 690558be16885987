/*
 * Builds the page for several selected products: shared transform rows, action buttons and one row
 * per member. Edits go to the model's group operations, which act on the selection as a whole, and
 * a refresh reads the pivot, turn and factor back. The member list is fixed when the page is
 * built, and shape() identifies it by id, name and kind.
 */
#include "GroupPage.h"

#include "uikit/ActionRow.h"
#include "uikit/ElidedLabel.h"
#include "uikit/Icons.h"
#include "uikit/NumberRow.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"
#include "uikit/VectorRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace kestrava {

namespace {

// One selected product: a click on the row edits it alone, the cross takes it out.
class MemberRow : public QWidget {
public:
    // Both callbacks are required: they are called without a test for being empty. The row keeps
    // the first for its own clicks and moves the second into the cross button.
    MemberRow(const SceneItem& item, std::function<void()> alone, std::function<void()> takeOut)
        : m_alone(std::move(alone)) {
        setObjectName(QStringLiteral("member"));
        setFixedHeight(points(22));
        setToolTip(QStringLiteral("Click to edit ") + item.name() + QStringLiteral(" alone"));
        auto* symbol = new QLabel;
        symbol->setFixedWidth(points(16));
        symbol->setPixmap(Icons::tinted(
            item.configured ? QStringLiteral("slider.horizontal.3") : QStringLiteral("cube"), 12, grey(0.6)));
        auto* name = new ElidedLabel(item.name(), Qt::ElideMiddle);
        name->setObjectName(QStringLiteral("memberName"));
        name->setFont(InspectorStyle::font());
        // Lets the name shrink, so a long one is shortened in the middle and the cross stays in
        // view.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* cross = new QToolButton;
        cross->setObjectName(QStringLiteral("takeOut"));
        cross->setAutoRaise(true);
        cross->setIcon(Icons::tinted(QStringLiteral("xmark.circle.fill"), 12, grey(0.5)));
        cross->setToolTip(QStringLiteral("Take it out of the selection"));
        connect(cross, &QToolButton::clicked, this, [takeOut = std::move(takeOut)] { takeOut(); });
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(symbol);
        layout->addWidget(name, 1);
        layout->addWidget(cross);
    }

protected:
    // Acts on release and only inside the row, so pressing and then sliding off cancels the click.
    // The cross handles its own mouse events, so taking a product out does not also select it
    // alone. Nothing follows the call, which changes the selection this row was built from.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_alone();
    }

private:
    std::function<void()> m_alone;
};

} // namespace

// Position, turn and scale are left out because a refresh covers them. The configured flag is in
// because it picks the member's symbol.
QString GroupPage::shape(const StudioModel& model) {
    QStringList parts{QStringLiteral("group")};
    for (int i : model.selectedIndices()) {
        const SceneItem& item = model.items()[i];
        parts << item.id.toString() << item.name() << QString::number(item.configured.has_value());
    }
    return parts.join(u'\x1f');
}

GroupPage::GroupPage(StudioModel& model, QWidget* parent) : InspectorPage(model, QStringLiteral("groupPage"), parent) {
    const QList<int> selected = model.selectedIndices();
    addHeader(QStringLiteral("square.stack.3d.up"), QString::number(selected.size()) + QStringLiteral(" products"),
              QStringLiteral("Selection"), QStringLiteral("Changes here move, turn and scale them together."));
    // Ends the running edit of a group field; the position, turn and scale rows all share it.
    const auto endField = [this] { m_model.endGroupField(); };

    InspectorSection* transform = addSection(QStringLiteral("Transform"), QStringLiteral("move.3d"));
    addPositionRow(
        transform, ValueRange{0, 100}, [this](float3 p) { m_model.setGroupPosition(p); }, endField,
        [this] { return m_model.selectionPivot(); });
    // Starts from the model's current group turn and allows a full circle either way.
    auto* turn = new NumberRow({.label = QStringLiteral("Turn"),
                                .value = model.groupTurn(),
                                .step = 1,
                                .range = ValueRange{-360, 360},
                                .digits = 1,
                                .unit = QStringLiteral("°"),
                                .set = tracked<float>([this](float v) { m_model.setGroupTurn(v); }, endField),
                                .onCommit = closing(endField)});
    turn->setObjectName(QStringLiteral("turn"));
    transform->addRow(turn);
    // A factor, not a size. The limits mirror each other, as 1 / 20 = 0.05, and since zero is out
    // of reach the products cannot be collapsed to nothing.
    auto* scale = new NumberRow({.label = QStringLiteral("Scale"),
                                 .value = model.groupFactor(),
                                 .step = 0.01f,
                                 .range = ValueRange{0.05f, 20},
                                 .digits = 3,
                                 .unit = QStringLiteral("×"),
                                 .set = tracked<float>([this](float v) { m_model.setGroupScale(v); }, endField),
                                 .onCommit = closing(endField)});
    scale->setObjectName(QStringLiteral("scale"));
    transform->addRow(scale);
    onRefresh([this, turn, scale] {
        turn->setValue(m_model.groupTurn());
        scale->setValue(m_model.groupFactor());
    });

    QPushButton* drop = actionButton(QStringLiteral("Drop to floor"), "dropToFloor");
    QPushButton* quarter = actionButton(QStringLiteral("Turn 90°"), "turn90");
    QPushButton* frame = actionButton(QStringLiteral("Frame (F)"), "frame");
    connect(drop, &QPushButton::clicked, this, [this] { m_model.dropToFloor(); });
    connect(quarter, &QPushButton::clicked, this, [this] {
        // One click is a whole edit, so the field is ended at once instead of waiting for a commit
        // as the typed row does.
        m_model.setGroupTurn(90);
        m_model.endGroupField();
    });
    connect(frame, &QPushButton::clicked, this, [this] { m_model.frameProduct(); });
    transform->addRow(new ActionRow({drop, quarter, frame}));
    // The button is enabled as soon as one product's base is off zero, above or below. Heights of
    // 0 and 0.3 enable it; 0 and 0 do not. The test is exact, without a tolerance.
    onRefresh([this, drop] {
        bool lifted = false;
        for (int i : m_model.selectedIndices()) lifted = lifted || m_model.items()[i].position.y != 0;
        drop->setEnabled(lifted);
    });
    transform->addRow(hintText(QStringLiteral("Position is the middle of their footprint, at the lowest base. Turn "
                                              "and scale go about that point, so the products keep their layout."),
                               2));

    InspectorSection* members = addSection(QStringLiteral("Selected"), QStringLiteral("checklist"));
    for (int i : selected) {
        // The callbacks hold the id because an index may point to another product once the scene's
        // list changes.
        const QUuid id = model.items()[i].id;
        // Toggling takes the product out, since the rows list selected products.
        members->addRow(new MemberRow(
            model.items()[i], [this, id] { m_model.setSelection(id); }, [this, id] { m_model.toggleSelection(id); }));
    }
    addDuplicateAndDelete(members, QStringLiteral("Duplicate"));
}

} // namespace kestrava
