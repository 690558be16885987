// One texture of a material: a thumbnail, the file's name and Replace… / Remove buttons.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace kestrava {

class ElidedLabel;

class TextureSlotRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        std::optional<QImage> image;
        std::optional<QString> name;
        bool removable = true;
        bool replaceable = true;
        std::function<void()> replace;
        std::function<void()> remove;
    };

    explicit TextureSlotRow(Params params, QWidget* parent = nullptr);

    void setTexture(std::optional<QImage> image, std::optional<QString> name);
    // "None" in the thumbnail, the name line under it.
    QString nameLine() const;

    QWidget* thumbnail() const { return m_thumbnail; }
    ElidedLabel* nameLabel() const { return m_name; }
    QPushButton* replaceButton() const { return m_replace; }
    QPushButton* removeButton() const { return m_remove; }

private:
    Params m_params;
    QWidget* const m_thumbnail;
    ElidedLabel* const m_name;
    QPushButton* const m_replace;
    QPushButton* const m_remove;
};

} // namespace kestrava
