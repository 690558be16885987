// An sRGB colour: a colour well that opens the colour picker, and the colour's hex code.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace kestrava {

class ColorRow : public QWidget {
    Q_OBJECT
public:
    using RGB = std::array<float, 3>;
    struct Params {
        QString label;
        RGB srgb{};
        std::optional<QString> note;
        std::function<void(RGB)> set;
        std::function<void()> onCommit;
    };

    explicit ColorRow(Params params, QWidget* parent = nullptr);

    void setColor(const RGB& srgb);
    // "#RRGGBB": each component clamped to 0…1, times 255, rounded half away from zero.
    static QString hexCode(const RGB& srgb);
    // Every pick in the colour picker is a finished change: `set`, then `onCommit`.
    void pick(const QColor& color);

    QPushButton* well() const { return m_well; }
    QLabel* hex() const { return m_hex; }

private:
    Params m_params;
    QPushButton* const m_well;
    QLabel* const m_hex;
};

} // namespace kestrava
