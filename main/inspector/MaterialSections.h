// The selected product's materials: a clickable row per material with its swatch, and the editor
// of the chosen material (colour, roughness, metalness, bump strength, textures and tiling, with
// presets and reset). Colours are edited in sRGB and stored linear.
#pragma once

#include "InspectorPage.h"
#include "inspector/InspectorServices.h"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kestrava {

class ElidedLabel;

// The square preview of a material: its colour, over its colour texture tinted by that colour.
class MaterialSwatch : public QWidget {
    Q_OBJECT
public:
    MaterialSwatch(StudioModel& model, int index, int material, int side = 20, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioModel& m_model;
    int m_index;
    int m_material;
};

class MaterialListRow : public QWidget {
    Q_OBJECT
public:
    MaterialListRow(StudioModel& model, int index, int material, const QString& name, std::function<void()> action,
                    QWidget* parent = nullptr);
    void setEdited(bool edited);
    void setSelected(bool selected);
    int material() const { return m_material; }
    QString name() const;
    bool isSelected() const { return m_selected; }
    QWidget* marker() const { return m_marker; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int m_material;
    std::function<void()> m_action;
    ElidedLabel* const m_name;
    QWidget* const m_marker;
    bool m_selected = false;
};

// The editor of one material of the selected product: the sections "Material", "Textures" and,
// when the material has a texture, "Tiling".
class MaterialSections : public QWidget {
    Q_OBJECT
public:
    MaterialSections(StudioModel& model, const InspectorServices& services, int index, int material,
                     const QString& name, InspectorPage* page);

    // What decides the editor's rows and labels.
    static QString shape(const StudioModel& model, int index, int material);

private:
    struct Facts;
    using LoadedMaterial = StudioModel::LoadedMaterial;

    MaterialEdit edit() const;
    void changeEdit(const std::function<void(MaterialEdit&)>& change);
    void addMaterialSection(QVBoxLayout* layout, const LoadedMaterial& loaded, const Facts& facts, const QString& name,
                            InspectorPage* page);
    QWidget* presetsAndReset(InspectorPage* page);
    void addColourRow(InspectorSection* section, const LoadedMaterial& loaded, const Facts& facts,
                      InspectorPage* page);
    void addSliders(InspectorSection* section, const LoadedMaterial& loaded, const Facts& facts, InspectorPage* page);
    void addTexturesSection(QVBoxLayout* layout, const LoadedMaterial& loaded, const Facts& facts,
                            const MaterialEdit& first, const InspectorServices& services);
    void addTextureSlots(InspectorSection* section, const LoadedMaterial& loaded, const Facts& facts,
                         const MaterialEdit& first, const InspectorServices& services);
    void addTextureLinks(InspectorSection* section, const Facts& facts, const MaterialEdit& first,
                         const InspectorServices& services);
    void addTilingSection(QVBoxLayout* layout, InspectorPage* page);

    StudioModel& m_model;
    int m_index;
    int m_material;
};

} // namespace kestrava
