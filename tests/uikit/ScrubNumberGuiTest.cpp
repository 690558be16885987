// The drag-to-scrub number field and label: drag speeds, limits, typed entry and undo grouping.
#include "../support/GuiTestApplication.h"

#include "uikit/ScrubLabel.h"
#include "uikit/ScrubNumber.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QUndoStack>

#include <optional>
#include <vector>

using namespace kestrava;

namespace {

// Records what a control reports, and applies each value as an owner does.
struct Owner {
    std::vector<float> sets;
    int commits = 0;
    ScrubNumber* field = nullptr;
    std::function<void(float)> set() {
        return [this](float v) {
            sets.push_back(v);
            if (field) field->setValue(v);
        };
    }
    std::function<void()> onCommit() {
        return [this] { ++commits; };
    }
};

void send(QWidget* target, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, held, modifiers);
    QApplication::sendEvent(target, &event);
}

// Presses at `from`, moves right in steps of 10 points to `from + dx`, and lets go.
void drag(QWidget* target, QPointF from, qreal dx, Qt::KeyboardModifiers modifiers = {}) {
    send(target, QEvent::MouseButtonPress, from, modifiers);
    const qreal direction = dx < 0 ? -1 : 1;
    for (qreal moved = 10; moved <= qAbs(dx); moved += 10)
        send(target, QEvent::MouseMove, from + QPointF(direction * moved, 0), modifiers);
    send(target, QEvent::MouseButtonRelease, from + QPointF(dx, 0), modifiers);
}

struct SpeedCase {
    Qt::KeyboardModifiers modifiers;
    float expected;
};

} // namespace

TEST(ScrubNumber, DragSpeedFollowsModifiers) {
    const SpeedCase cases[] = {{Qt::NoModifier, 0.1f},
                               {Qt::ShiftModifier, 0.01f},
                               {Qt::AltModifier, 1.0f},
                               {Qt::ShiftModifier | Qt::AltModifier, 0.01f}};
    for (const SpeedCase& c : cases) {
        Owner owner;
        ScrubNumber field({.value = 2, .tintLabel = QStringLiteral("X"), .set = owner.set()});
        field.show();
        // 40 points right with the default step of 0.01.
        drag(field.badge(), {7, 10}, 40, c.modifiers);
        ASSERT_FALSE(owner.sets.empty());
        EXPECT_NEAR(owner.sets.back() - 2.0f, c.expected, 1e-6) << int(c.modifiers);
    }
}

TEST(ScrubNumber, DragOnTheBadgeSetsEveryChangeAndCommitsOnce) {
    Owner owner;
    ScrubNumber field({.value = 2, .tintLabel = QStringLiteral("X"), .set = owner.set(), .onCommit = owner.onCommit()});
    owner.field = &field;
    field.resize(120, 20);
    field.show();
    QWidget* badge = field.badge();
    ASSERT_TRUE(badge->isVisible());

    drag(badge, {7, 10}, 40);
    ASSERT_EQ(owner.sets.size(), 4u);
    EXPECT_FLOAT_EQ(owner.sets.back(), 2.1f);
    EXPECT_EQ(owner.commits, 1);
    EXPECT_EQ(field.field()->text(), QStringLiteral("2.10"));

    // Right and back again ends exactly where it started.
    owner.sets.clear();
    field.setValue(2.0f);
    send(badge, QEvent::MouseButtonPress, {7, 10});
    send(badge, QEvent::MouseMove, {37, 10});
    send(badge, QEvent::MouseMove, {7, 10});
    send(badge, QEvent::MouseButtonRelease, {7, 10});
    EXPECT_EQ(owner.sets.back(), 2.0f);

    // A click without movement is no drag.
    owner.sets.clear();
    owner.commits = 0;
    QTest::mouseClick(badge, Qt::LeftButton, {}, {7, 10});
    EXPECT_TRUE(owner.sets.empty());
    EXPECT_EQ(owner.commits, 0);
}

TEST(ScrubNumber, DragStaysInsideTheRange) {
    Owner owner;
    ScrubNumber field({.value = 0.9f,
                       .range = ValueRange{0, 1},
                       .unit = QStringLiteral("m"),
                       .set = owner.set(),
                       .onCommit = owner.onCommit()});
    owner.field = &field;
    field.resize(120, 20);
    field.show();
    drag(field.unitLabel(), {4, 10}, 100);
    ASSERT_EQ(owner.sets.size(), 10u);
    for (size_t i = 1; i < owner.sets.size(); ++i) EXPECT_GE(owner.sets[i], owner.sets[i - 1]);
    EXPECT_EQ(owner.sets.back(), 1.0f);
    EXPECT_EQ(owner.sets[owner.sets.size() - 2], 1.0f);
    EXPECT_EQ(owner.commits, 1);
}

TEST(ScrubNumber, WithoutBadgeOrUnitItCanOnlyBeTyped) {
    Owner owner;
    ScrubNumber field({.value = 1, .set = owner.set()});
    field.resize(120, 20);
    field.show();
    EXPECT_FALSE(field.badge()->isVisible());
    EXPECT_FALSE(field.unitLabel()->isVisible());
    drag(field.field(), {60, 10}, 40);
    EXPECT_TRUE(owner.sets.empty());
}

struct TypedCase {
    const char* typed;
    float value;
    std::optional<ValueRange> range;
    std::optional<float> expected; // none: neither set nor onCommit
};

TEST(ScrubNumber, TypedEntry) {
    const TypedCase cases[] = {
        {"1,5", 0, {}, 1.5f},
        {"  2.25 ", 0, {}, 2.25f},
        {"\t-3e1\t", 0, {}, -30.0f},
        {"+4", 0, {}, 4.0f},
        {"abc", 0, {}, std::nullopt},
        {"", 0, {}, std::nullopt},
        {"1.2.3", 0, {}, std::nullopt},
        {"1,234.5", 0, {}, std::nullopt},
        {"inf", 0, {}, std::nullopt},
        {"nan", 0, {}, std::nullopt},
        {"0x1.8p1", 0, {}, std::nullopt},
        {"1.504", 1.5f, {}, std::nullopt},
        {"7", 1, ValueRange{0, 5}, 5.0f},
        {"-2", 1, ValueRange{0, 5}, 0.0f},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.typed);
        Owner owner;
        ScrubNumber field({.value = c.value, .range = c.range, .set = owner.set(), .onCommit = owner.onCommit()});
        owner.field = &field;
        field.resize(120, 20);
        field.show();
        QApplication::setActiveWindow(&field);
        field.field()->setFocus();
        field.field()->selectAll();
        QTest::keyClicks(field.field(), QString::fromUtf8(c.typed));
        QTest::keyClick(field.field(), Qt::Key_Return);
        EXPECT_FALSE(field.field()->hasFocus());
        if (c.expected) {
            ASSERT_EQ(owner.sets.size(), 1u);
            EXPECT_FLOAT_EQ(owner.sets[0], *c.expected);
            EXPECT_EQ(owner.commits, 1);
        } else {
            EXPECT_TRUE(owner.sets.empty());
            EXPECT_EQ(owner.commits, 0);
            EXPECT_EQ(field.field()->text(), ScrubNumber::format(c.value, 2));
        }
    }
}

TEST(ScrubNumber, ReturnCommitsOnceEvenWhenTheOwnerKeepsTheOldValue) {
    Owner owner; // does not apply the value
    ScrubNumber field({.value = 1, .set = owner.set(), .onCommit = owner.onCommit()});
    field.show();
    QApplication::setActiveWindow(&field);
    field.field()->setFocus();
    field.field()->selectAll();
    QTest::keyClicks(field.field(), QStringLiteral("3"));
    QTest::keyClick(field.field(), Qt::Key_Return);
    EXPECT_EQ(owner.sets.size(), 1u);
    EXPECT_EQ(owner.commits, 1);
    EXPECT_EQ(field.field()->text(), QStringLiteral("1.00"));
}

TEST(ScrubNumber, ValueChangesElsewhereLeaveTypingAlone) {
    ScrubNumber field({.value = 1, .digits = 1});
    field.show();
    QApplication::setActiveWindow(&field);
    field.field()->setFocus();
    EXPECT_EQ(field.field()->text(), QStringLiteral("1.0"));
    field.field()->selectAll();
    QTest::keyClicks(field.field(), QStringLiteral("4"));
    field.setValue(9);
    EXPECT_EQ(field.field()->text(), QStringLiteral("4"));
    field.field()->clearFocus();
    EXPECT_EQ(field.field()->text(), QStringLiteral("9.0"));
}

TEST(ScrubNumber, OneDragIsOneUndoStep) {
    // An owner that groups every change of a gesture into one undo step, as the pages do.
    float applied = 1.0f;
    QUndoStack undo;
    bool open = false;
    ScrubNumber* field = nullptr;
    auto apply = [&](float v) {
        applied = v;
        if (field) field->setValue(v);
    };
    ScrubNumber number({.value = applied,
                        .tintLabel = QStringLiteral("Y"),
                        .set =
                            [&](float v) {
                                if (!open) undo.beginMacro(QStringLiteral("Scrub"));
                                open = true;
                                const float before = applied;
                                struct Change : QUndoCommand {
                                    std::function<void(float)> apply;
                                    float before, after;
                                    void undo() override { apply(before); }
                                    void redo() override { apply(after); }
                                };
                                auto* change = new Change;
                                change->apply = apply;
                                change->before = before;
                                change->after = v;
                                undo.push(change);
                            },
                        .onCommit =
                            [&] {
                                undo.endMacro();
                                open = false;
                            }});
    field = &number;
    number.show();
    drag(number.badge(), {7, 10}, 80);
    EXPECT_FLOAT_EQ(applied, 1.2f);
    EXPECT_EQ(undo.count(), 1);
    undo.undo();
    EXPECT_FLOAT_EQ(applied, 1.0f);
    EXPECT_EQ(number.field()->text(), QStringLiteral("1.00"));
}

TEST(ScrubLabel, ScrubsFromAnywhereInItsBox) {
    std::vector<float> sets;
    int commits = 0;
    ScrubLabel label({.label = QStringLiteral("Y"),
                      .value = 0.5f,
                      .step = 0.1f,
                      .set = [&](float v) { sets.push_back(v); },
                      .onCommit = [&] { ++commits; }});
    label.show();
    EXPECT_EQ(label.width(), 104);
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_EQ(label.cursor().shape(), Qt::SizeHorCursor);
    // Far right of a one-letter label; 20 points left.
    drag(&label, {95, 8}, -20);
    ASSERT_FALSE(sets.empty());
    EXPECT_FLOAT_EQ(sets.back(), 0.0f);
    EXPECT_EQ(commits, 1);
}
