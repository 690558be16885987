// Fusion with the editor's own drawing where Fusion's is too faint on the dark panels: a checkbox's
// box. Fusion draws its edge a shade darker than the window, which on the dark palette all but
// disappears; here the edge and the check stand out from any panel of the theme.
#pragma once

#include <QProxyStyle>

namespace kestrava {

class EditorStyle : public QProxyStyle {
public:
    EditorStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

} // namespace kestrava
