/*
 * Gives the whole application its dark look. Colours reach the widgets by two ways that must
 * agree: the palette, read by the style and by code that paints for itself, and a style sheet for
 * the widgets it names. Both take their colours from the same theme functions, so a colour changed
 * there follows in both. applyDarkTheme() puts them in place together with the style, the font and
 * the icon theme.
 */
#include "uikit/DarkTheme.h"

#include "EditorStyle.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QPalette>

namespace kestrava {
namespace {

QPalette darkPalette() {
    const QColor text = grey(defaultTextLevel);
    QPalette p;
    p.setColor(QPalette::Window, Theme::window());
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, InspectorStyle::fieldBG());
    p.setColor(QPalette::AlternateBase, Theme::field());
    p.setColor(QPalette::ToolTipBase, Theme::raised());
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, Theme::dim());
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, Theme::field());
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, Theme::raised());
    p.setColor(QPalette::Midlight, Theme::field());
    p.setColor(QPalette::Mid, Theme::line());
    p.setColor(QPalette::Dark, Theme::window());
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, Theme::accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, Theme::accent());
    p.setColor(QPalette::LinkVisited, Theme::accent());
    // Setting a role without a group sets it for every group, so the disabled colours have to come
    // after the general ones above or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, grey(0.42));
    p.setColor(QPalette::Disabled, QPalette::Button, Theme::panel());
    p.setColor(QPalette::Disabled, QPalette::Highlight, Theme::line());
    return p;
}

// Fills a template: names such as %TEXT stand for colours and numbers such as %4 for sizes in
// design points. Lengths written as 1px are left alone and stay one pixel whatever points()
// returns.
QString styleSheet() {
    // name() gives the form #rrggbb, so any transparency in a theme colour would be lost here.
    const auto c = [](const QColor& colour) { return colour.name(); };
    const auto px = [](qreal designPoints) { return QString::number(points(designPoints)) + "px"; };
    QString sheet = QStringLiteral(R"(
QToolTip { color: %TEXT; background: %RAISED; border: 1px solid %BORDER; padding: %2 %6; }
QMenuBar { background: %PANEL; color: %TEXT; }
QMenuBar::item { padding: %4 %8; background: transparent; }
QMenuBar::item:selected { background: %FIELD; border-radius: %4; }
QMenu { background: %RAISED; color: %TEXT; border: 1px solid %BORDER; padding: %4 0; }
QMenu::item { padding: %4 %24 %4 %24; }
QMenu::item:selected { background: %ACCENT; color: white; }
QMenu::item:disabled { color: %DISABLED; }
QMenu::icon { padding-left: %6; }
QMenu::separator { height: 1px; background: %BORDER; margin: %4 %8; }
QPushButton, QToolButton[bordered="true"] {
  background: %FIELD; color: %TEXT; border: 1px solid %BORDER; border-radius: %5; padding: %3 %10;
}
QPushButton:hover, QToolButton[bordered="true"]:hover { background: %RAISED; }
QPushButton:pressed, QToolButton[bordered="true"]:pressed { background: %LINE; }
QPushButton:disabled, QToolButton[bordered="true"]:disabled { color: %DISABLED; background: %PANEL; }
QPushButton:default { border-color: %ACCENT; }
QPushButton[prominent="true"] { background: %ACCENT; color: white; border-color: %ACCENT; font-weight: 600; }
QPushButton[prominent="true"]:hover { background: %ACCENTHOVER; }
QPushButton[prominent="true"]:disabled { background: %LINE; border-color: %LINE; color: %DISABLED; }
QPushButton[role="destructive"] { color: %DESTRUCTIVE; }
QPushButton[role="destructive"]:disabled { color: %DISABLED; }
QPushButton[controlSize="small"] { padding: %2 %8; border-radius: %4; }
QPushButton[controlSize="mini"] { padding: 1px %6; border-radius: %4; }
QPushButton::menu-indicator { subcontrol-position: right center; right: %6; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox {
  background: %FIELDBG; color: %TEXT; border: 1px solid %FIELDBORDER; border-radius: %4; padding: %2 %5;
  selection-background-color: %ACCENT;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %ACCENT; }
QScrollBar:vertical { background: transparent; width: %10; margin: 0; }
QScrollBar:horizontal { background: transparent; height: %10; margin: 0; }
QScrollBar::handle { background: %HANDLE; border-radius: %3; min-height: %24; min-width: %24; margin: %2; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QDialog, QMessageBox { background: %PANEL; }
QSplitter::handle { background: %LINE; }
)");
    // The replacements are plain text, so a longer name must go before a name it begins with:
    // %FIELDBG and %FIELDBORDER before %FIELD, %ACCENTHOVER before %ACCENT. With %FIELD first,
    // %FIELDBG would turn into a colour followed by the letters BG, and the rule would not parse.
    sheet.replace("%TEXT", c(grey(defaultTextLevel)))
        .replace("%DISABLED", c(grey(0.42)))
        .replace("%RAISED", c(Theme::raised()))
        .replace("%PANEL", c(Theme::panel()))
        .replace("%FIELDBG", c(InspectorStyle::fieldBG()))
        .replace("%FIELDBORDER", c(grey(0.22)))
        .replace("%FIELD", c(Theme::field()))
        .replace("%LINE", c(Theme::line()))
        .replace("%BORDER", c(grey(0.26)))
        .replace("%HANDLE", c(grey(0.32)))
        .replace("%DESTRUCTIVE", c(Theme::destructive()))
        .replace("%ACCENTHOVER", c(Theme::accent().lighter(112)))
        .replace("%ACCENT", c(Theme::accent()));
    // Here too the longer goes first: %24 before %2, or "%24" would become the size for 2 followed
    // by a stray 4. A size that is new to the template must be added to this list, or its
    // placeholder stays in the sheet.
    for (int size : {24, 10, 8, 6, 5, 4, 3, 2}) sheet.replace(QStringLiteral("%%1").arg(size), px(size));
    return sheet;
}

} // namespace

// Meant for start-up, once the application object exists. The application takes ownership of the
// style. The style sheet is laid over that style, and since it has no rule for checkboxes, their
// boxes are still drawn by EditorStyle.
void applyDarkTheme(QApplication& app) {
    app.setStyle(new EditorStyle);
    app.setPalette(darkPalette());
    app.setFont(systemFont(13));
    app.setStyleSheet(styleSheet());
    Icons::install();
}

} // namespace kestrava
