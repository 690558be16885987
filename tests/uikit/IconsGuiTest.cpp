// Every design symbol the registry knows draws as an icon, and unknown names stay empty.
#include "../support/GuiTestApplication.h"

#include "uikit/Icons.h"

using namespace kestrava;

TEST(Icons, EverySymbolDraws) {
    ASSERT_FALSE(Icons::names().isEmpty());
    for (const QString& name : Icons::names()) {
        const QPixmap pixmap = Icons::icon(name).pixmap(16, 16);
        ASSERT_FALSE(pixmap.isNull()) << name.toStdString();
        const QImage image = pixmap.toImage();
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x) inked = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(inked) << name.toStdString();
    }
    EXPECT_TRUE(Icons::icon(QStringLiteral("no.such.symbol")).isNull());
}

TEST(Icons, TintedKeepsTheShapeInOneColour) {
    const QImage image = Icons::tinted(QStringLiteral("cube"), 16, Qt::red).toImage();
    ASSERT_FALSE(image.isNull());
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) continue;
            ++inked;
            EXPECT_EQ(c.green(), 0);
        }
    EXPECT_GT(inked, 0);
}
