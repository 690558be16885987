// The line at the top of every inspector page: a symbol, the page's title with a one-word badge,
// and an optional second line of detail.
#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace kestrava {

class ElidedLabel;

class InspectorHeader : public QWidget {
    Q_OBJECT
public:
    InspectorHeader(const QString& icon, const QString& title, const QString& kind,
                    const std::optional<QString>& detail = std::nullopt, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setDetail(const std::optional<QString>& detail);
    ElidedLabel* title() const { return m_title; }
    QLabel* kind() const { return m_kind; }
    QLabel* detail() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedLabel* const m_title;
    QLabel* const m_kind;
    QLabel* const m_detail;
};

} // namespace kestrava
