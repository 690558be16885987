// Rows that pick one of a few values: ChoiceRow as a pop-up menu, SegmentRow as segments.
#pragma once

#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/SegmentedControl.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace kestrava {

// The input of both row types. The position of an option in `options` is also its index in the
// menu or the segments, so the order must not change after the row is built.
template <class T>
struct ChoiceParams {
    QString label;
    T value{};
    std::vector<std::pair<T, QString>> options;
    // May be empty; both rows test it before calling.
    std::function<void(T)> set;
};

namespace detail {
// The first match wins, so a value listed at positions 1 and 2 gives 1. A value that is not listed
// gives -1, which selects nothing.
template <class T>
int indexOf(const std::vector<std::pair<T, QString>>& options, const T& value) {
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i].first == value) return int(i);
    return -1;
}
QComboBox* makeChoiceMenu(const QStringList& titles);
QStringList titlesOf(const auto& options) {
    QStringList titles;
    for (const auto& option : options) titles.append(option.second);
    return titles;
}
} // namespace detail

template <class T>
class ChoiceRow : public PropertyRow {
public:
    // The base class is initialised before m_options, so the titles are read from p.options before
    // it is moved away.
    explicit ChoiceRow(ChoiceParams<T> p, QWidget* parent = nullptr)
        : PropertyRow(p.label, detail::makeChoiceMenu(detail::titlesOf(p.options)), {}, parent),
          m_options(std::move(p.options)) {
        setObjectName(QStringLiteral("choiceRow"));
        setValue(p.value);
        // QComboBox emits activated for a user's choice only, even when the same entry is picked
        // again. The index test keeps -1 from becoming a huge size_t.
        QObject::connect(menu(), &QComboBox::activated, this, [this, set = std::move(p.set)](int index) {
            if (set && index >= 0) set(m_options[size_t(index)].first);
        });
    }

    void setValue(const T& value) {
        // Keeps currentIndexChanged from reaching listeners when the value comes from outside.
        const QSignalBlocker quiet(menu());
        menu()->setCurrentIndex(detail::indexOf(m_options, value));
    }
    // The cast holds because the constructor passes makeChoiceMenu's QComboBox to PropertyRow as
    // the control.
    QComboBox* menu() const { return static_cast<QComboBox*>(control()); }

private:
    std::vector<std::pair<T, QString>> m_options;
};

template <class T>
class SegmentRow : public QWidget {
public:
    // More than two options put the label above full-width segments; otherwise the label
    // stands in the label column.
    explicit SegmentRow(ChoiceParams<T> p, QWidget* parent = nullptr)
        : QWidget(parent),
          m_options(std::move(p.options)),
          m_segments(new SegmentedControl(detail::titlesOf(m_options))) {
        setObjectName(QStringLiteral("segmentRow"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (m_options.size() > 2) {
            layout->setContentsMargins(0, points(2), 0, points(2));
            layout->setSpacing(points(4));
            auto* label = new QLabel(p.label, this);
            label->setObjectName(QStringLiteral("segmentLabel"));
            label->setFont(InspectorStyle::font());
            label->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.78).name()));
            layout->addWidget(label);
            layout->addWidget(m_segments);
        } else {
            layout->addWidget(new PropertyRow(p.label, m_segments, {}, this));
        }
        // Runs before the connection is made, so showing the initial value cannot call `set`.
        setValue(p.value);
        QObject::connect(m_segments, &SegmentedControl::picked, this, [this, set = std::move(p.set)](int index) {
            if (set) set(m_options[size_t(index)].first);
        });
    }

    void setValue(const T& value) { m_segments->setCurrent(detail::indexOf(m_options, value)); }
    SegmentedControl* segments() const { return m_segments; }

private:
    // Must stay declared before m_segments: members are initialised in declaration order, and the
    // segments take their titles from this list.
    std::vector<std::pair<T, QString>> m_options;
    SegmentedControl* const m_segments;
};

} // namespace kestrava
