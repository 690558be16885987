// A collapsible block of rows: a header line (chevron, icon, title, optional accessory) that opens
// and closes the rows below it, and a separator line. Whether a section is open is stored in the
// application's settings under "inspector.open." + its title, so sections of the same title share
// it across pages and launches.
#pragma once

#include <QWidget>

class QVBoxLayout;
class QVariantAnimation;

namespace kestrava {

class InspectorSection : public QWidget {
    Q_OBJECT
public:
    InspectorSection(const QString& title, const QString& icon, bool startOpen = true, QWidget* parent = nullptr);

    // The settings key that holds the open state of sections with this title.
    static QString settingsKey(const QString& title);

    QString title() const { return m_title; }
    bool isOpen() const { return m_open; }
    // Opens or closes the section and stores the state, as a click on the header does.
    void setOpen(bool open);
    void toggle() { setOpen(!m_open); }

    // The rows: stacked with 4 points between them.
    void addRow(QWidget* row);
    QVBoxLayout* rows() const { return m_rows; }
    // Drawn at the right end of the header; the section takes ownership.
    void setTrailing(QWidget* accessory);

Q_SIGNALS:
    void openChanged(bool open);

private:
    void present(bool open, bool animated);

    const QString m_title;
    bool m_open;
    QWidget* const m_header;
    QWidget* const m_chevron;
    QWidget* const m_content;
    QVBoxLayout* const m_rows;
    QVariantAnimation* const m_animation;
};

} // namespace kestrava
